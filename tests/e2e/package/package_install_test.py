#!/usr/bin/python3
"""The built Debian package on this machine: apt-get installs it without the network (every
dependency is there already), the INSTALLED program, started the way the desktop entry says, shows
its main window with the entry's StartupWMClass and its offline page (its network namespace has
only loopback) on a private X display and bus, the desktop entry that the notifications name is in
place; then the package is purged and nothing of it is left, and the machine has the packages it
had before.

    PYTHONPATH=tests/e2e tests/e2e/package/package_install_test.py --build build --packages build/package-test

Exits 77 (skipped) without touching anything when palvony is installed already, or any of the
package's files exists: the test would replace and then remove them. It needs root (apt-get). Two
runs on one machine wait for each other on a lock.
"""

import argparse
import configparser
import fcntl
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import e2e_support as e2e
from e2e_support import check
from e2e_support.processes import end_tree

HERE = os.path.dirname(os.path.realpath(__file__))
RUN_ON_PRIVATE_SESSION = os.path.join(e2e.REPO, "tests", "support", "run-on-private-session.sh")
SKIPPED = 77
LOCK = "/run/lock/palvony-package-install-test.lock"
LOCK_WAIT = 600
APT_LOCK_WAIT = 300
# What the notifications carry as their desktop-entry hint (the application id), as a desktop
# looks it up: <id>.desktop.
DESKTOP_ENTRY = "/usr/share/applications/app.palvony.desktop.desktop"
# The offline page: its title, which is the window's name, and its background (#12151b).
OFFLINE_TITLE = "Palvony"
OFFLINE_BACKGROUND = "18,21,27"
# A launcher's PATH: the installed program must be the one found, not one in /usr/local.
LAUNCHER_PATH = "/usr/local/bin:/usr/bin:/bin"


def run(*command, timeout=300, env=None):
    result = subprocess.run(command, capture_output=True, text=True, timeout=timeout, env=env)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result.stdout


def not_installed(state):
    """A dpkg state (db:Status-Abbrev) of a package that has no file on the machine: unknown
    (""), or one whose second letter is n (not installed: "un", "pn", "rn")."""
    return len(state) < 2 or state[1] == "n"


def installed_packages():
    """Every package that has files on the machine, with its version and state."""
    output = run("dpkg-query", "-W", "-f=${Package}:${Architecture} ${Version} ${db:Status-Abbrev}\n")
    return sorted(line.strip() for line in output.splitlines()
                  if line.strip() and not not_installed(line.split(" ")[2] if line.count(" ") >= 2 else ""))


def palvony_state():
    result = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Abbrev}", "palvony"], capture_output=True, text=True)
    return result.stdout.strip() if result.returncode == 0 else ""


def package_paths(deb):
    """The package's files and folders, as absolute paths (folders end with /)."""
    paths = []
    for line in run("dpkg-deb", "-c", deb).splitlines():
        name = line.split(None, 5)[5].split(" -> ")[0]
        paths.append(name[1:] if name.startswith("./") else name)
    return [path for path in paths if path not in ("/", "")]


def named_palvony(root="/usr"):
    """Everything under the prefix whose name says palvony."""
    found = []
    for folder, folders, files in os.walk(root):
        found += [os.path.join(folder, name) for name in folders + files if "palvony" in name]
    return sorted(found)


def apt_get(*arguments):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    # Another apt-get on the machine (an install script) is waited for, not failed on.
    return run("apt-get", "-o", f"DPkg::Lock::Timeout={APT_LOCK_WAIT}", *arguments, env=env, timeout=APT_LOCK_WAIT + 300)


def take_lock():
    os.makedirs(os.path.dirname(LOCK), exist_ok=True)
    handle = open(LOCK, "w")
    deadline = time.monotonic() + LOCK_WAIT
    while True:
        try:
            fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return handle
        except BlockingIOError:
            if time.monotonic() > deadline:
                raise AssertionError(f"another run of this test held {LOCK} for {LOCK_WAIT} s")
            time.sleep(1)


# -- the installed program, on a private display and bus, in a network namespace ---------------

class Display:
    """The X display this process was started on (by run-on-private-session.sh)."""

    def __init__(self):
        self.display = os.environ["DISPLAY"]

    def x(self, *command):
        result = subprocess.run(command, capture_output=True, text=True, timeout=30)
        return result.stdout if result.returncode == 0 else ""

    def of_class(self, window_class):
        """The visible windows whose WM_CLASS class is `window_class`."""
        return [int(window) for window in
                self.x("xdotool", "search", "--onlyvisible", "--class", f"^{window_class}$").split()]

    def find(self, window_class, name):
        named = [int(window) for window in self.x("xdotool", "search", "--onlyvisible", "--name", f"^{name}$").split()]
        return [window for window in self.of_class(window_class) if window in named]

    def screenshot(self, window, path):
        subprocess.run(["import", "-display", self.display, "-window", str(window), path], capture_output=True,
                       timeout=30, check=True)


def steady_background(display, window, path, timeout=60):
    """The most common colour of the window, once two screenshots in a row agree on it and show
    more than one colour (the offline page's countdown changes its text each second)."""
    deadline = time.monotonic() + timeout
    previous = None
    while time.monotonic() < deadline:
        time.sleep(0.5)
        try:
            display.screenshot(window, path)
            current = e2e.picture_stats(path)
        except subprocess.CalledProcessError:
            previous = None
            continue
        if current[0] > 1 and previous is not None and current[1] == previous[1]:
            return current[1]
        previous = current
    return None


def removes(message, startup_id):
    """Whether a startup-notification message ends the launch `startup_id` (its values may be
    quoted)."""
    return re.fullmatch(rf'remove: (.* )?ID=("{re.escape(startup_id)}"|{re.escape(startup_id)})( .*)?', message) is not None


def in_session(arguments):
    """Runs on the private display and bus: starts the installed program as a launcher would and
    checks its main window."""
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(DESKTOP_ENTRY, encoding="utf-8")
    entry = entry["Desktop Entry"]
    program = shutil.which(entry["Exec"].split()[0], path=LAUNCHER_PATH)
    check(program == "/usr/bin/palvony", f"the entry's Exec= finds the installed program ({program})")

    home = tempfile.mkdtemp(prefix="palvony-installed-")
    env = {key: value for key, value in os.environ.items()
           if not key.startswith(("XDG_", "GDK_", "GTK_", "WAYLAND_", "PALVONY_"))}
    env.update({"HOME": home, "PATH": LAUNCHER_PATH, "XDG_CONFIG_HOME": os.path.join(home, "config"),
                "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CACHE_HOME": os.path.join(home, "cache"),
                "XDG_STATE_HOME": os.path.join(home, "state"), "XDG_RUNTIME_DIR": os.path.join(home, "runtime")})
    for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"):
        os.makedirs(env[key], mode=0o700)
    # StartupNotify=true: the launcher hands the program an id, and waits for its word that it
    # has started ("remove: ID=..."), showing the user that it is starting until then.
    startup_id = f"palvony-package-test-{os.getpid()}_TIME0"
    env["DESKTOP_STARTUP_ID"] = startup_id
    listener = e2e.StartupNotificationListener(os.environ["DISPLAY"])
    log_path = os.path.join(home, "stderr.txt")
    log = open(log_path, "w")
    process = subprocess.Popen(entry["Exec"].split(), env=env, cwd=home, stdin=subprocess.DEVNULL, stdout=log,
                               stderr=log)
    display = Display()
    try:
        windows = e2e.wait_until(lambda: process.poll() is None and display.find(entry["StartupWMClass"], OFFLINE_TITLE),
                                 timeout=90, interval=0.3)
        if not windows:
            with open(log_path) as text:
                output = text.read()
            raise AssertionError(f"no window of class {entry['StartupWMClass']} named {OFFLINE_TITLE!r} "
                                 f"(exit {process.poll()}; the program printed: {output.strip()})")
        window = windows[0]
        check(True, f"the installed program's main window, class {entry['StartupWMClass']}, named {OFFLINE_TITLE!r}")
        window_class = display.x("xprop", "-id", str(window), "WM_CLASS").strip()
        check(window_class.endswith(f', "{entry["StartupWMClass"]}"'),
              f"its WM_CLASS class is the entry's StartupWMClass ({window_class})")
        os.makedirs(arguments.artifacts, exist_ok=True)
        shot = os.path.join(arguments.artifacts, "installed-offline.png")
        background = steady_background(display, window, shot)
        check(background == OFFLINE_BACKGROUND, f"it shows the offline page ({background}; {shot})")
        check(process.poll() is None, "the program is still running")
        if entry.get("StartupNotify") == "true":
            messages = listener.wait_for(lambda message: removes(message, startup_id), 30)
            check(any(removes(message, startup_id) for message in messages),
                  f"it told the launcher that it has started ({messages})")
            # A second start from the launcher hands over to the running program, which answers
            # that launch too.
            second_id = f"palvony-package-test-{os.getpid()}-again_TIME1"
            second = subprocess.run(entry["Exec"].split(), env=dict(env, DESKTOP_STARTUP_ID=second_id), cwd=home,
                                    stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
            check(second.returncode == 0, f"a second start hands over and ends ({second.returncode}: "
                                          f"{second.stderr.strip()})")
            messages = listener.wait_for(lambda message: removes(message, second_id), 30)
            check(any(removes(message, second_id) for message in messages),
                  f"the running program told the launcher of the second start ({messages})")
            # By class only: the offline page's retries retitle the window while they load.
            windows = e2e.wait_until(lambda: display.of_class(entry["StartupWMClass"]) == [window], timeout=10)
            check(process.poll() is None and windows,
                  f"the first program still runs, with its one main window ({display.of_class(entry['StartupWMClass'])})")
    finally:
        listener.close()
        end_tree(process, grace=10)
        log.close()
        with open(log_path) as text:
            output = text.read()
        shutil.rmtree(home, ignore_errors=True)
    check("could not start" not in output, f"it reported no start failure ({output.strip()})")
    return 0


def isolated(arguments):
    """Runs in a network namespace of its own with only loopback, then on a private session."""
    run("ip", "link", "set", "lo", "up")
    os.execv(RUN_ON_PRIVATE_SESSION, [RUN_ON_PRIVATE_SESSION, sys.executable, os.path.realpath(__file__),
                                      "--build", arguments.build, "--packages", arguments.packages,
                                      "--artifacts", arguments.artifacts, "--step", "session"])


def run_installed_program(arguments):
    result = subprocess.run(["unshare", "--net", "--", sys.executable, os.path.realpath(__file__), "--build",
                             arguments.build, "--packages", arguments.packages, "--artifacts", arguments.artifacts,
                             "--step", "isolated"], capture_output=True, text=True, timeout=300)
    sys.stdout.write(result.stdout)
    sys.stdout.flush()
    if result.returncode != 0:
        raise AssertionError(f"the installed program's checks failed ({result.returncode}): {result.stderr.strip()}")


# -- install, check, purge ----------------------------------------------------------------------

def main(arguments):
    if os.geteuid() != 0:
        print("SKIPPED - installing a package needs root", file=sys.stderr)
        return SKIPPED
    found = glob.glob(os.path.join(arguments.packages, "palvony_*.deb"))
    if len(found) != 1:
        raise AssertionError(f"expected one palvony_*.deb in {arguments.packages}, found {found}")
    deb = found[0]
    lock = take_lock()
    try:
        state = palvony_state()
        if not not_installed(state):
            print(f"SKIPPED - palvony is already installed here (dpkg state {state!r}); this test would replace "
                  "and then purge it, so it leaves the machine alone", file=sys.stderr)
            return SKIPPED
        paths = package_paths(deb)
        files = [path for path in paths if not path.endswith("/")]
        present = [path for path in files if os.path.lexists(path)]
        if present:
            print(f"SKIPPED - files of the package exist already ({present}); this test would replace and then "
                  "remove them, so it leaves the machine alone", file=sys.stderr)
            return SKIPPED
        new_folders = [path.rstrip("/") for path in paths if path.endswith("/") and not os.path.isdir(path)]
        packages_before = installed_packages()
        named_before = named_palvony()

        installed = False
        try:
            # Only the package itself is installed: its dependencies are all there already (the
            # install script brings them). apt-get's simulation says so first, without fetching
            # anything; then apt-get has nothing to download. (--no-download would say it too, but
            # apt-get then refuses a local .deb: "Pathname to install is not absolute".)
            simulated = apt_get("install", "-s", "--no-install-recommends", os.path.realpath(deb))
            planned = [line.split()[1] for line in simulated.splitlines() if line.startswith(("Inst ", "Remv "))]
            check(planned == ["palvony"], f"apt-get would install the package alone ({planned})")
            output = apt_get("install", "-y", "--no-install-recommends", os.path.realpath(deb))
            installed = True
            summary = next((line for line in output.splitlines() if " newly installed, " in line), "")
            check(summary.startswith("0 upgraded, 1 newly installed, 0 to remove"),
                  f"apt-get installed the package and nothing else ({summary})")
            # (Compared as a whole only for what was there before: another program on the machine
            # may install packages meanwhile.)
            changed = sorted(set(packages_before) - set(installed_packages()))
            check(changed == [], f"no package it had changed ({changed})")
            check(all(os.path.lexists(path) for path in files), "every file of the package is installed")
            check(os.path.isfile(DESKTOP_ENTRY), f"the notifications' desktop entry {DESKTOP_ENTRY} is installed")
            manual = run("man", "-w", "palvony").strip()
            check(manual == "/usr/share/man/man1/palvony.1.gz", f"man finds palvony(1) ({manual})")
            run_installed_program(arguments)
        finally:
            if installed or not not_installed(palvony_state()):
                apt_get("remove", "--purge", "-y", "palvony")
        check(not_installed(palvony_state()), f"the package is purged ({palvony_state()!r})")
        left = [path for path in files if os.path.lexists(path)] + [path for path in new_folders if os.path.lexists(path)]
        check(left == [], f"nothing of the package is left ({left})")
        named_after = named_palvony()
        check(named_after == named_before, f"nothing named palvony is left under /usr "
                                           f"({sorted(set(named_after) - set(named_before))})")
        after = installed_packages()
        changed = sorted(set(packages_before) - set(after))
        left_installed = [line for line in after if line.startswith("palvony:")]
        check(changed == [] and left_installed == [], f"the machine has the packages it had before ({changed}, "
                                                      f"{left_installed})")
        cache = "/usr/share/icons/hicolor/icon-theme.cache"
        if os.path.isfile(cache):
            with open(cache, "rb") as handle:
                check(b"app.palvony.desktop" not in handle.read(), "the icon cache no longer names the icon")
        return 0
    finally:
        lock.close()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--packages", required=True, help="the folder CPack wrote the package into")
    parser.add_argument("--artifacts", help="where the screenshot goes (default: <build>/e2e-artifacts)")
    parser.add_argument("--step", choices=("main", "isolated", "session"), default="main")
    parsed = parser.parse_args()
    parsed.artifacts = parsed.artifacts or os.path.join(parsed.build, "e2e-artifacts")
    if parsed.step == "isolated":
        isolated(parsed)
    step = {"main": main, "session": in_session}[parsed.step]
    sys.exit(e2e.run_checks(lambda: step(parsed)))
