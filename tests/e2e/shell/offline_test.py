#!/usr/bin/python3
"""The service is down when the app starts: the main window shows the program's own offline page
(checked on a screenshot), never a blank one, and reaches the service page by itself once the
service answers again."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

import e2e_support as e2e

# The offline page's background (#12151b) and the service page's (online.css).
OFFLINE_BACKGROUND = "18,21,27"
ONLINE_BACKGROUND = "200,240,200"


def steady_screenshot(session, window, path, timeout=30):
    """A screenshot, kept at `path`, once two in a row show more than one colour and the same most
    common colour (the page's background; the offline page's countdown changes its text every
    second, so the pictures themselves need not be equal); (number of colours, most common colour)."""
    deadline = time.monotonic() + timeout
    previous = None
    with tempfile.TemporaryDirectory() as folder:
        shot = os.path.join(folder, "shot.png")
        while time.monotonic() < deadline:
            time.sleep(0.5)
            try:
                session.screenshot(window, shot)
                current = e2e.picture_stats(shot)
            except (AssertionError, subprocess.CalledProcessError):
                previous = None  # the window was not ready to be drawn; try again
                continue
            if current[0] > 1 and previous is not None and current[1] == previous[1]:
                shutil.copyfile(shot, path + ".part")
                os.replace(path + ".part", path)
                return current
            previous = current
    raise AssertionError("the main window never showed a steady picture")


def window_icon_colour(session, window):
    """The mean colour (r, g, b) of the opaque pixels of a window's first _NET_WM_ICON."""
    text = session.x("xprop", "-id", str(window), "-notype", "32c", "_NET_WM_ICON")
    values = [int(value) for value in text.split("=", 1)[1].replace("\n", "").split(",")]
    width, height = values[0], values[1]
    opaque = [pixel for pixel in values[2:2 + width * height] if (pixel >> 24) & 0xFF > 128]
    return tuple(sum((pixel >> shift) & 0xFF for pixel in opaque) // max(1, len(opaque)) for shift in (16, 8, 0))


def picture_colour(path):
    """The mean colour (r, g, b) of a picture's opaque pixels."""
    text = subprocess.run(["convert", path, "-alpha", "on", "-channel", "A", "-threshold", "50%", "+channel",
                           "-background", "none", "-flatten", "-resize", "1x1", "-format", "%[pixel:p{0,0}]", "info:"],
                          capture_output=True, text=True, check=True).stdout
    return tuple(round(float(part.rstrip("%")) * 2.55) for part in text[text.index("(") + 1:].split(",")[:3])


class OfflineTest(unittest.TestCase):
    def test_offline_page_then_back_to_the_service(self):
        artifacts = os.path.join(e2e.ARGS.build, "e2e-artifacts")
        os.makedirs(artifacts, exist_ok=True)
        # The service starts only once the offline page has been seen, however slow the machine.
        session = e2e.Session("online.html", "--service-on-signal", timeout=120)
        try:
            main = session.wait_for_engine_window(e2e.engine_title("Palvony"))
            colours, background = steady_screenshot(session, main, os.path.join(artifacts, "offline.png"))
            self.assertEqual(background, OFFLINE_BACKGROUND)
            self.assertGreater(colours, 2)
            # The app's own page carries the app's icon, which the window shows (not the engine's
            # globe, grey).
            icon = window_icon_colour(session, main)
            expected = picture_colour(os.path.join(e2e.REPO, "icons", "32x32.png"))
            self.assertTrue(all(abs(a - b) <= 12 for a, b in zip(icon, expected)), (icon, expected))

            session.start_service()
            back = session.report("online", timeout=90)
            self.assertEqual(back, {"online": True, "address": "https://localhost/", "marker": "object"})
            colours, background = steady_screenshot(session, main, os.path.join(artifacts, "online.png"))
            self.assertEqual(background, ONLINE_BACKGROUND)
            self.assertEqual(session.engine_windows(), [main])
        finally:
            session.close()


if __name__ == "__main__":
    e2e.main()
