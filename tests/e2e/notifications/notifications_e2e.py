#!/usr/bin/python3
"""Desktop notifications end to end: the real test build under scripts/e2e-run with a real
notification server (dunst, from Debian) on the run's private session bus, watched by
dbus-monitor; then the same with no server able to run.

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

    with e2e.DrivenSession(os.path.join(HERE, "site", "index.html"), build=arguments.build) as session:
        check(session.wait_step("ready", 60)["bridge"] is True, "the service page has the bridge")
        # Installed notification servers and portals must not start by themselves on the test's bus.
        names = activatable_names(session)
        check(names == ["org.freedesktop.DBus"], f"the run's bus activates no service ({names})")
        with open(monitor_log, "w") as log:
            monitor = subprocess.Popen(["dbus-monitor", "--session",
                                        "type='method_call',interface='org.freedesktop.Notifications'"],
                                       env=session.env, stdout=log, stderr=subprocess.DEVNULL)
        dunst = subprocess.Popen(["dunst", "-config", "/dev/null"], env=session.env,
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
            check(re.search(r'string "desktop-entry"\s+variant\s+string "app.palvony.desktop"', text) is not None,
                  "and the application identifier as its desktop entry")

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
