#!/usr/bin/python3
"""The main window on screens smaller and larger than the size it asks for: on a 1024 x 768 screen
it opens within the screen's work area (every edge, and so its title bar's buttons, in reach);
on a larger one it keeps its own 1200 x 800."""

import unittest

import e2e_support as e2e


def main_window_geometry(screen):
    with e2e.Session("screen.html", "--screen", screen) as session:
        session.report("loaded", timeout=60)
        main = session.wait_for_engine_window(e2e.engine_title("Small screen"))
        # Without a window manager there is no panel: the work area is the whole screen.
        return session.geometry(main)


class SmallScreenTest(unittest.TestCase):
    def test_on_a_small_screen_the_window_fits_the_work_area(self):
        x, y, width, height = main_window_geometry("1024x768x24")
        self.assertTrue(x >= 0 and y >= 0 and x + width <= 1024 and y + height <= 768, (x, y, width, height))
        # Made as large as the screen allows (the engine keeps a window that would cover the whole
        # screen a pixel short of it), not some other size.
        self.assertGreaterEqual(width, 1014, (x, y, width, height))
        self.assertGreaterEqual(height, 758, (x, y, width, height))

    def test_on_a_larger_screen_it_keeps_its_size(self):
        self.assertEqual(main_window_geometry("1280x1024x24")[2:], (1200, 800))


if __name__ == "__main__":
    e2e.main()
