"""Headless Wayland desktops for the end-to-end tests: GNOME's compositor (mutter) with XWayland on
a private D-Bus session bus, and a pointer driven through mutter's remote-desktop interface, which
clicks whatever window the compositor has on top at a point, X11 or Wayland.

    with desktops.mutter() as desktop:
        with e2e.DrivenSession(page, "--desktop-env", desktop.env_file, build=build) as session:
            desktop.pointer.click(600, 400)

`desktop.env` is what a client of that desktop needs (WAYLAND_DISPLAY, DISPLAY, XAUTHORITY,
XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, XDG_SESSION_TYPE); scripts/e2e-run --desktop-env runs
the app there. Further services a test needs on the same session (a portal, say) go on
`desktop.env["DBUS_SESSION_BUS_ADDRESS"]`.
"""

import contextlib
import glob
import json
import os
import re
import shutil
import subprocess
import tempfile
import time

from e2e_support.processes import end_tree, running

E2E = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
SESSION_BUS_CONFIG = os.path.join(os.path.dirname(os.path.dirname(E2E)), "tests", "support", "session-bus.conf")
# linux/input-event-codes.h
BUTTON_LEFT = 0x110


def _clean_env():
    """This process's environment without anything that names a display, a bus or a session."""
    return {key: value for key, value in os.environ.items()
            if not key.startswith(("XDG_", "DBUS_", "WAYLAND_", "GDK_", "GTK_", "PALVONY_E2E_"))
            and key not in ("DISPLAY", "XAUTHORITY")}


def _spawn(command, **options):
    # The parent-death signal ends the child even if the test is killed outright.
    setpriv = shutil.which("setpriv")
    prefix = [setpriv, "--pdeathsig", "TERM", "--"] if setpriv else []
    return subprocess.Popen(prefix + command, stdin=subprocess.DEVNULL, **options)


def _wait(predicate, timeout, what, interval=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError(f"timed out: {what}")


def _bus_config_for_all(folder):
    """The tests' bus configuration, letting in every user of the machine: for desktops whose
    compositor (and so whatever its key bindings run) runs as another user than the tests."""
    with open(SESSION_BUS_CONFIG, encoding="utf-8") as handle:
        text = handle.read()
    path = os.path.join(folder, "session-bus-all.conf")
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(text.replace('<policy context="default">', '<policy context="default">\n    <allow user="*"/>'))
    return path


def start_bus(folder, env, config=SESSION_BUS_CONFIG):
    """A private session bus that activates nothing; its address."""
    read_end, write_end = os.pipe()
    process = _spawn(["dbus-daemon", f"--config-file={config}", "--nofork", "--nopidfile", "--nosyslog",
                      f"--address=unix:path={os.path.join(folder, 'bus')}", f"--print-address={write_end}"],
                     pass_fds=(write_end,), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as output:
        address = output.readline().strip()
    if not address:
        end_tree(process)
        raise AssertionError("dbus-daemon did not start")
    return process, address


class Desktop:
    def __init__(self, folder, env):
        self.folder = folder
        self.env = env
        self.env_file = os.path.join(folder, "desktop-env.json")
        with open(self.env_file, "w", encoding="utf-8") as handle:
            json.dump(env, handle)
        self.pointer = None
        self.ipc = None

    def write_env(self, name, **changes):
        """A file like env_file with some variables changed (None: left out); its path."""
        env = dict(self.env)
        for key, value in changes.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        path = os.path.join(self.folder, f"{name}.json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump(env, handle)
        return path

    def client_env(self):
        env = _clean_env()
        env.update(self.env)
        return env

    def x(self, *command, check=True):
        """Runs an X client (xprop, xdotool, ...) on the desktop's XWayland display; its output."""
        result = subprocess.run(command, env=self.client_env(), capture_output=True, text=True, timeout=30)
        if check and result.returncode != 0:
            raise AssertionError(f"{command[0]} failed: {result.stderr.strip()}")
        return result.stdout

    def screenshot(self, path):
        """The whole output as the compositor draws it (grim: wlroots' screencopy)."""
        subprocess.run(["grim", path], env=self.client_env(), check=True, capture_output=True, timeout=30)
        return path

    def sway(self, *command):
        """A sway command (swaymsg) on a sway desktop; its JSON answer."""
        env = self.client_env()
        env["SWAYSOCK"] = self.ipc
        result = subprocess.run(["swaymsg", "-r", *command], env=env, capture_output=True, text=True, timeout=30)
        return json.loads(result.stdout or "null")

    def stacking(self):
        """The X windows from bottom to top, as the window manager lists them."""
        output = self.x("xprop", "-root", "_NET_CLIENT_LIST_STACKING")
        return [int(value, 16) for value in re.findall(r"0x[0-9a-f]+", output)]


class RemotePointer:
    """A virtual pointer of mutter's org.gnome.Mutter.RemoteDesktop: it moves and clicks in the
    compositor, so the click goes to whichever surface is on top there. Without a screen-cast
    stream only relative motion exists, so each move first pushes the pointer into the top-left
    corner, where the compositor stops it."""

    def __init__(self, address):
        from gi.repository import Gio, GLib  # python3-gi
        self._glib = GLib
        self._bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        reply = self._call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession")
        self._session = reply.unpack()[0]
        self._session_call("Start")

    def _call(self, path, interface, method, arguments=None):
        return self._bus.call_sync("org.gnome.Mutter.RemoteDesktop", path, interface, method, arguments, None, 0,
                                   10000, None)

    def _session_call(self, method, arguments=None):
        return self._call(self._session, "org.gnome.Mutter.RemoteDesktop.Session", method, arguments)

    def move_to(self, x, y):
        self._session_call("NotifyPointerMotionRelative", self._glib.Variant("(dd)", (-100000.0, -100000.0)))
        self._session_call("NotifyPointerMotionRelative", self._glib.Variant("(dd)", (float(x), float(y))))

    def click(self, x, y):
        self.move_to(x, y)
        time.sleep(0.2)
        for pressed in (True, False):
            self._session_call("NotifyPointerButton", self._glib.Variant("(ib)", (BUTTON_LEFT, pressed)))
            time.sleep(0.05)

    def close(self):
        with contextlib.suppress(Exception):
            self._session_call("Stop")
        with contextlib.suppress(Exception):
            self._bus.close_sync(None)


def _own_x_locks(pid):
    """The X display locks a process of ours holds (a compositor killed hard leaves them behind)."""
    found = []
    for lock in glob.glob("/tmp/.X*-lock"):
        try:
            with open(lock) as handle:
                if int(handle.read().strip() or 0) == pid:
                    found.append(lock)
        except (OSError, ValueError):
            continue
    return found


@contextlib.contextmanager
def mutter(size="1024x768", timeout=30, xwayland=True):
    """GNOME's compositor, headless, with one virtual monitor and (unless told) XWayland, on a bus
    of its own."""
    if shutil.which("mutter") is None or shutil.which("Xwayland") is None:
        raise AssertionError("mutter and Xwayland are needed (scripts/install-deps.sh installs them)")
    folder = tempfile.mkdtemp(prefix="palvony-mutter-")
    runtime = os.path.join(folder, "runtime")
    os.mkdir(runtime, 0o700)
    bus = compositor = pointer = None
    locks = []
    try:
        env = _clean_env()
        env.update({"XDG_RUNTIME_DIR": runtime, "GSETTINGS_BACKEND": "memory", "NO_AT_BRIDGE": "1"})
        bus, address = start_bus(folder, env)
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        name = f"palvony-wayland-{os.getpid()}"
        log_path = os.path.join(folder, "mutter.log")
        with open(log_path, "wb") as log:
            compositor = _spawn(["mutter", "--headless", "--wayland", "--virtual-monitor", size,
                                 "--wayland-display", name, *([] if xwayland else ["--no-x11"])],
                                env=env, stdout=log, stderr=subprocess.STDOUT)

        def x_display():
            if compositor.poll() is not None:
                raise AssertionError(f"mutter ended ({compositor.returncode}): {_tail(log_path)}")
            with open(log_path, "rb") as handle:
                match = re.search(rb"Using public X11 display (:\d+)", handle.read())
            authority = glob.glob(os.path.join(runtime, ".mutter-Xwaylandauth.*"))
            if os.path.exists(os.path.join(runtime, name)) and not xwayland:
                return ({},)
            if match and authority and os.path.exists(os.path.join(runtime, name)):
                return ({"DISPLAY": match.group(1).decode(), "XAUTHORITY": authority[0]},)
            return None
        (x11,) = _wait(x_display, timeout, "mutter's Wayland socket and X display")
        locks = _own_x_locks(compositor.pid)
        desktop = Desktop(folder, {"WAYLAND_DISPLAY": name, "XDG_RUNTIME_DIR": runtime, "XDG_SESSION_TYPE": "wayland",
                                   "DBUS_SESSION_BUS_ADDRESS": address, **x11})
        if xwayland:
            # XWayland answers, and mutter manages it as a window manager.
            _wait(lambda: "window id #" in desktop.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False),
                  timeout, "mutter's window manager on XWayland", interval=0.2)
        pointer = desktop.pointer = RemotePointer(address)
        yield desktop
    finally:
        if pointer is not None:
            pointer.close()
        end_tree(compositor)
        end_tree(bus)
        # Only locks that still name our ended compositor: a number it freed may be another's now.
        if compositor is not None and not running(compositor.pid):
            for lock in set(locks) & set(_own_x_locks(compositor.pid)):
                number = re.search(r"\.X(\d+)-lock$", lock).group(1)
                for path in (lock, f"/tmp/.X11-unix/X{number}"):
                    with contextlib.suppress(OSError):
                        os.unlink(path)
        shutil.rmtree(folder, ignore_errors=True)


FAKE_BACKEND = os.path.join(os.path.dirname(os.path.dirname(E2E)), "tests", "platform", "portal",
                            "fake_global_shortcuts.py")
FAKE_BACKEND_NAME = "org.freedesktop.impl.portal.desktop.fake"
PORTAL_FRONTEND = "/usr/libexec/xdg-desktop-portal"


class ShortcutsDesktop:
    """The desktop's side of the GlobalShortcuts portal, played by the tests' backend: it binds
    whatever it is asked and sends key presses when told."""

    def __init__(self, env):
        self.env = env

    def _control(self, method, *arguments):
        result = subprocess.run(["gdbus", "call", "--session", "--dest", FAKE_BACKEND_NAME, "--object-path",
                                 "/control", "--method", f"test.portal.Control.{method}", *arguments],
                                env=self.env, capture_output=True, text=True, timeout=30)
        if result.returncode != 0:
            raise AssertionError(f"the portal backend's {method} failed: {result.stderr.strip()}")
        return result.stdout

    def sessions(self):
        return re.findall(r"'(/[^']*)'", self._control("OpenSessions"))

    def press(self, session, shortcut_id):
        self._control("Activate", session, shortcut_id)

    def release(self, session, shortcut_id):
        self._control("Deactivate", session, shortcut_id)


@contextlib.contextmanager
def shortcuts_portal(desktop, timeout=30):
    """The real xdg-desktop-portal frontend on the desktop's bus, with the tests' GlobalShortcuts
    backend as the desktop's own (a folder of portals holding only it); for clients started after."""
    folder = tempfile.mkdtemp(prefix="palvony-portal-")
    portals = os.path.join(folder, "portals")
    os.mkdir(portals)
    with open(os.path.join(portals, "fake.portal"), "w", encoding="ascii") as handle:
        handle.write(f"[portal]\nDBusName={FAKE_BACKEND_NAME}\n"
                     "Interfaces=org.freedesktop.impl.portal.GlobalShortcuts;\nUseIn=fake\n")
    # Read by frontends from 1.18 on, which no longer choose by UseIn alone.
    with open(os.path.join(portals, "portals.conf"), "w", encoding="ascii") as handle:
        handle.write("[preferred]\ndefault=fake\n")
    env = dict(_clean_env(), **desktop.env, XDG_DESKTOP_PORTAL_DIR=portals, XDG_CURRENT_DESKTOP="fake")
    backend = frontend = None

    def owned(name):
        result = subprocess.run(["gdbus", "wait", "--session", "--timeout", str(timeout), name], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout + 10)
        if result.returncode != 0:
            raise AssertionError(f"nothing owned {name} in {timeout} s")

    try:
        backend = _spawn(["/usr/bin/python3", FAKE_BACKEND], env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
        owned(FAKE_BACKEND_NAME)
        frontend = _spawn([PORTAL_FRONTEND, "--replace"], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
        owned("org.freedesktop.portal.Desktop")
        yield ShortcutsDesktop(env)
    finally:
        end_tree(frontend)
        end_tree(backend)
        shutil.rmtree(folder, ignore_errors=True)


def _tail(path, size=2000):
    with contextlib.suppress(OSError), open(path, "rb") as handle:
        return handle.read()[-size:].decode("utf-8", "replace")
    return ""


# sway refuses to run as root; it runs as this user, and the test's clients (root) reach its
# Wayland socket anyway and its XWayland once it lets them in.
NOBODY = 65534


@contextlib.contextmanager
def sway(size="1024x768", timeout=30):
    """A wlroots compositor (sway), headless, with XWayland, as the user nobody. `desktop.pointer`
    is None: the checks use screenshots (`desktop.screenshot`, grim). What its key bindings run
    (`desktop.sway("bindsym ...")`) runs as nobody too, on the desktop's bus, which lets it in."""
    for program in ("sway", "Xwayland", "grim", "xhost"):
        if shutil.which(program) is None:
            raise AssertionError(f"{program} is needed (scripts/install-deps.sh installs it)")
    folder = tempfile.mkdtemp(prefix="palvony-sway-")
    os.chmod(folder, 0o755)
    runtime = os.path.join(folder, "runtime")
    os.mkdir(runtime, 0o700)
    os.chown(runtime, NOBODY, NOBODY)
    shared = os.path.join(folder, "shared")
    os.mkdir(shared, 0o755)
    os.chown(shared, NOBODY, NOBODY)
    display_file = os.path.join(shared, "display")
    config = os.path.join(folder, "config")
    with open(config, "w", encoding="utf-8") as handle:
        # The X display sway gives its clients, told to the test; starting a client starts XWayland.
        handle.write(f"xwayland enable\noutput HEADLESS-1 resolution {size} position 0 0\n"
                     f"exec sh -c 'xhost +si:localuser:root && echo \"$DISPLAY\" > {display_file}'\n")
    os.chmod(config, 0o644)
    bus = compositor = None
    try:
        env = _clean_env()
        env.update({"XDG_RUNTIME_DIR": runtime, "NO_AT_BRIDGE": "1"})
        bus, address = start_bus(folder, env, _bus_config_for_all(folder))
        sway_env = {"PATH": "/usr/bin:/bin", "HOME": shared, "XDG_RUNTIME_DIR": runtime, "WLR_BACKENDS": "headless",
                    "DBUS_SESSION_BUS_ADDRESS": address,
                    "WLR_HEADLESS_OUTPUTS": "1", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"}
        log_path = os.path.join(folder, "sway.log")
        with open(log_path, "wb") as log:
            compositor = _spawn(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                                 "sway", "-c", config], env=sway_env, stdout=log, stderr=subprocess.STDOUT)

        def ready():
            if compositor.poll() is not None:
                raise AssertionError(f"sway ended ({compositor.returncode}): {_tail(log_path)}")
            sockets = glob.glob(os.path.join(runtime, "wayland-*[0-9]"))
            with contextlib.suppress(OSError), open(display_file, encoding="utf-8") as handle:
                display = handle.read().strip()
                if sockets and display:
                    return os.path.basename(sockets[0]), display
            return None
        name, display = _wait(ready, timeout, "sway's Wayland socket and X display")
        desktop = Desktop(folder, {"WAYLAND_DISPLAY": name, "XDG_RUNTIME_DIR": runtime, "XDG_SESSION_TYPE": "wayland",
                                   "DISPLAY": display, "DBUS_SESSION_BUS_ADDRESS": address})
        desktop.ipc = _wait(lambda: glob.glob(os.path.join(runtime, "sway-ipc.*.sock")), timeout, "sway's IPC socket")[0]
        yield desktop
    finally:
        end_tree(compositor)
        end_tree(bus)
        shutil.rmtree(folder, ignore_errors=True)
