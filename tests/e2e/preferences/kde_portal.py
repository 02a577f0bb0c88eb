#!/usr/bin/python3
"""KDE Plasma's global shortcuts on the run's bus and display, for e2e-run --before-app.

Starts KDE's shortcut daemon, xdg-desktop-portal-kde and the xdg-desktop-portal frontend (with a portal
folder holding only kde.portal), each once the one before owns its bus name; prints "ready", then
keeps them until SIGTERM (e2e-run ends it by PID) and ends them by PID.
"""

import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# Plasma 5's kglobalaccel5 (Debian 12), or Plasma 6's kglobalacceld (Debian 13).
KGLOBALACCEL = shutil.which("kglobalaccel5") or next(iter(glob.glob("/usr/lib/*/libexec/kglobalacceld")), None)
# Under the machine's multiarch folder (/usr/lib/x86_64-linux-gnu/libexec/ on amd64).
KDE_BACKENDS = glob.glob("/usr/lib/*/libexec/xdg-desktop-portal-kde")
FRONTEND = "/usr/libexec/xdg-desktop-portal"
KDE_PORTAL = "/usr/share/xdg-desktop-portal/portals/kde.portal"


def wait_for_name(name, env):
    # gdbus waits for the name itself; bounded by its own time-out.
    result = subprocess.run(["gdbus", "wait", "--session", "--timeout", "20", name], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
    return result.returncode == 0


def main():
    folder = tempfile.mkdtemp(prefix="palvony-kde-portal-")
    portals = os.path.join(folder, "portals")
    os.makedirs(portals)
    shutil.copy(KDE_PORTAL, portals)
    with open(os.path.join(portals, "portals.conf"), "w") as handle:
        handle.write("[preferred]\ndefault=kde\n")
    env = dict(os.environ, XDG_CURRENT_DESKTOP="KDE", XDG_DESKTOP_PORTAL_DIR=portals, QT_QPA_PLATFORM="xcb")
    children = []

    def stop(*_, status=0):
        for child in reversed(children):
            if child.poll() is None:
                child.terminate()
        for child in reversed(children):
            try:
                child.wait(timeout=5)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait(timeout=5)
        shutil.rmtree(folder, ignore_errors=True)
        sys.exit(status)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    if not KDE_BACKENDS or not KGLOBALACCEL:
        print("kde_portal: no xdg-desktop-portal-kde or KDE shortcut daemon (scripts/install-deps.sh installs them)", file=sys.stderr,
              flush=True)
        stop(status=1)
    for command, name in (([KGLOBALACCEL], "org.kde.kglobalaccel"),
                          ([KDE_BACKENDS[0]], "org.freedesktop.impl.portal.desktop.kde"),
                          ([FRONTEND, "--replace"], "org.freedesktop.portal.Desktop")):
        children.append(subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL))
        if not wait_for_name(name, env):
            print(f"kde_portal: {command[0]} did not own {name}", file=sys.stderr, flush=True)
            stop(status=1)
    print("ready", flush=True)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
