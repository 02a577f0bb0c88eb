"""Shared pieces of the end-to-end tests: a running scripts/e2e-run session whose JSON lines are
read as they come (or one whose page waits for the test at each step), the X11 operations the tests
perform on the app's windows (xdotool, xwininfo, ImageMagick's import, and a real WM_DELETE_WINDOW
close request through Xlib), and the checks of the script-style tests."""

import argparse
import ctypes
import ctypes.util
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

E2E = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
REPO = os.path.dirname(os.path.dirname(E2E))
# A bare page name is one of the shell's own test pages.
PAGES = os.path.join(E2E, "shell", "pages")
E2E_RUN = os.path.join(REPO, "scripts", "e2e-run")
ARGS = None
# The service's windows are Chromium's app windows, with the app's class; their OS title is the
# page's own title, which the app cannot set (a browser window would add " - Chromium").
ENGINE_CLASS = "^Palvony$"
MUTTER_FRAMES_CLASS = "^mutter-x11-frames$"


def engine_title(page_title):
    """The pattern of an engine window's name for a page titled `page_title`."""
    return f"^{re.escape(page_title)}$"


def parse_arguments():
    """--build DIR (the build folder with palvony-test), --probe; the rest goes to unittest."""
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--probe", help="the local-pages probe (local_pages_test.py)")
    ARGS, rest = parser.parse_known_args()
    return [sys.argv[0]] + rest


def main():
    unittest.main(argv=parse_arguments(), verbosity=2)


class Session:
    """One scripts/e2e-run process: its display, its session environment and its JSON lines."""

    def __init__(self, page, *options, routes=None, timeout=90, build=None, stderr=None):
        """`stderr`: a file that gets e2e-run's standard error, the app's included."""
        command = [E2E_RUN, os.path.join(PAGES, page)]
        if routes:
            command.append(routes)
        command += ["--build", build or ARGS.build, "--timeout", str(timeout), *options]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=stderr, text=True)
        self.lines = queue.Queue()
        self.records = []
        self.display = None
        self.session = None
        threading.Thread(target=self._pump, daemon=True).start()
        first = self._next_raw(30)
        if first is None or not first.startswith("display "):
            self.close()
            raise AssertionError(f"e2e-run did not start (first line {first!r})")
        # "none" on a desktop without X.
        self.display = first.split(" ", 1)[1] if first.startswith("display :") else None
        self.session = self.wait_for(lambda r: r.get("type") == "session", 60, "the app did not start")

    def _pump(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def _next_raw(self, timeout):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            return None

    def wait_for(self, predicate, timeout, what):
        """The first record (seen before or arriving now) that satisfies `predicate`."""
        for record in self.records:
            if predicate(record):
                return record
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"timed out: {what}")
            line = self._next_raw(min(left, 0.2))
            if line is None:
                if self.process.poll() is not None and self.lines.empty():
                    raise AssertionError(f"e2e-run ended first ({self.process.returncode}): {what}")
                continue
            try:
                record = json.loads(line)
            except ValueError:
                continue
            self.records.append(record)
            if predicate(record):
                return record

    def report(self, key, timeout=30):
        """The body of the first report whose body has `key`."""
        return self.wait_for(lambda r: r.get("type") == "report" and isinstance(r.get("body"), dict)
                             and key in r["body"], timeout, f"a report with {key!r}")["body"]

    def requests(self, path=None, port=None):
        return [r for r in self.records if r.get("type") == "request"
                and (path is None or r["path"] == path) and (port is None or r["port"] == port)]

    def start_service(self):
        """Starts the test service of a run begun with --service-on-signal."""
        self.process.send_signal(signal.SIGUSR1)

    def drain(self, seconds):
        """Reads every line that arrives within `seconds`."""
        try:
            self.wait_for(lambda r: False, seconds, "")
        except AssertionError:
            pass

    @property
    def ended(self):
        """The app-exit or end record, if e2e-run has written one by now."""
        self.drain(0.2)
        return next((r for r in self.records if r.get("type") in ("app-exit", "end")), None)

    @property
    def env(self):
        env = dict(os.environ)
        env.update(self.session["env"])
        return env

    def finish(self, timeout=30):
        """Waits for e2e-run to end by itself; its exit status."""
        try:
            self.wait_for(lambda r: r.get("type") == "end", timeout, "the end of the run")
        finally:
            self.drain_rest()
        return self.process.wait(timeout=timeout)

    def drain_rest(self):
        while True:
            line = self._next_raw(0.5)
            if line is None:
                if self.process.poll() is not None:
                    return
                continue
            try:
                self.records.append(json.loads(line))
            except ValueError:
                pass

    def close(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()
        return False

    # -- X11 ---------------------------------------------------------------------------------------

    def x(self, *command, check=True):
        result = subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=30)
        if check and result.returncode != 0:
            raise AssertionError(f"{command[0]} failed: {result.stderr.strip()}")
        return result.stdout

    def windows_named(self, pattern, visible=True):
        """Windows whose name matches the regular expression (only the visible ones, unless told)."""
        output = self.x("xdotool", "search", *(["--onlyvisible"] if visible else []), "--name", pattern,
                        check=False)
        # mutter 44 and later draw X11 windows' frames in a client of their own, whose frame
        # windows carry the framed window's title: those are the desktop's, not a program's.
        frames = set(int(line) for line in
                     self.x("xdotool", "search", "--class", MUTTER_FRAMES_CLASS, check=False).split())
        return [int(line) for line in output.split() if int(line) not in frames]

    def engine_windows(self, pattern=".*", visible=True):
        """The web engine's windows (the main window and its sign-in windows), found by their
        WM_CLASS, whose name matches the regular expression. The call window has the same class
        (a launcher groups them all under the app), but the companion's own process owns it."""
        search = ["xdotool", "search", *(["--onlyvisible"] if visible else [])]
        by_class = set(int(line) for line in self.x(*search, "--class", ENGINE_CLASS, check=False).split())
        companion = str(self.session["appPid"])
        return [window for window in self.windows_named(pattern, visible)
                if window in by_class and self.x("xdotool", "getwindowpid", str(window), check=False).strip() != companion]

    def wait_for_engine_window(self, pattern=".*", timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.engine_windows(pattern)
            if found:
                return found[0]
            time.sleep(0.2)
        raise AssertionError(f"no engine window named {pattern!r}")

    def wait_for_window(self, pattern, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.windows_named(pattern)
            if found:
                return found[0]
            time.sleep(0.2)
        raise AssertionError(f"no window named {pattern!r}")

    def geometry(self, window):
        """(x, y, width, height) of a window, from xwininfo."""
        info = self.x("xwininfo", "-id", str(window))
        values = {key: int(value) for key, value in
                  re.findall(r"(Absolute upper-left X|Absolute upper-left Y|Width|Height):\s+(-?\d+)", info)}
        return (values["Absolute upper-left X"], values["Absolute upper-left Y"], values["Width"], values["Height"])

    def map_state(self, window):
        """The window's map state from xwininfo: IsViewable, IsUnMapped or IsUnviewable."""
        return re.search(r"Map State:\s+(\w+)", self.x("xwininfo", "-id", str(window))).group(1)

    def exists(self, window):
        return subprocess.run(["xwininfo", "-id", str(window)], env=self.env, capture_output=True,
                              timeout=30).returncode == 0

    def window_name(self, window):
        return self.x("xdotool", "getwindowname", str(window)).rstrip("\n")

    def click(self, window, x, y):
        """A real button-1 click at a point of the window (the pointer moves there first)."""
        self.x("xdotool", "mousemove", "--window", str(window), str(x), str(y))
        time.sleep(0.2)
        self.x("xdotool", "click", "1")

    def focused_window(self):
        output = self.x("xdotool", "getwindowfocus", "-f", check=False).strip()
        return int(output) if output.isdigit() else None

    def screenshot(self, window, path):
        self.x("import", "-display", self.display, "-window", str(window), path)
        return path

    def stable_screenshot(self, window, path, timeout=10.0):
        """A screenshot once two in a row are the same and not of one colour (the page has drawn)."""
        deadline = time.monotonic() + timeout
        previous = None
        while time.monotonic() < deadline:
            time.sleep(0.3)
            self.screenshot(window, path)
            current = self.x("convert", path, "-format", "%# %k", "info:")
            if current == previous and not current.endswith(" 1"):
                return path
            previous = current
        return path

    def close_request(self, window):
        """Sends WM_DELETE_WINDOW, as a window manager does when the user closes a window."""
        send_close_request(self.display, window)


class DrivenSession(Session):
    """A session whose page (with /__shared/steps.js) waits at each e2e.go(STEP) until the test
    allows that step, which adds the route GET /api/go/STEP to the run's own routes file.

        with e2e.DrivenSession(page, build=build) as session:
            session.wait_step("ready")
            session.allow("push")
    """

    def __init__(self, page, *options, build=None, timeout=120):
        self.folder = tempfile.mkdtemp(prefix="palvony-e2e-driver-")
        self.routes_path = os.path.join(self.folder, "routes.json")
        self.allowed = []
        self.write_routes()
        try:
            super().__init__(page, *options, routes=self.routes_path, timeout=timeout, build=build)
        except BaseException:
            shutil.rmtree(self.folder, ignore_errors=True)
            raise

    def close(self):
        super().close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def allow(self, step):
        self.allowed.append({"method": "GET", "path": f"/api/go/{step}", "status": 200, "body": {"go": step}})
        self.write_routes()

    def write_routes(self):
        temporary = self.routes_path + ".new"
        with open(temporary, "w", encoding="utf-8") as handle:
            json.dump(self.allowed, handle)
        os.replace(temporary, self.routes_path)

    def wait_report(self, predicate, timeout=30.0, what="the awaited report"):
        """The body of the first report that satisfies `predicate`; fails as soon as the run ends."""
        def wanted(record):
            if record.get("type") in ("app-exit", "end"):
                raise AssertionError(f"the run ended early ({record})")
            return record.get("type") == "report" and isinstance(record.get("body"), dict) \
                and predicate(record["body"])
        try:
            return self.wait_for(wanted, timeout, what)["body"]
        except AssertionError as failure:
            reports = [r.get("body") for r in self.records if r.get("type") == "report"]
            raise AssertionError(f"{failure}; reports so far: {reports}") from None

    def wait_step(self, step, timeout=30.0):
        return self.wait_report(lambda body: body.get("step") == step, timeout, f"step {step!r}")


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def send_close_request(display_name, window):
    xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.POINTER(XEvent)]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(display_name.encode())
    if not display:
        raise AssertionError(f"cannot open display {display_name}")
    try:
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        if not xlib.XSendEvent(display, window, 0, 0, ctypes.byref(event)):
            raise AssertionError("XSendEvent failed")
        xlib.XFlush(display)
    finally:
        xlib.XCloseDisplay(display)


class StartupNotificationListener:
    """Collects the startup-notification messages (freedesktop.org's startup-notification
    protocol: _NET_STARTUP_INFO_BEGIN then _NET_STARTUP_INFO client messages of 20 bytes each,
    sent to the root window) that programs on a display send, such as "remove: ID=...", the
    program's word that it has started.

        with e2e.StartupNotificationListener(display) as listener:
            ...start the program with DESKTOP_STARTUP_ID...
            messages = listener.wait_for(lambda m: m.startswith("remove:"), 30)
    """

    PROPERTY_CHANGE_MASK = 1 << 22
    CLIENT_MESSAGE = 33

    def __init__(self, display_name):
        self.xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.xlib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.xlib.XInternAtom.restype = ctypes.c_ulong
        self.xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.xlib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self.xlib.XPending.argtypes = [ctypes.c_void_p]
        self.xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
        self.xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.xlib.XOpenDisplay(display_name.encode())
        if not self.display:
            raise AssertionError(f"cannot open display {display_name}")
        self.begin = self.xlib.XInternAtom(self.display, b"_NET_STARTUP_INFO_BEGIN", 0)
        self.more = self.xlib.XInternAtom(self.display, b"_NET_STARTUP_INFO", 0)
        self.xlib.XSelectInput(self.display, self.xlib.XDefaultRootWindow(self.display), self.PROPERTY_CHANGE_MASK)
        self.xlib.XSync(self.display, 0)
        self.messages = []
        self.partial = {}  # sending window -> bytes so far

    def poll(self):
        event = XEvent()
        while self.xlib.XPending(self.display) > 0:
            self.xlib.XNextEvent(self.display, ctypes.byref(event))
            message = event.xclient
            if event.xclient.type != self.CLIENT_MESSAGE or message.format != 8:
                continue
            if message.message_type not in (self.begin, self.more):
                continue
            chunk = bytes(ctypes.string_at(ctypes.addressof(message.data), 20))
            if message.message_type == self.begin:
                self.partial[message.window] = b""
            text = self.partial.get(message.window, b"") + chunk
            if b"\0" in text:
                self.messages.append(text.split(b"\0", 1)[0].decode("utf-8", "replace"))
                self.partial.pop(message.window, None)
            else:
                self.partial[message.window] = text
        return self.messages

    def wait_for(self, predicate, timeout):
        """Every message so far, once one satisfies `predicate` (or the time is up)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(predicate(message) for message in self.poll()):
                break
            time.sleep(0.1)
        return list(self.poll())

    def close(self):
        if self.display:
            self.xlib.XCloseDisplay(self.display)
            self.display = None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()
        return False


def pixel(path, x, y):
    """The colour of one pixel of a picture, as (r, g, b)."""
    text = subprocess.run(["convert", path, "-format", f"%[pixel:p{{{x},{y}}}]", "info:"], capture_output=True,
                          text=True, check=True).stdout
    match = re.search(r"\((\d+),(\d+),(\d+)", text)
    if match:
        return tuple(int(v) for v in match.groups())
    named = {"black": (0, 0, 0), "white": (255, 255, 255)}
    return named.get(text.strip(), text.strip())


def differing_pixels(first, second):
    """How many pixels of two pictures differ by more than 2 %."""
    result = subprocess.run(["compare", "-metric", "AE", "-fuzz", "2%", first, second, "null:"],
                            capture_output=True, text=True)
    return int(float(result.stderr.split()[0]))


def picture_stats(path):
    """(number of colours, the most common colour as "r,g,b") of a picture."""
    colours = int(subprocess.run(["convert", path, "-format", "%k", "info:"], capture_output=True, text=True,
                                 check=True).stdout)
    histogram = subprocess.run(["convert", path, "-alpha", "off", "-format", "%c", "histogram:info:-"],
                               capture_output=True, text=True, check=True).stdout
    best, best_count = None, -1
    for line in histogram.splitlines():
        match = re.match(r"\s*(\d+):\s*\(\s*(\d+),\s*(\d+),\s*(\d+)", line)
        if match and int(match.group(1)) > best_count:
            best_count = int(match.group(1))
            best = ",".join(match.group(i) for i in (2, 3, 4))
    return colours, best


# -- script-style tests (one line per check, exit status 0 or 1) ---------------------------------------

def check(condition, message):
    if not condition:
        raise AssertionError(message)
    print("ok -", message)


def wait_until(predicate, timeout=10.0, interval=0.1):
    """The first true value of `predicate` within `timeout` seconds, else its last value."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    return predicate()


def run_checks(main):
    """main()'s status, or 1 with the reason once a check has failed."""
    try:
        return main()
    except AssertionError as failure:
        print("FAILED -", failure, file=sys.stderr)
        return 1
