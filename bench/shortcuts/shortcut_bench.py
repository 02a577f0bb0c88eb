#!/usr/bin/python3
"""Benchmarks the ways a push-to-talk press reaches the page, one app run on a private X display
of scripts/e2e-run (an X11 session, where the app both grabs its keys and takes the bus actions):

    shortcut_bench.py --build DIR [--presses 200] [--json FILE]

  command  what a desktop's key binding runs: `palvony --ptt=press` (then --ptt=release), from
           just before the process is started;
  bus      what a desktop calls without a process: org.gtk.Actions.Activate on the running
           instance's object, from just before the call (GDBus from Python);
  x11      the app's own key grab: Control+Shift+Space pressed through XTEST, from just before
           the fake key event.
Each press is timed to the page's palvony:native-shortcut event (performance.timeOrigin +
performance.now() in the page, against this process's wall clock, the same clock); the next
press starts once the page has reported the previous release. p50 and p99 are nearest-rank
percentiles over the presses. Goals: command p50 within 50 ms, bus p50 within 10 ms.
Exit status: 0 when every way produced its figures (whether or not the goals are met), 1 otherwise.
"""

import argparse
import ctypes
import json
import math
import os
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import e2e_support as e2e  # noqa: E402

PAGE = os.path.join(REPO, "tests", "e2e", "preferences", "bindings", "index.html")
APP_ID = "app.palvony.desktop"
OBJECT_PATH = "/app/palvony/desktop"
GOALS = {"command": 50.0, "bus": 10.0}


def percentile(samples, fraction):
    ordered = sorted(samples)
    return ordered[max(0, math.ceil(fraction * len(ordered)) - 1)]


class Page:
    def __init__(self, session):
        self.session = session
        self.seen = len(session.records)

    def next_event(self, timeout=10.0):
        """The next shortcut report: (detail, wall-clock seconds at the page)."""
        def shortcut(record):
            return record.get("type") == "report" and isinstance(record.get("body"), dict) \
                and "shortcut" in record["body"]
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for index in range(self.seen, len(self.session.records)):
                record = self.session.records[index]
                if shortcut(record):
                    self.seen = index + 1
                    return record["body"]["shortcut"], record["body"]["at"] / 1000.0
            self.seen = len(self.session.records)
            self.session.drain(0.005)
        raise AssertionError("no shortcut event reached the page in time")


class Keyboard:
    """XTEST key events on the session's display."""

    def __init__(self, display):
        self.x = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x.XStringToKeysym.restype = ctypes.c_ulong
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x.XOpenDisplay(display.encode())
        if not self.display:
            raise AssertionError(f"cannot open the display {display}")
        self.keys = [self.x.XKeysymToKeycode(self.display, self.x.XStringToKeysym(name))
                     for name in (b"Control_L", b"Shift_L", b"space")]

    def press(self):
        for key in self.keys:
            self.xtst.XTestFakeKeyEvent(self.display, key, 1, 0)
        self.x.XFlush(self.display)

    def release(self):
        for key in reversed(self.keys):
            self.xtst.XTestFakeKeyEvent(self.display, key, 0, 0)
        self.x.XFlush(self.display)


def measure(name, page, press, release, presses):
    samples = []
    for _ in range(presses):
        started = time.time()
        press()
        detail, at = page.next_event()
        if detail != {"action": "ptt", "pressed": True}:
            raise AssertionError(f"{name}: expected a press, got {detail}")
        samples.append((at - started) * 1000.0)
        release()
        detail, _ = page.next_event()
        if detail != {"action": "ptt", "pressed": False}:
            raise AssertionError(f"{name}: expected a release, got {detail}")
    return samples


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(REPO, "build"))
    parser.add_argument("--presses", type=int, default=200)
    parser.add_argument("--json", default=None)
    arguments = parser.parse_args()
    app = os.path.join(arguments.build, "palvony-test")
    with e2e.DrivenSession(PAGE, build=arguments.build) as session:
        if session.wait_step("ready", 90)["keys"] != "x11":
            raise AssertionError("the app does not grab its keys on this display")
        session.allow("shortcuts")
        reply = session.wait_step("shortcuts")["reply"]
        if not (reply.get("ok") or {}).get("shortcuts"):
            raise AssertionError(f"the shortcuts did not turn on: {reply}")
        env = session.env

        def command(option):
            return lambda: subprocess.Popen([app, option], env=env, stdin=subprocess.DEVNULL)

        from gi.repository import Gio, GLib  # python3-gi
        bus = Gio.DBusConnection.new_for_address_sync(
            env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

        def action(name):
            return lambda: bus.call_sync(APP_ID, OBJECT_PATH, "org.gtk.Actions", "Activate",
                                         GLib.Variant("(sava{sv})", (name, [], {})), None,
                                         Gio.DBusCallFlags.NO_AUTO_START, 5000, None)

        keyboard = Keyboard(session.display)
        page = Page(session)
        ways = [("command", command("--ptt=press"), command("--ptt=release")),
                ("bus", action("ptt-press"), action("ptt-release")),
                ("x11", keyboard.press, keyboard.release)]
        results = {}
        for name, press, release in ways:
            measure(name, page, press, release, 5)  # warm-up, untimed
            samples = measure(name, page, press, release, arguments.presses)
            results[name] = {"presses": len(samples), "p50_ms": round(percentile(samples, 0.5), 2),
                             "p99_ms": round(percentile(samples, 0.99), 2)}
            print(f"{name}: {results[name]}", flush=True)
    print()
    print(f"{'way':<9}{'presses':>8}{'p50 ms':>9}{'p99 ms':>9}  goal (p50)")
    for name, figures in results.items():
        goal = GOALS.get(name)
        verdict = "" if goal is None else f"≤ {goal:g} ms: {'met' if figures['p50_ms'] <= goal else 'MISSED'}"
        print(f"{name:<9}{figures['presses']:>8}{figures['p50_ms']:>9.2f}{figures['p99_ms']:>9.2f}  {verdict}")
    if arguments.json:
        with open(arguments.json, "w", encoding="utf-8") as handle:
            json.dump(results, handle, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(e2e.run_checks(main))
