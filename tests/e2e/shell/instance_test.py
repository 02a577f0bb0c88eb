#!/usr/bin/python3
"""One instance: a second launch ends with status 0 and brings the first instance's main window
to the front, taking the focus from another application's window; a close request of the main
window (WM_DELETE_WINDOW, as a window manager sends it) ends the app with status 0."""

import subprocess
import time
import unittest

import e2e_support as e2e


class InstanceTest(unittest.TestCase):
    def test_second_launch_focuses_the_first_and_close_ends_the_app(self):
        session = e2e.Session("instance.html", "--until-exit")
        other = None
        try:
            self.assertEqual(session.report("loaded"), {"loaded": True, "marker": "object"})
            main = session.wait_for_engine_window(e2e.engine_title("Single instance"))

            # Another application's window takes the focus.
            other = subprocess.Popen(["xmessage", "-title", "Another application", "-geometry", "300x100+700+600",
                                      "another application"], env=session.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            other_window = session.wait_for_window("^Another application$")
            session.x("xdotool", "windowfocus", "--sync", str(other_window))
            self.assertEqual(session.focused_window(), other_window)

            second = subprocess.run([session.session["app"]], env=session.env, stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=30)
            self.assertEqual(second.returncode, 0, second.stderr.decode(errors="replace"))

            deadline = time.monotonic() + 10
            while session.focused_window() != main and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertEqual(session.focused_window(), main)
            # Chromium marks its window active only when a window manager says so, so without one
            # (Xvfb here) the page's own focus event never fires; the X focus is what the user sees.
            self.assertEqual(session.engine_windows(), [main])
            self.assertEqual(len(session.requests(path="/")), 1)

            session.close_request(main)
            self.assertEqual(session.wait_for(lambda r: r.get("type") == "app-exit", 20, "the app's exit"),
                             {"type": "app-exit", "status": 0})
            self.assertEqual(session.finish(), 0)
        finally:
            if other is not None:
                other.terminate()
                other.wait(timeout=10)
            session.close()


if __name__ == "__main__":
    e2e.main()
