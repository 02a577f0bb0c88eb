#!/usr/bin/python3
"""Push-to-talk where no portal takes global shortcuts: the real test build on a headless sway
(wlroots), whose own key bindings run the program's command line, with keys typed through sway's
virtual keyboard (wtype); the same actions called on the session bus directly (gdbus); and the
command line with no instance running.

    PYTHONPATH=tests/e2e tests/e2e/preferences/bindings_e2e.py --build build

Exits 0 when every check held; prints one line per check.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import e2e_support as e2e
from e2e_support import check, desktops, wait_until
from e2e_support.processes import end_tree

HERE = os.path.dirname(os.path.realpath(__file__))
PAGE = os.path.join(HERE, "bindings", "index.html")
APP_ID = "app.palvony.desktop"
OBJECT_PATH = "/app/palvony/desktop"
NOT_RUNNING = "Palvony n’est pas ouvert : aucune action transmise.\n"

PTT_DOWN = {"action": "ptt", "pressed": True}
PTT_UP = {"action": "ptt", "pressed": False}
MUTE = {"action": "mute", "pressed": True}
DEAFEN = {"action": "deafen", "pressed": True}


def shortcuts(session, after):
    return [r["body"]["shortcut"] for r in session.records[after:]
            if r.get("type") == "report" and isinstance(r.get("body"), dict) and "shortcut" in r["body"]]


def heard(session, after, count, timeout=15):
    """The shortcut events since `after` once `count` have come (and a moment more, for any extra)."""
    wait_until(lambda: (session.drain(0.2), len(shortcuts(session, after)) >= count)[1], timeout)
    session.drain(1.5)
    return shortcuts(session, after)


def typed(desktop, *arguments):
    """Keys through sway's virtual keyboard. Each wtype is a new keyboard, which sway ignores until
    it has taken its keymap: the keys wait a moment first."""
    result = subprocess.run(["wtype", "-s", "400", *arguments], env=desktop.client_env(), capture_output=True, text=True,
                            timeout=30)
    if result.returncode != 0:
        raise AssertionError(f"wtype failed: {result.stderr.strip()}")


def activate(env, action):
    result = subprocess.run(["gdbus", "call", "--session", "--dest", APP_ID, "--object-path", OBJECT_PATH,
                             "--method", "org.gtk.Actions.Activate", action, "[]", "{}"],
                            env=env, capture_output=True, text=True, timeout=30)
    if result.returncode != 0:
        raise AssertionError(f"gdbus call {action} failed: {result.stderr.strip()}")


def traced(app, arguments, env):
    """Runs the program under strace; its exit status, output, error output and the trace."""
    with tempfile.NamedTemporaryFile(prefix="palvony-trace-", mode="r") as trace:
        result = subprocess.run(["strace", "-f", "-qq", "-o", trace.name, "-e", "trace=execve,connect,openat",
                                 app, *arguments], env=env, capture_output=True, text=True, timeout=30)
        return result.returncode, result.stdout, result.stderr, trace.read()


def bus_names(env):
    result = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                             "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"],
                            env=env, capture_output=True, text=True, timeout=30)
    return sorted(name for name in result.stdout.replace("'", " ").replace(",", " ").split()
                  if "." in name and not name.startswith(":"))


def command_line_alone(app):
    """No instance runs: the shortcut options say so and exit 1; --help and --version answer and
    reach nothing; nothing is started, nothing written."""
    print("# the command line with no instance running")
    folder = tempfile.mkdtemp(prefix="palvony-bindings-")
    try:
        home = os.path.join(folder, "home")
        os.mkdir(home)
        bus, address = desktops.start_bus(folder, dict(os.environ))
        try:
            env = {"PATH": "/usr/bin:/bin", "HOME": home, "DBUS_SESSION_BUS_ADDRESS": address,
                   "XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_DATA_HOME": os.path.join(home, "data"),
                   "XDG_CACHE_HOME": os.path.join(home, "cache"), "DISPLAY": ":99", "XDG_SESSION_TYPE": "x11"}
            names = bus_names(env)
            for arguments in (["--ptt=press"], ["--ptt=release"], ["--ptt", "toggle"], ["--mute"], ["--deafen"]):
                status, out, err, trace = traced(app, arguments, env)
                shown = " ".join(arguments)
                check(status == 1 and out == "" and err == NOT_RUNNING,
                      f"{shown}: status 1 and the sentence on standard error ({status}, {out!r}, {err!r})")
                check(trace.count("execve(") == 1, f"{shown}: no program started ({trace.count('execve(')} execve)")
                check("webkit" not in trace.lower() and "chromium" not in trace and "libgtk" not in trace
                      and "palvony-app" not in trace,
                      f"{shown}: no web engine, toolkit or app module loaded")
                check(address.split("=", 1)[1].split(",")[0] in trace and "X11-unix" not in trace,
                      f"{shown}: it reached the session bus, and no display")
            check(bus_names(env) == names, f"no name was taken on the bus ({bus_names(env)})")
            check(os.listdir(home) == [], f"nothing was written in the home folder ({os.listdir(home)})")

            no_bus = {key: value for key, value in env.items() if key != "DBUS_SESSION_BUS_ADDRESS"}
            status, out, err, trace = traced(app, ["--ptt=press"], no_bus)
            check(status == 1 and err == NOT_RUNNING and "connect(" not in trace,
                  f"without a session bus: the same sentence, and no bus is started ({status}, {err!r})")

            for arguments, output in ((["--version"], "Palvony 0.1.1\n"), (["--help"], None)):
                status, out, err, trace = traced(app, arguments, env)
                check(status == 0 and err == "" and (out == output if output else out.startswith("Utilisation : ")),
                      f"{arguments[0]} answers on standard output and exits 0 ({status}, {out[:40]!r}, {err!r})")
                check("connect(" not in trace and trace.count("execve(") == 1,
                      f"{arguments[0]} reaches no bus, no display, no instance and starts nothing")
            for arguments in (["--bogus"], ["--ptt=hold"], ["--mute", "--deafen"], ["https://palvony.app/"]):
                status, out, err, trace = traced(app, arguments, env)
                check(status == 1 and out == "" and err.endswith("« palvony --help » liste les options.\n")
                      and "connect(" not in trace,
                      f"{' '.join(arguments)}: an error on standard error, status 1, nothing reached ({err!r})")
        finally:
            end_tree(bus)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def sway_bindings(build, app):
    print("# sway: its own bindings run the command line")
    with desktops.sway() as desktop:
        folder = tempfile.mkdtemp(prefix="palvony-bindings-")
        os.chmod(folder, 0o777)
        repeats = os.path.join(folder, "repeats")
        # sway runs its bindings as the user it runs as, who may not reach the build tree (a
        # checkout in /root): the bindings run a copy of the program, which alone hands actions
        # over (it loads none of the app for that).
        command_line = os.path.join(folder, os.path.basename(app))
        shutil.copy2(app, command_line)
        os.chmod(command_line, 0o755)
        try:
            with e2e.DrivenSession(PAGE, "--desktop-env", desktop.env_file, build=build) as session:
                ready = session.wait_step("ready", 90)
                check(ready["bridge"] is True, "the service page loaded, with the bridge")
                check(ready["keys"] == "desktop",
                      f"the page reads that the keys come from the desktop's bindings ({ready['keys']!r})")
                session.allow("shortcuts")
                reply = session.wait_step("shortcuts")["reply"]
                check(reply.get("ok") is not None and reply["ok"].get("shortcuts") is True,
                      f"turning the shortcuts on succeeds without a GlobalShortcuts portal ({reply})")

                for command in ("input type:keyboard repeat_delay 150", "input type:keyboard repeat_rate 40",
                                f"bindsym --inhibited --no-repeat F13 exec {command_line} --ptt=press",
                                f"bindsym --inhibited --release F13 exec {command_line} --ptt=release",
                                f"bindsym --inhibited --no-repeat F14 exec {command_line} --ptt=toggle",
                                f"bindsym --inhibited --no-repeat F16 exec {command_line} --mute",
                                # A binding without --no-repeat, to see that sway repeats a held key.
                                f"bindsym --inhibited F15 exec echo >> {repeats}"):
                    answer = desktop.sway(command)
                    check(answer == [{"success": True}], f"sway: {command} ({answer})")

                typed(desktop, "-P", "F15", "-s", "1500", "-p", "F15")
                wait_until(lambda: os.path.exists(repeats), 10)
                time.sleep(0.5)
                # One line per run (sway's own quoting leaves the echo bare).
                count = open(repeats).read().count("\n") if os.path.exists(repeats) else 0
                check(count > 3, f"sway repeats a held key's binding ({count} runs in 1.5 s)")

                seen = len(session.records)
                typed(desktop, "-P", "F13", "-s", "1500", "-p", "F13")
                got = heard(session, seen, 2)
                check(got == [PTT_DOWN, PTT_UP], f"F13 held 1.5 s, then released: one press, one release ({got})")

                seen = len(session.records)
                typed(desktop, "-k", "F14")
                got = heard(session, seen, 1)
                check(got == [PTT_DOWN], f"a first press of the toggle's key: push-to-talk pressed ({got})")
                seen = len(session.records)
                typed(desktop, "-k", "F14")
                got = heard(session, seen, 1)
                check(got == [PTT_UP], f"a second press: push-to-talk released ({got})")

                seen = len(session.records)
                typed(desktop, "-k", "F16")
                got = heard(session, seen, 1)
                check(got == [MUTE], f"the mute key's binding: mute pressed, once ({got})")

                print("# the same actions on the session bus directly")
                env = desktop.client_env()
                seen = len(session.records)
                for action in ("ptt-press", "ptt-press", "ptt-release", "ptt-toggle", "ptt-toggle", "mute", "deafen"):
                    activate(env, action)
                expected = [PTT_DOWN, PTT_UP, PTT_DOWN, PTT_UP, MUTE, DEAFEN]
                got = heard(session, seen, len(expected))
                check(got == expected, f"gdbus: press twice, release, toggle twice, mute, deafen ({got})")

                session.allow("off")
                reply = session.wait_step("off")["reply"]
                check(reply.get("ok") is not None and reply["ok"].get("shortcuts") is False,
                      f"the shortcuts turned off ({reply})")
                seen = len(session.records)
                activate(env, "ptt-press")
                typed(desktop, "-k", "F16")
                typed(desktop, "-k", "F14")
                session.drain(3)
                check(shortcuts(session, seen) == [], f"with the shortcuts off, nothing reaches the page "
                      f"({shortcuts(session, seen)})")
                check(session.ended is None, "the app is still running")
        finally:
            shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(HERE))), "build"))
    parser.add_argument("--app", default=os.environ.get("PALVONY_E2E_APP"))
    arguments = parser.parse_args()
    app = arguments.app or os.path.join(arguments.build, "palvony-test")
    for program in ("wtype", "strace", "gdbus"):
        if shutil.which(program) is None:
            raise AssertionError(f"{program} is needed (scripts/install-deps.sh installs it)")
    command_line_alone(app)
    sway_bindings(arguments.build, app)
    return 0


if __name__ == "__main__":
    sys.exit(e2e.run_checks(main))
