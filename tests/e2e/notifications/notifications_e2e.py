#!/usr/bin/python3
"""Desktop notifications end to end: the real test build under scripts/e2e-run with a real
notification server (dunst, from Debian) on the run's private session bus, watched by
dbus-monitor, a click on a notification through dunst's own control (dunstctl), the windows'
stacking and focus read from the X server; then the same with no server able to run.

    PYTHONPATH=tests/e2e tests/e2e/notifications/notifications_e2e.py --build build
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

import e2e_support as e2e
from e2e_support import check, wait_until

HERE = os.path.dirname(os.path.realpath(__file__))

TITLE = "Nouveau message · E2E"
BODY = "Ana : « salut » & à bientôt"
REFUSED = "Notifications refusées par le système"


def name_has_owner(session):
    reply = session.x("dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                      "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                      "string:org.freedesktop.Notifications")
    return "boolean true" in reply


def activatable_names(session):
    reply = session.x("dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                      "/org/freedesktop/DBus", "org.freedesktop.DBus.ListActivatableNames")
    return re.findall(r'string "([^"]*)"', reply)


def notify_calls(monitor_log):
    """The top-level string arguments of each Notify call that dbus-monitor saw, and the call's
    whole text."""
    with open(monitor_log, encoding="utf-8", errors="replace") as handle:
        text = handle.read()
    calls = []
    for block in re.split(r"\n(?=method call )", text):
        if "member=Notify" in block:
            calls.append((re.findall(r'^   string "(.*)"$', block, re.MULTILINE), block))
    return calls


def stacking(session):
    """The screen's top-level windows from the bottom of the stack up (xwininfo lists the top first)."""
    output = session.x("xwininfo", "-root", "-children")
    return [int(window, 16) for window in re.findall(r"^\s+(0x[0-9a-f]+) ", output, re.MULTILINE)][::-1]


def above(session, upper, lower):
    order = stacking(session)
    return upper in order and lower in order and order.index(upper) > order.index(lower)


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(HERE))), "build"))
    arguments = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="palvony-e2e-notifications-")
    monitor_log = os.path.join(folder, "monitor.txt")
    signal_log = os.path.join(folder, "signals.txt")

    with e2e.DrivenSession(os.path.join(HERE, "site", "index.html"), build=arguments.build) as session:
        check(session.wait_step("ready", 60)["bridge"] is True, "the service page has the bridge")
        # Installed notification servers and portals must not start by themselves on the test's bus.
        names = activatable_names(session)
        check(names == ["org.freedesktop.DBus"], f"the run's bus activates no service ({names})")
        with open(monitor_log, "w") as log:
            monitor = subprocess.Popen(["dbus-monitor", "--session",
                                        "type='method_call',interface='org.freedesktop.Notifications'"],
                                       env=session.env, stdout=log, stderr=subprocess.DEVNULL)
        with open(signal_log, "w") as log:
            signals = subprocess.Popen(["dbus-monitor", "--session",
                                        "type='signal',interface='org.freedesktop.Notifications'"],
                                       env=session.env, stdout=log, stderr=subprocess.DEVNULL)
        # dunst's own defaults, but its notifications stay until clicked, however slow the run.
        config = os.path.join(folder, "dunstrc")
        with open(config, "w") as handle:
            handle.write("[urgency_normal]\n    timeout = 0\n")
        dunst = subprocess.Popen(["dunst", "-config", config], env=session.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            check(wait_until(lambda: name_has_owner(session), 10), "dunst owns org.freedesktop.Notifications")
            session.allow("notify")
            notified = session.wait_step("notified")
            check(notified["shown"] == {"ok": None}, "desktop_notify is answered null")
            check(notified["tooLong"] == {"error": "Notification trop longue"},
                  "a title of 121 two-byte letters gives \"Notification trop longue\"")
            check(notified["granted"] == [{"ok": "granted"}, {"ok": "granted"}],
                  "desktop_notification_permission answers granted for true and false")
            check(wait_until(lambda: len(notify_calls(monitor_log)) >= 1, 5), "a Notify call reached the bus")
            calls = notify_calls(monitor_log)
            check(len(calls) == 1, f"exactly one notification was handed over ({len(calls)})")
            strings, text = calls[0]
            # Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, timeout)
            check(strings == ["Palvony", "", TITLE, BODY],
                  f"it carries the product name, no icon, the exact title and body ({strings})")
            hint = re.search(r'string "desktop-entry"\s+variant\s+string "([^"]*)"', text)
            check(hint is not None and hint.group(1) == "app.palvony.desktop",
                  "and the application identifier as its desktop entry")
            # A server looks the hint up as <hint>.desktop: the entry the package installs.
            check(os.path.isfile(os.path.join(e2e.REPO, "data", hint.group(1) + ".desktop")),
                  f"which names the app's desktop entry, data/{hint.group(1)}.desktop")
            check(re.search(r'array \[\s+string "default"\s+string "Ouvrir"\s+\]', text) is not None,
                  "and a default action, which a click on it invokes")

            # The user is in a call, the call window over the main window and focused, and clicks
            # the notification: dunst invokes its default action.
            session.allow("cover")
            check(session.wait_step("cover")["opened"] == {"ok": None}, "the call window opens")
            call_window = session.wait_for_window("^Palvony · Vocal$")
            main_window = session.wait_for_engine_window()
            session.x("xdotool", "windowraise", str(call_window))
            session.x("xdotool", "windowfocus", "--sync", str(call_window))
            check(session.focused_window() == call_window and above(session, call_window, main_window),
                  f"the call window is above the main window and has the focus ({session.focused_window()}, "
                  f"{call_window}, {main_window}, {stacking(session)})")
            session.x("dunstctl", "action", "0")
            check(wait_until(lambda: re.search(r'member=ActionInvoked\s+uint32 \d+\s+string "default"',
                                               open(signal_log, encoding="utf-8").read()) is not None, 10),
                  "dunst sent ActionInvoked for the default action")
            forward = wait_until(lambda: session.focused_window() == main_window
                                 and above(session, main_window, call_window), 10)
            check(forward, f"the main window came forward, focused ({session.focused_window()}, {stacking(session)})")
            check(session.map_state(main_window) == "IsViewable", "and shown")

            session.allow("page-notification")
            page = session.wait_step("page-notification")
            # The page's own interface stays at "default" and answers a request at once with it,
            # showing no prompt (which would let the user turn the page's own notifications on);
            # what it makes fails.
            check([page["before"], page["answer"], page["after"], page["failed"]] == ["default", "default", "default", True],
                  f"the page's Notification.permission stays default, asked or not ({page!r})")
            time.sleep(0.5)
            check(len(notify_calls(monitor_log)) == 1, "new Notification(...) in the page shows nothing")
        finally:
            stop(dunst)
            stop(signals)

        check(wait_until(lambda: not name_has_owner(session), 10), "no notification server left on the bus")
        # The run's bus activates nothing, so no server comes back on demand.
        session.allow("refused")
        refused = session.wait_step("refused")
        stop(monitor)
        check(refused["refused"] == {"error": REFUSED}, f"with no server: \"{REFUSED}\"")
        check(refused["infoVersion"] == "0.1.1", "and the app keeps running and answering")
        check(session.ended is None, "the app has not exited")
        session.allow("done")
        session.wait_report(lambda body: body.get("done") is True)
    return 0


if __name__ == "__main__":
    sys.exit(e2e.run_checks(main))
