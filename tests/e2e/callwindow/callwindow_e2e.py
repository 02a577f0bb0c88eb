#!/usr/bin/python3
"""The call window end to end: the real test build under scripts/e2e-run (Xvfb, no window
manager), its service page driving the call window, real X input from xdotool.

    PYTHONPATH=tests/e2e tests/e2e/callwindow/callwindow_e2e.py --build build [--screenshots DIR]

Exits 0 when every check held; prints one line per check.
"""

import argparse
import os
import re
import sys
import time

import e2e_support as e2e
from e2e_support import check, wait_until

HERE = os.path.dirname(os.path.realpath(__file__))

TITLE = "Palvony · Vocal"
TITLE_PATTERN = "^" + re.escape(TITLE) + "$"

# Where the page puts its controls in a 360-pixel-wide window, for the state pushed first (one
# line of room, no speakers, no notice): the button row starts 123 px down, the disclosure's
# summary 192 px down. Checked against the screenshots.
MICRO = (50, 140)
OUVRIR = (300, 140)
SUMMARY = (60, 200)

PALETTE_PIXELS = {"dark": (18, 21, 27), "light": (245, 247, 250), "midnight": (7, 9, 13)}


def focused_title(session):
    window = session.focused_window()
    return session.window_name(window) if window else None


def type_ahead(session, letter):
    """Picks the selector's option by its first letter; the engine forgets typed letters after a
    second, so each one starts afresh."""
    time.sleep(1.2)
    session.x("xdotool", "key", letter)


def maps_webkit(pid):
    with open(f"/proc/{pid}/maps", encoding="utf-8", errors="replace") as handle:
        return "libwebkit2gtk" in handle.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(HERE))), "build"))
    parser.add_argument("--screenshots", default=None)
    arguments = parser.parse_args()
    shots = arguments.screenshots or os.path.join(arguments.build, "e2e-screenshots", "callwindow")
    os.makedirs(shots, exist_ok=True)

    def shot(name):
        return os.path.join(shots, name + ".png")

    with e2e.DrivenSession(os.path.join(HERE, "site", "index.html"), build=arguments.build) as session:
        ready = session.wait_step("ready", 60)
        check(ready["bridge"] is True, "the service page has the bridge")
        # WebKitGTK and what it brings come with the call window, not before: the service's
        # windows are the engine's.
        pid = session.session["appPid"]
        check(not maps_webkit(pid), "the app has not loaded WebKitGTK before the call window opens")

        session.allow("open")
        opened = session.wait_step("opened")
        check(opened["reply"] == {"ok": None}, "desktop_overlay opens the call window")
        window = session.wait_for_window(TITLE_PATTERN)
        # The class the engine's windows have too, and the desktop entry's StartupWMClass: a
        # launcher groups every window of the app under one icon.
        window_class = session.x("xprop", "-id", str(window), "WM_CLASS").strip()
        check(re.fullmatch(r'WM_CLASS\(STRING\) = "[^"]*", "Palvony"', window_class) is not None,
              f"the call window's class is Palvony ({window_class})")
        geometry = session.geometry(window)
        check(geometry == (20, 40, 360, 340), f"the call window is 360 x 340 at 20, 40 ({geometry})")
        check(maps_webkit(pid), "and has loaded it for the call window")
        state = session.x("xprop", "-id", str(window), "_NET_WM_STATE")
        check("_NET_WM_STATE_ABOVE" in state, f"the call window is kept above others ({state.strip()})")
        hints = session.x("xprop", "-id", str(window), "WM_NORMAL_HINTS")
        check("minimum size: 280 by 220" in hints, "its minimum size is 280 x 220")
        initial = session.stable_screenshot(window, shot("initial"))

        session.allow("push")
        check(session.wait_step("pushed")["reply"] == {"ok": None}, "desktop_overlay_state is answered null")
        pushed = e2e.wait_until(lambda: e2e.differing_pixels(initial, session.stable_screenshot(window, shot("state-dark")))
                                > 500, timeout=15, interval=0.3)
        check(pushed, "the pushed state changed what the window shows")

        session.click(window, *MICRO)
        event = session.wait_report(lambda body: "event" in body, 10)
        check(event["event"] == {"action": "mute"}, "a click on Micro reaches the service page as mute")

        session.x("xdotool", "windowfocus", "--sync", str(window))
        check(focused_title(session) == TITLE, "the call window has the focus before Ouvrir")
        session.click(window, *OUVRIR)
        main_title = wait_until(lambda: (lambda name: name if name not in (None, TITLE) else None)(
            focused_title(session)), 10)
        check(main_title is not None and main_title != TITLE, f"Ouvrir gave the focus to the main window ({main_title})")
        session.allow("count")
        counted = session.wait_step("count")
        check(counted["events"] == [{"action": "mute"}], "Ouvrir sent no page event")

        # Without a window manager nothing keeps the call window above the main window that Ouvrir
        # raised, so it is raised again by hand, as the window manager would.
        session.x("xdotool", "windowraise", str(window))
        # The settings, with the keyboard as a user would: the selector's type-ahead and the box.
        session.x("xdotool", "windowfocus", "--sync", str(window))
        session.click(window, *SUMMARY)
        session.x("xdotool", "key", "Tab")  # the theme selector
        for letter, theme in (("c", "light"), ("m", "midnight"), ("s", "dark")):
            type_ahead(session, letter)
            coloured = e2e.wait_until(lambda: e2e.pixel(session.stable_screenshot(window, shot(f"theme-{theme}")), 3, 3)
                                      == PALETTE_PIXELS[theme], timeout=15, interval=0.3)
            check(coloured, f"the {theme} theme colours the window")
        session.x("xdotool", "key", "Tab", "space")  # the compact box
        # A loaded machine may draw the new layout late: wait for it, not for a still picture.
        changed = e2e.wait_until(lambda: e2e.differing_pixels(session.stable_screenshot(window, shot("compact-dark")),
                                                              shot("theme-dark")) > 200, timeout=15, interval=0.3)
        check(changed, "the compact layout changed the window")
        session.allow("speakers")
        session.wait_step("speakers")
        session.stable_screenshot(window, shot("compact-speakers"))
        session.x("xdotool", "key", "space")  # back to the normal layout
        session.stable_screenshot(window, shot("speakers"))
        session.x("xdotool", "key", "shift+Tab")
        type_ahead(session, "c")
        session.stable_screenshot(window, shot("speakers-light"))
        type_ahead(session, "m")
        session.stable_screenshot(window, shot("speakers-midnight"))
        type_ahead(session, "s")
        session.allow("quiet")
        session.wait_step("quiet")

        session.close_request(window)
        check(wait_until(lambda: not session.exists(window), 10), "closing the call window destroys it")
        session.allow("reopen")
        check(session.wait_step("reopened")["reply"] == {"ok": None}, "desktop_overlay opens it again")
        reopened = session.wait_for_window(TITLE_PATTERN)
        check(reopened != window and len(session.windows_named(TITLE_PATTERN, visible=False)) == 1,
              "a new call window, and only one")
        again = session.stable_screenshot(reopened, shot("reopened"))
        differing = e2e.differing_pixels(initial, again)
        check(differing < 50, f"the new call window shows the initial texts ({differing} pixels differ)")

        session.allow("hide")
        check(session.wait_step("hidden")["reply"] == {"ok": None}, "desktop_overlay false is answered null")
        check(wait_until(lambda: session.map_state(reopened) == "IsUnMapped", 5),
              "the call window is hidden")
        session.allow("show")
        session.wait_step("shown")
        check(wait_until(lambda: session.map_state(reopened) == "IsViewable", 5),
              "and shown again, the same window")

        session.close_request(reopened)
        check(wait_until(lambda: not session.exists(reopened), 10), "the call window is closed again")
        session.allow("at-once")
        at_once = session.wait_step("at-once")
        check([at_once["opened"], at_once["pushed"]] == [{"ok": None}, {"ok": None}],
              "desktop_overlay then at once desktop_overlay_state are both answered null")
        fresh = session.wait_for_window(TITLE_PATTERN)
        # The state reached the window before its page had loaded; the page shows it all the same.
        shown = wait_until(lambda: e2e.differing_pixels(initial, session.stable_screenshot(fresh, shot("at-once")))
                           > 500, timeout=15, interval=0.3)
        check(shown, "the state pushed at once replaced the initial texts")
        differing = e2e.differing_pixels(shot("state-dark"), shot("at-once"))
        check(differing < 50, f"it shows that state as a state pushed later does ({differing} pixels differ)")
        session.allow("done")
        done = session.wait_report(lambda body: body.get("done") is True)
        check(done["events"] == [{"action": "mute"}], "no other page event arrived")
    print(f"screenshots in {shots}")
    return 0


if __name__ == "__main__":
    sys.exit(e2e.run_checks(main))
