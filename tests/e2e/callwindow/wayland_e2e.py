#!/usr/bin/python3
"""The call window on a Wayland session: the real test build on GNOME's compositor (mutter,
headless, with XWayland), its service page opening the call window, and clicks delivered by the
compositor itself (mutter's remote-desktop pointer), so a click lands on whichever window is on
top there, whether it is an X11 or a Wayland one.

    PYTHONPATH=tests/e2e tests/e2e/callwindow/wayland_e2e.py --build build

Each case runs the app on one desktop: on mutter, the engine as a native Wayland window (what
Chromium does on a Wayland session) and as an XWayland one (what it does where the session type is
not set), and the shortcuts bound through the real GlobalShortcuts portal (the desktop's side of it
played by the tests' backend) reaching the page; on sway (wlroots), whose XWayland window manager ignores keep-above, the call window as
an overlay layer surface, checked on the compositor's screenshots.
Exits 0 when every check held; prints one line per check.
"""

import argparse
import os
import re
import sys
import time

import e2e_support as e2e
from e2e_support import check, desktops, wait_until

HERE = os.path.dirname(os.path.realpath(__file__))
PAGE = os.path.join(HERE, "above", "index.html")
TITLE_PATTERN = "^" + re.escape("Palvony · Vocal") + "$"
# The call window's Raccrocher button, from its content's top-left corner, for the state pushed (as
# in callwindow_e2e.py); there, the main window is below it wherever mutter puts the main window.
HANG_UP = (208, 140)
# A point of the main window away from the call window, on a 1024 x 768 monitor.
ELSEWHERE = (700, 500)
# The colours of the main page and of the call window's default (dark) theme.
MAIN_PAGE = (58, 110, 165)
CALL_WINDOW = (18, 21, 27)
# Points just inside the call window's corners at 20, 40 and 360 x 340, and just outside them.
INSIDE = [(21, 41), (378, 41), (21, 378), (378, 378)]
OUTSIDE = [(18, 100), (100, 38), (382, 100), (100, 382)]


def frame_geometry(session, window):
    """The frame's top-left corner with the content's size, (x, y, width, height), and the
    content's top-left corner."""
    x, y, width, height = session.geometry(window)
    extents = session.x("xprop", "-id", str(window), "_NET_FRAME_EXTENTS", check=False)
    left, _, top, _ = (int(v) for v in re.findall(r"\d+", extents.split("=", 1)[1])) if "=" in extents else (0,) * 4
    return (x - left, y - top, width, height), (x, y)


def pointer_reports(session, after):
    return [r["body"]["mainPointer"] for r in session.records[after:]
            if r.get("type") == "report" and isinstance(r.get("body"), dict) and "mainPointer" in r["body"]]


def shortcut_reports(session, after):
    return [r["body"]["shortcut"] for r in session.records[after:]
            if r.get("type") == "report" and isinstance(r.get("body"), dict) and "shortcut" in r["body"]]


def shortcuts_through_the_portal(session, portal):
    """The page turns the shortcuts on; the desktop (the tests' portal backend behind the real
    frontend) binds them, and its key presses reach the page as shortcut events."""
    before = set(portal.sessions())
    session.allow("shortcuts")
    reply = session.wait_step("shortcuts")["reply"]
    check(reply.get("ok") is not None and reply["ok"].get("shortcuts") is True,
          f"desktop_configure turns the shortcuts on through the portal ({reply})")
    ours = sorted(set(portal.sessions()) - before)
    check(len(ours) == 1, f"the app holds one new shortcuts session with the desktop ({ours})")
    expected = [{"action": "ptt", "pressed": True}, {"action": "ptt", "pressed": False},
                {"action": "mute", "pressed": True}]
    seen = len(session.records)
    portal.press(ours[0], "ptt")
    portal.release(ours[0], "ptt")
    portal.press(ours[0], "mute")
    portal.release(ours[0], "mute")
    wait_until(lambda: (session.drain(0.2), len(shortcut_reports(session, seen)) >= len(expected))[1], 15)
    session.drain(1)
    check(shortcut_reports(session, seen) == expected,
          f"the desktop's presses reach the page: ptt down and up, mute down ({shortcut_reports(session, seen)})")


def stays_above(desktop, build, engine_on_x11, portal):
    where = "an XWayland" if engine_on_x11 else "a native Wayland"
    print(f"# the engine's main window as {where} window")
    env_file = desktop.write_env("engine-x11", XDG_SESSION_TYPE=None) if engine_on_x11 else desktop.env_file
    with e2e.DrivenSession(PAGE, "--desktop-env", env_file, build=build) as session:
        check(session.wait_step("ready", 90)["bridge"] is True, "the service page loaded, with the bridge")
        check(session.wait_step("opened")["reply"] == {"ok": None}, "desktop_overlay opens the call window")

        window = session.wait_for_window(TITLE_PATTERN)
        check(window in desktop.stacking(), f"the call window is an X11 window that mutter manages ({window:#x})")
        state = session.x("xprop", "-id", str(window), "_NET_WM_STATE")
        check("_NET_WM_STATE_ABOVE" in state, f"the call window is kept above others ({state.strip()})")
        frame, content = frame_geometry(session, window)
        check(frame == (20, 40, 360, 340), f"its frame is at 20, 40 and its content 360 x 340 ({frame})")

        engine = session.engine_windows()
        if engine_on_x11:
            check(len(engine) == 1, f"the main window is on XWayland ({engine})")
        else:
            check(engine == [], "the main window is not an X11 window: Chromium chose Wayland")

        session.allow("push")
        check(session.wait_step("pushed")["reply"] == {"ok": None}, "the page pushed the call's state")
        time.sleep(1)  # the call window draws the state

        # The user activates the main window: a click on it, away from the call window.
        # On a loaded machine mutter may take the first click of its virtual pointer before the
        # window under it is ready for input: up to three clicks, the first that arrives counts.
        seen = len(session.records)
        pressed = []
        for _ in range(3):
            desktop.pointer.click(*ELSEWHERE)
            pressed = wait_until(lambda: (session.drain(0.2), pointer_reports(session, seen))[1], 5)
            if pressed:
                break
        check(len(pressed) == 1, f"a click on the main window reached its page ({pressed})")
        if engine_on_x11:
            active = desktop.x("xprop", "-root", "_NET_ACTIVE_WINDOW")
            check(int(re.findall(r"0x[0-9a-f]+", active)[0], 16) == engine[0], "the main window is active")
            stacking = desktop.stacking()
            check(window in stacking and engine[0] in stacking
                  and stacking.index(window) > stacking.index(engine[0]),
                  f"the call window stays above the active main window ({[hex(w) for w in stacking]})")

        # On top, as the compositor sees it: a click where both windows are goes to the call window.
        seen = len(session.records)
        button = (content[0] + HANG_UP[0], content[1] + HANG_UP[1])
        desktop.pointer.click(*button)
        event = session.wait_report(lambda body: "event" in body, 15, "the call window's action")
        check(event["event"] == {"action": "hangup"}, f"a click at {button} went to the call window's Raccrocher")
        session.drain(1)
        check(pointer_reports(session, seen) == [], "and not to the main window below it")

        # Without the call window, the same point is the main window's: the click above could
        # have gone to it.
        session.allow("hide")
        check(session.wait_step("hidden")["reply"] == {"ok": None}, "desktop_overlay false hides the call window")
        check(wait_until(lambda: session.map_state(window) == "IsUnMapped", 10), "the call window is unmapped")
        seen = len(session.records)
        desktop.pointer.click(*button)
        pressed = wait_until(lambda: (session.drain(0.2), pointer_reports(session, seen))[1], 15)
        check(len(pressed) == 1, f"then a click at {button} reaches the main window ({pressed})")

        shortcuts_through_the_portal(session, portal)


def ordinary_without_xwayland(build):
    print("# mutter without XWayland: the call window an ordinary Wayland window")
    with desktops.mutter(xwayland=False) as desktop:
        with e2e.DrivenSession(PAGE, "--desktop-env", desktop.env_file, build=build) as session:
            check(session.wait_step("ready", 90)["bridge"] is True, "the service page loaded, with the bridge")
            check(session.wait_step("opened")["reply"] == {"ok": None}, "desktop_overlay opens the call window")
            session.allow("push")
            check(session.wait_step("pushed")["reply"] == {"ok": None}, "the app goes on answering the page")
            session.allow("hide")
            check(session.wait_step("hidden")["reply"] == {"ok": None}, "and hides the call window")
            check(session.ended is None, "the app is still running")


def colours(path, points):
    return [e2e.pixel(path, x, y) for x, y in points]


def drawn_above(desktop, path, expected):
    """Whether the compositor's picture shows the call window at its place (or, with `expected`
    MAIN_PAGE, only the main page there)."""
    desktop.screenshot(path)
    return colours(path, INSIDE) == [expected] * len(INSIDE) and colours(path, OUTSIDE) == [MAIN_PAGE] * len(OUTSIDE)


def layer_surface_on_wlroots(build, shots):
    print("# sway: the call window as an overlay layer surface")
    with desktops.sway() as desktop:
        supported = desktop.x("xprop", "-root", "_NET_SUPPORTED")
        check("_NET_WM_STATE_ABOVE" not in supported, "sway's XWayland window manager does not offer keep-above")
        with e2e.DrivenSession(PAGE, "--desktop-env", desktop.env_file, build=build) as session:
            check(session.wait_step("ready", 90)["bridge"] is True, "the service page loaded, with the bridge")
            check(session.wait_step("opened")["reply"] == {"ok": None}, "desktop_overlay opens the call window")
            shown = wait_until(lambda: drawn_above(desktop, os.path.join(shots, "sway-opened.png"), CALL_WINDOW), 20, 0.5)
            check(shown, "the compositor draws the call window at 20, 40, 360 x 340, over the main window")
            check(session.windows_named(TITLE_PATTERN, visible=False) == [], "it is no X11 window")

            # The user activates the main window.
            focused = desktop.sway("[title=\"^Palvony E2E\"] focus")
            check(focused == [{"success": True}], f"sway focused the main window ({focused})")
            time.sleep(1)
            check(drawn_above(desktop, os.path.join(shots, "sway-main-focused.png"), CALL_WINDOW),
                  "the call window is still drawn over it")

            session.allow("push")
            session.wait_step("pushed")
            session.allow("hide")
            check(session.wait_step("hidden")["reply"] == {"ok": None}, "desktop_overlay false hides the call window")
            hidden = wait_until(lambda: drawn_above(desktop, os.path.join(shots, "sway-hidden.png"), MAIN_PAGE), 10, 0.5)
            check(hidden, "then the main page is drawn there")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(HERE))), "build"))
    parser.add_argument("--screenshots", default=None)
    arguments = parser.parse_args()
    shots = arguments.screenshots or os.path.join(arguments.build, "e2e-screenshots", "callwindow-wayland")
    os.makedirs(shots, exist_ok=True)
    with desktops.mutter() as desktop, desktops.shortcuts_portal(desktop) as portal:
        for engine_on_x11 in (False, True):
            stays_above(desktop, arguments.build, engine_on_x11, portal)
    ordinary_without_xwayland(arguments.build)
    layer_surface_on_wlroots(arguments.build, shots)
    print(f"screenshots in {shots}")
    return 0


if __name__ == "__main__":
    sys.exit(e2e.run_checks(main))
