#!/usr/bin/python3
"""End-to-end tests of the preferences and the global shortcuts with the real test build.

    preferences_e2e.py --build BUILD [--app APP] --check TOOL [--fake-logind PROGRAM] SCENARIO

Each scenario starts the app through scripts/e2e-run with page/index.html, drives the page by
publishing steps as routes, presses real keys on the app's X display with xdotool and reads what
the page reports. Every wait is bounded; every process started here is ended by PID.
"""

import argparse
import json
import os
import queue
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.realpath(__file__))
REPO = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
E2E_RUN = os.path.join(REPO, "scripts", "e2e-run")
PAGE = os.path.join(HERE, "page", "index.html")
KDE_PORTAL = os.path.join(HERE, "kde_portal.py")
PYTHON = "/usr/bin/python3"
APP_FOLDER = "app.palvony.desktop"

DEFAULTS = {"presence": False, "vrDetection": False, "autoVrAudio": False, "shortcuts": False,
            "ptt": "Control+Shift+Space", "mute": "Control+Shift+KeyM", "deafen": "Control+Shift+KeyD"}
DEFAULT_FILE = ('{"presence":false,"vrDetection":false,"autoVrAudio":false,"shortcuts":false,'
                '"ptt":"Control+Shift+Space","mute":"Control+Shift+KeyM","deafen":"Control+Shift+KeyD"}')
TAKEN = "Ce raccourci est déjà utilisé par une autre application."

PTT_PRESSED = {"action": "ptt", "pressed": True}
PTT_RELEASED = {"action": "ptt", "pressed": False}
MUTE_PRESSED = {"action": "mute", "pressed": True}
DEAFEN_PRESSED = {"action": "deafen", "pressed": True}

# Another X client that grabs a combination on the root window (every lock variant) and holds it
# until its standard input closes. Prints "grabbed" once the server has agreed.
GRABBER = r"""
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XStringToKeysym.restype = ctypes.c_ulong
x.XStringToKeysym.argtypes = [ctypes.c_char_p]
x.XKeysymToKeycode.restype = ctypes.c_ubyte
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,
                       ctypes.c_int, ctypes.c_int]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
display = x.XOpenDisplay(None)
if not display:
    sys.exit("no display")
keycode = x.XKeysymToKeycode(display, x.XStringToKeysym(sys.argv[1].encode()))
modifiers = int(sys.argv[2])
for variant in (0, 2, 16, 18):
    x.XGrabKey(display, keycode, modifiers | variant, x.XDefaultRootWindow(display), 0, 1, 1)
x.XSync(display, 0)
print("grabbed", flush=True)
sys.stdin.read()
"""


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def shown(value, limit=400):
    """A value as JSON, cut short so that a huge record does not flood the failure."""
    text = json.dumps(value, ensure_ascii=False)
    return text if len(text) <= limit else f"{text[:limit]}… ({len(text)} characters)"


def expect_equal(actual, expected, what):
    if actual != expected:
        raise Failure(f"{what}: expected {shown(expected)}, got {shown(actual)}")


def read_bytes(path):
    try:
        with open(path, "rb") as handle:
            return handle.read()
    except OSError:
        return None


class App:
    """One run of the test build through e2e-run, with the page under the driver's control."""

    def __init__(self, arguments, config, timeout=120, extra=()):
        self.arguments = arguments
        self.config = config
        self.folder = tempfile.mkdtemp(prefix="palvony-prefs-e2e-")
        self.routes = os.path.join(self.folder, "routes.json")
        self.steps = []
        self.write_routes()
        self.lines = queue.Queue()
        self.reports = []
        self.display = None
        self.app_pid = None
        self.session_env = {}
        self.launched_at = None
        self.ready_at = None
        self.app_exit = None
        self.ended = None
        self.session_env = {}
        self.process = subprocess.Popen(
            [PYTHON, E2E_RUN, PAGE, self.routes, "--build", arguments.build, "--app", arguments.app,
             "--config", config, "--timeout", str(timeout), *extra],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, start_new_session=True)
        threading.Thread(target=self.pump, daemon=True).start()

    def pump(self):
        # Each line with the time it arrived, so start-up is timed apart from the polling.
        for raw in self.process.stdout:
            self.lines.put((time.monotonic(), raw.decode("utf-8", "replace").rstrip("\n")))
        self.lines.put(None)

    def take(self, timeout):
        """Reads lines until `timeout`; answers False once the output has ended."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return True
            try:
                item = self.lines.get(timeout=min(left, 0.05))
            except queue.Empty:
                continue
            if item is None:
                self.lines.put(None)
                return False
            arrived, line = item
            if line.startswith("display "):
                self.display = line.split(" ", 1)[1]
                continue
            try:
                record = json.loads(line)
            except ValueError:
                continue
            kind = record.get("type")
            if kind == "report":
                body = record.get("body")
                self.reports.append(body)
                if isinstance(body, dict) and body.get("ready") is True and self.ready_at is None:
                    self.ready_at = arrived
            elif kind == "session":
                self.app_pid = record.get("appPid")
                self.session_env = record.get("env") or {}
                self.launched_at = arrived
            elif kind == "app-exit":
                self.app_exit = record.get("status")
            elif kind == "end":
                self.ended = record.get("reason")

    def wait_for(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        while True:
            found = [body for body in self.reports if isinstance(body, dict) and predicate(body)]
            if found:
                return found[0]
            if time.monotonic() >= deadline or not self.take(0.05):
                found = [body for body in self.reports if isinstance(body, dict) and predicate(body)]
                if found:
                    return found[0]
                raise Failure(f"no report of {what} (app exit: {self.app_exit}, end: {self.ended})")

    def ready(self, timeout=60):
        body = self.wait_for(lambda b: b.get("ready") is True, timeout, "the page being ready")
        check(body.get("bridge") is True, "the page has no bridge")
        check(self.display is not None, "no display line")
        return body

    def write_routes(self):
        routes = [{"method": "GET", "path": f"/api/step/{number}", "body": step}
                  for number, step in enumerate(self.steps, start=1)]
        temporary = self.routes + ".new"
        with open(temporary, "w") as handle:
            json.dump(routes, handle)
        os.replace(temporary, self.routes)

    def publish(self, step):
        self.steps.append(step)
        self.write_routes()
        return len(self.steps)

    def call(self, command, args, timeout=20):
        number = self.publish({"command": command, "args": args})
        return self.wait_for(lambda b: b.get("step") == number, timeout, f"step {number} ({command})")["result"]

    def configure(self, preferences):
        return self.call("desktop_configure", {"preferences": preferences})

    def shortcuts(self):
        events = sorted((b for b in self.reports if isinstance(b, dict) and "shortcut" in b),
                        key=lambda b: b["sequence"])
        return [b["shortcut"] for b in events]

    def forget_shortcuts(self):
        self.reports = [b for b in self.reports if not (isinstance(b, dict) and "shortcut" in b)]

    def environment(self):
        env = dict(os.environ)
        env.update(self.session_env)
        env["DISPLAY"] = self.display
        return env

    def keys(self, script):
        """Runs xdotool commands ("keydown ctrl+shift+space", "sleep 1", ...) on the app's display."""
        for command in script:
            if command.startswith("sleep "):
                self.take(float(command.split()[1]))
                continue
            subprocess.run(["xdotool"] + command.split(), env=self.environment(), check=True, timeout=20)

    def take_until(self, condition, timeout):
        """Reads lines until `condition()` holds, the output ends or `timeout` passes."""
        deadline = time.monotonic() + timeout
        while not condition() and time.monotonic() < deadline:
            if not self.take(0.05):
                break

    def shortcut_events_after(self, script, expected_count, settle=0.7, timeout=10):
        """Presses keys and answers the shortcut events they gave, after a quiet moment."""
        self.forget_shortcuts()
        self.keys(script)
        deadline = time.monotonic() + timeout
        while len(self.shortcuts()) < expected_count and time.monotonic() < deadline:
            if not self.take(0.05):
                break
        self.take(settle)
        return self.shortcuts()

    def finish(self, timeout=30):
        self.publish({"done": True})
        self.wait_for(lambda b: b.get("done") is True, timeout, "the end")
        self.wait_exit(timeout)
        expect_equal(self.process.returncode, 0, "e2e-run's status")

    def wait_exit(self, timeout):
        deadline = time.monotonic() + timeout
        while self.process.poll() is None and time.monotonic() < deadline:
            self.take(0.1)
        self.take(0.2)
        if self.process.poll() is None:
            self.stop()

    def stop(self):
        """Ends e2e-run (which ends everything it started) if it is still running."""
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait(timeout=10)
        shutil.rmtree(self.folder, ignore_errors=True)


class Grabber:
    """Another X client holding one combination."""

    def __init__(self, app, keysym, modifiers):
        self.process = subprocess.Popen([PYTHON, "-c", GRABBER, keysym, str(modifiers)], env=app.environment(),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.process.stdout.readline().decode().strip()
        check(line == "grabbed", f"the other client could not grab {keysym}")

    def release(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)


class FakeLogind:
    """The fake logind program on the app's private system bus: it prints what it is asked and
    sends the signals it is told to."""

    def __init__(self, program, app):
        address = app.session_env.get("DBUS_SYSTEM_BUS_ADDRESS")
        check(address is not None, "the session line names no system bus")
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address)
        self.process = subprocess.Popen([program], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self.pump, daemon=True).start()
        self.expect("ready")

    def pump(self):
        for raw in self.process.stdout:
            self.lines.put(raw.decode("utf-8", "replace").rstrip("\n"))
        self.lines.put(None)

    def expect(self, wanted, timeout=20):
        deadline = time.monotonic() + timeout
        while wanted not in self.seen:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure(f"the fake logind never said {wanted!r} (it said {self.seen})")
            try:
                line = self.lines.get(timeout=min(left, 0.1))
            except queue.Empty:
                continue
            if line is None:
                raise Failure(f"the fake logind ended before saying {wanted!r} (it said {self.seen})")
            self.seen.append(line)

    def send(self, command):
        self.process.stdin.write((command + "\n").encode())
        self.process.stdin.flush()
        self.expect("sent " + command)
        self.seen.remove("sent " + command)

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait(timeout=10)


CONTROL_SHIFT = 4 | 1
TAP_SPACE = ["keydown ctrl+shift+space", "sleep 0.1", "keyup ctrl+shift+space"]
HOLD_SPACE = ["keydown ctrl+shift+space", "sleep 1.2", "keyup ctrl+shift+space"]
TAP_M = ["keydown ctrl+shift+m", "sleep 0.05", "keyup ctrl+shift+m"]
TAP_D = ["keydown ctrl+shift+d", "sleep 0.05", "keyup ctrl+shift+d"]


def preferences_file(config):
    return os.path.join(config, APP_FOLDER, "preferences.json")


def with_app(arguments, config, body):
    app = App(arguments, config)
    try:
        body(app)
    finally:
        app.stop()


def scenario_shortcuts(arguments, config):
    """With shortcuts on, the three combinations reach the page; off, nothing does."""
    def body(app):
        ready = app.ready()
        expect_equal(ready["preferences"], {"ok": True, "value": DEFAULTS}, "desktop_preferences at start")
        check(read_bytes(preferences_file(config)) is None, "a file was written before any configure")
        expect_equal(app.shortcut_events_after(TAP_SPACE, 0, settle=0.5), [], "events before any configure")

        on = dict(DEFAULTS, shortcuts=True)
        expect_equal(app.configure({"shortcuts": True}), {"ok": True, "value": on}, "desktop_configure on")
        expect_equal(app.shortcut_events_after(TAP_SPACE, 2), [PTT_PRESSED, PTT_RELEASED], "tap of push-to-talk")
        expect_equal(app.shortcut_events_after(TAP_M, 1), [MUTE_PRESSED], "tap of mute")
        expect_equal(app.shortcut_events_after(TAP_D, 1), [DEAFEN_PRESSED], "tap of deafen")
        # Held for over a second: the keyboard repeats, the page sees one press and one release.
        expect_equal(app.shortcut_events_after(HOLD_SPACE, 2), [PTT_PRESSED, PTT_RELEASED], "held push-to-talk")

        expect_equal(app.configure({"shortcuts": False}), {"ok": True, "value": DEFAULTS}, "desktop_configure off")
        expect_equal(app.shortcut_events_after(TAP_SPACE + TAP_M + TAP_D, 0, settle=1.0), [],
                     "events with shortcuts off")
        expect_equal(read_bytes(preferences_file(config)), DEFAULT_FILE.encode(), "the file")
        app.finish()
    with_app(arguments, config, body)


def kglobalaccel_shortcut_names(app):
    """The shortcut names of each component kglobalaccel has on the run's bus."""
    def gdbus(path, method):
        result = subprocess.run(["gdbus", "call", "--session", "--dest", "org.kde.kglobalaccel", "--object-path", path,
                                 "--method", method], env=app.environment(), capture_output=True, text=True,
                                timeout=20)
        check(result.returncode == 0, f"{method}: {result.stderr.strip()}")
        return result.stdout
    components = re.findall(r"objectpath '([^']+)'", gdbus("/kglobalaccel", "org.kde.KGlobalAccel.allComponents"))
    return [sorted(re.findall(r"'([^']*)'", gdbus(path, "org.kde.kglobalaccel.Component.shortcutNames")))
            for path in components]


def scenario_portal_kde(arguments, config):
    """On a Wayland session the shortcuts go through the desktop's GlobalShortcuts portal: KDE
    Plasma's backend and kglobalaccel on the run's X display, keys from xdotool."""
    # A Wayland session by its display name alone: with XDG_SESSION_TYPE=wayland, Chromium would look
    # for a compositor, which this run has not (GTK falls back to the X display by itself).
    extra = ["--before-app", f"{PYTHON} {KDE_PORTAL}", "--app-env", "WAYLAND_DISPLAY=palvony-no-compositor"]

    def body(app):
        app.ready()
        on = dict(DEFAULTS, shortcuts=True)
        expect_equal(app.configure({"shortcuts": True}), {"ok": True, "value": on}, "desktop_configure on")
        # Registered with KDE's shortcut daemon by the portal, not grabbed by the app itself.
        check(["deafen", "mute", "ptt"] in kglobalaccel_shortcut_names(app),
              f"kglobalaccel has not the three shortcuts: {kglobalaccel_shortcut_names(app)}")
        expect_equal(app.shortcut_events_after(TAP_SPACE, 2), [PTT_PRESSED, PTT_RELEASED], "tap of push-to-talk")
        expect_equal(app.shortcut_events_after(HOLD_SPACE, 2), [PTT_PRESSED, PTT_RELEASED], "held push-to-talk")
        expect_equal(app.shortcut_events_after(TAP_M, 1), [MUTE_PRESSED], "tap of mute")
        expect_equal(app.shortcut_events_after(TAP_D, 1), [DEAFEN_PRESSED], "tap of deafen")
        expect_equal(app.configure({"shortcuts": False}), {"ok": True, "value": DEFAULTS}, "desktop_configure off")
        expect_equal(app.shortcut_events_after(TAP_SPACE + TAP_M, 0, settle=1.0), [], "events with shortcuts off")
        app.finish()

    app = App(arguments, config, extra=extra)
    try:
        body(app)
    finally:
        app.stop()


def scenario_taken(arguments, config):
    """A combination held by another client fails the configure and changes nothing."""
    def body(app):
        app.ready()
        on = dict(DEFAULTS, shortcuts=True)
        expect_equal(app.configure({"shortcuts": True}), {"ok": True, "value": on}, "desktop_configure on")
        before = read_bytes(preferences_file(config))
        check(before is not None, "no file after the first configure")
        grabber = Grabber(app, "p", CONTROL_SHIFT)
        try:
            expect_equal(app.configure({"shortcuts": True, "deafen": "Control+Shift+KeyP"}),
                         {"ok": False, "error": TAKEN}, "desktop_configure with a taken combination")
            expect_equal(read_bytes(preferences_file(config)), before, "the file after the failure")
            expect_equal(app.call("desktop_preferences", {}), {"ok": True, "value": on}, "the record after the failure")
            # The previous shortcuts were registered again.
            expect_equal(app.shortcut_events_after(TAP_SPACE, 2), [PTT_PRESSED, PTT_RELEASED], "push-to-talk")
            expect_equal(app.shortcut_events_after(TAP_M, 1), [MUTE_PRESSED], "mute")
        finally:
            grabber.release()
        app.finish()
    with_app(arguments, config, body)


def scenario_restart(arguments, config):
    """The stored record is loaded and its shortcuts registered at the next start."""
    stored = dict(DEFAULTS, shortcuts=True, vrDetection=True, ptt="Alt+KeyP")

    def first(app):
        app.ready()
        expect_equal(app.configure({"shortcuts": True, "vrDetection": True, "ptt": "Alt+KeyP"}),
                     {"ok": True, "value": stored}, "desktop_configure")
        app.finish()

    def second(app):
        ready = app.ready()
        expect_equal(ready["preferences"], {"ok": True, "value": stored}, "desktop_preferences after the restart")
        events = app.shortcut_events_after(["keydown alt+p", "sleep 0.1", "keyup alt+p"], 2)
        expect_equal(events, [PTT_PRESSED, PTT_RELEASED], "push-to-talk after the restart")
        app.finish()

    with_app(arguments, config, first)
    with_app(arguments, config, second)


def scenario_corrupt(arguments, config):
    """A file that does not load gives the defaults and is left as it is."""
    corrupt = b'{"shortcuts":true,}'
    folder = os.path.join(config, APP_FOLDER)
    os.makedirs(folder, exist_ok=True)
    with open(preferences_file(config), "wb") as handle:
        handle.write(corrupt)

    def body(app):
        ready = app.ready()
        expect_equal(ready["preferences"], {"ok": True, "value": DEFAULTS}, "desktop_preferences")
        # The defaults have the shortcuts off, whatever the bad file said.
        expect_equal(app.shortcut_events_after(TAP_SPACE, 0, settle=0.7), [], "events")
        app.finish()
        expect_equal(read_bytes(preferences_file(config)), corrupt, "the bad file")
        expect_equal(sorted(os.listdir(folder)), ["preferences.json"], "the folder")
    with_app(arguments, config, body)


def scenario_sigkill(arguments, config):
    """Killing the app while it saves never leaves a preferences.json that fails to load."""
    records = [dict(DEFAULTS, presence=True, ptt="Alt+KeyA"), dict(DEFAULTS, vrDetection=True, mute="Alt+KeyB"),
               dict(DEFAULTS, autoVrAudio=True, deafen="Alt+KeyC")]
    seed = arguments.seed if arguments.seed is not None else random.randrange(1 << 30)
    print(f"seed {seed}", flush=True)
    chance = random.Random(seed)
    for run in range(arguments.runs):
        app = App(arguments, config)
        try:
            app.ready()
            app.publish({"loop": records, "count": 100000})
            app.wait_for(lambda b: "loopProgress" in b, 20, "the first saves")
            app.take(chance.uniform(0.05, 1.5))
            check(app.app_pid is not None, "no app PID")
            os.kill(app.app_pid, signal.SIGKILL)
            app.wait_exit(30)
            expect_equal(app.app_exit, -signal.SIGKILL, f"run {run}: the app's end")
            errors = [b for b in app.reports if isinstance(b, dict) and "loopError" in b]
            expect_equal(errors, [], f"run {run}: failed saves")
            saves = max(b["loopProgress"] for b in app.reports if isinstance(b, dict) and "loopProgress" in b)
        finally:
            app.stop()
        checked = subprocess.run([arguments.check, preferences_file(config)], capture_output=True, timeout=20)
        check(checked.returncode == 0,
              f"run {run}: preferences.json does not load: {checked.stderr.decode(errors='replace').strip()}")
        loaded = json.loads(checked.stdout)
        check(loaded in records, f"run {run}: the file holds a record never saved: {loaded}")
        leftovers = [name for name in os.listdir(os.path.join(config, APP_FOLDER)) if name != "preferences.json"]
        print(f"run {run}: killed after {saves}+ saves, file holds a saved record; "
              f"temporary files left: {len(leftovers)}", flush=True)


def scenario_let_go(arguments, config):
    """Before the machine sleeps (logind's PrepareForSleep(true)) a held push-to-talk is released
    once, and the key's own release later adds nothing; with push-to-talk not held, nothing."""
    check(arguments.fake_logind is not None, "the let-go scenario needs --fake-logind")

    def body(app):
        app.ready()
        expect_equal(app.configure({"shortcuts": True}), {"ok": True, "value": dict(DEFAULTS, shortcuts=True)},
                     "desktop_configure on")
        logind = FakeLogind(arguments.fake_logind, app)
        try:
            # The app found logind and asked for its session: its sleep signal is subscribed to.
            logind.expect(f"asked GetSessionByPID {app.app_pid}")
            cases = [
                # (name, keys, the events they give, the events once the sleep signal came,
                #  keys after it, the events in the end)
                ("push-to-talk held", ["keydown ctrl+shift+space"], [PTT_PRESSED], [PTT_PRESSED, PTT_RELEASED],
                 ["keyup ctrl+shift+space"], [PTT_PRESSED, PTT_RELEASED]),
                ("push-to-talk tapped", TAP_SPACE, [PTT_PRESSED, PTT_RELEASED], [PTT_PRESSED, PTT_RELEASED],
                 [], [PTT_PRESSED, PTT_RELEASED]),
                ("mute held", ["keydown ctrl+shift+m"], [MUTE_PRESSED], [MUTE_PRESSED],
                 ["keyup ctrl+shift+m"], [MUTE_PRESSED]),
                ("nothing pressed", [], [], [], [], []),
            ]
            for name, keys, pressed, after_sleep, keys_after, in_the_end in cases:
                app.forget_shortcuts()
                app.keys(keys)
                app.take_until(lambda: len(app.shortcuts()) >= len(pressed), 10)
                app.take(0.3)
                expect_equal(app.shortcuts(), pressed, f"{name}: events of the keys")
                logind.send("sleep")
                app.take_until(lambda: len(app.shortcuts()) >= len(after_sleep), 10)
                app.take(0.7)
                expect_equal(app.shortcuts(), after_sleep, f"{name}: events once PrepareForSleep(true) came")
                app.keys(keys_after)
                app.take(0.7)
                expect_equal(app.shortcuts(), in_the_end, f"{name}: events after the key's own release")
                logind.send("wake")
            # The next tap works as ever.
            expect_equal(app.shortcut_events_after(TAP_SPACE, 2), [PTT_PRESSED, PTT_RELEASED], "a tap after the sleeps")
        finally:
            logind.stop()
        app.finish()
    with_app(arguments, config, body)


# What a preferences.json may be instead of a record the app wrote, and what must reach the page.
STORED = b'{"vrDetection":true,"ptt":"Alt+KeyP"}'
STORED_RECORD = dict(DEFAULTS, vrDetection=True, ptt="Alt+KeyP")
CAP = 64 * 1024
# Generous, so a loaded machine never fails it; a start-up that blocks or reads without end
# never gets there. The measured figure is printed.
STARTUP_BOUND = 20.0
# The app's own process (WebKit's are apart) stays far below what reading 1 GiB would take.
PEAK_BOUND_KB = 400 * 1024


def write_to(data):
    def make(path):
        with open(path, "wb") as handle:
            handle.write(data)
    return make


def symlink_to_record(path):
    target = os.path.join(os.path.dirname(path), "elsewhere.json")
    write_to(STORED)(target)
    os.symlink(target, path)


def listening_socket(path):
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(1)
    return server


def sparse_gibibyte(path):
    write_to(STORED)(path)
    os.truncate(path, 1 << 30)


def long_ptt(length):
    return b'{"shortcuts":true,"ptt":"' + b"A" * length + b'"}'


FILE_KINDS = {
    "regular": (write_to(STORED), STORED_RECORD),
    "symlink": (symlink_to_record, STORED_RECORD),
    "oversized": (write_to(STORED + b" " * (CAP + 1 - len(STORED))), DEFAULTS),
    "dev-zero": (lambda path: os.symlink("/dev/zero", path), DEFAULTS),
    "fifo": (lambda path: os.mkfifo(path, 0o600), DEFAULTS),
    "directory": (os.mkdir, DEFAULTS),
    "socket": (listening_socket, DEFAULTS),
    "sparse": (sparse_gibibyte, DEFAULTS),
    "long-ptt": (write_to(long_ptt(300_000)), DEFAULTS),
    "ptt-65-bytes": (write_to(long_ptt(65)), DEFAULTS),
}


def path_state(path):
    """What is at `path` without following it: kind, inode, size, time, and a symlink's target, a
    folder's entries or a small regular file's bytes."""
    status = os.lstat(path)
    state = {"mode": status.st_mode, "inode": status.st_ino, "size": status.st_size,
             "modified": status.st_mtime_ns}
    if os.path.islink(path):
        state["target"] = os.readlink(path)
    elif os.path.isdir(path):
        state["entries"] = sorted(os.listdir(path))
    elif os.path.isfile(path) and status.st_size <= 1 << 20:
        state["bytes"] = read_bytes(path)
    return state


def peak_memory_kb(pid):
    with open(f"/proc/{pid}/status") as handle:
        for line in handle:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise Failure(f"no VmHWM for {pid}")


def scenario_file_kind(kind):
    def run(arguments, config):
        """Whatever stands in for preferences.json, the app starts at once with what it may load
        (the defaults for anything but a regular record) and leaves it as it was."""
        make, expected = FILE_KINDS[kind]
        folder = os.path.join(config, APP_FOLDER)
        os.makedirs(folder)
        held = make(preferences_file(config))
        before, names = path_state(preferences_file(config)), sorted(os.listdir(folder))

        def body(app):
            ready = app.ready(timeout=STARTUP_BOUND + 10)
            startup = app.ready_at - app.launched_at
            peak = peak_memory_kb(app.app_pid)
            print(f"{kind}: start-up {startup:.2f} s (app launched to the page's first report), "
                  f"peak memory of the app's process {peak // 1024} MB", flush=True)
            check(startup < STARTUP_BOUND, f"start-up took {startup:.1f} s")
            check(peak < PEAK_BOUND_KB, f"the app's process peaked at {peak // 1024} MB")
            expect_equal(ready["preferences"], {"ok": True, "value": expected}, "desktop_preferences at start")
            app.finish()
        try:
            with_app(arguments, config, body)
        finally:
            if held is not None:
                held.close()
        expect_equal(path_state(preferences_file(config)), before, "preferences.json after the run")
        expect_equal(sorted(os.listdir(folder)), names, "the folder after the run")
    return run


SCENARIOS = {
    "shortcuts": scenario_shortcuts,
    "taken": scenario_taken,
    "restart": scenario_restart,
    "portal-kde": scenario_portal_kde,
    "corrupt": scenario_corrupt,
    "sigkill": scenario_sigkill,
    "let-go": scenario_let_go,
    **{f"file-{kind}": scenario_file_kind(kind) for kind in FILE_KINDS},
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="build folder with palvony-test")
    parser.add_argument("--app", help="the test build (default: BUILD/palvony-test)")
    parser.add_argument("--check", required=True, help="the preferences_file_check tool")
    parser.add_argument("--runs", type=int, default=8, help="runs of the SIGKILL scenario")
    parser.add_argument("--seed", type=int, help="seed of the SIGKILL scenario's kill times")
    parser.add_argument("--fake-logind", help="the fake logind program of the let-go scenario")
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    arguments = parser.parse_args()
    arguments.build = os.path.realpath(arguments.build)
    arguments.app = os.path.realpath(arguments.app or os.path.join(arguments.build, "palvony-test"))
    for tool in ("xdotool", "Xvfb", "dbus-daemon"):
        if shutil.which(tool) is None:
            print(f"{tool} is missing (scripts/install-deps.sh installs it)", file=sys.stderr)
            return 2
    if not os.access(arguments.app, os.X_OK):
        print(f"no test build at {arguments.app}", file=sys.stderr)
        return 2
    config = tempfile.mkdtemp(prefix="palvony-prefs-config-")
    try:
        SCENARIOS[arguments.scenario](arguments, config)
    except Failure as failure:
        print(f"FAILED {arguments.scenario}: {failure}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(config, ignore_errors=True)
    print(f"passed {arguments.scenario}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
