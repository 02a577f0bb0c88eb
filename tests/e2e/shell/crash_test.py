#!/usr/bin/python3
"""The service page's renderer killed outright (as the kernel's out-of-memory killer does): the page
is loaded again with a working bridge and the app says so on its standard error; killed again soon
after, the window shows the offline page, whose retry then brings the service back, instead of
reloading in a loop. A sign-in pop-up whose renderer is killed closes, and the main page stays."""

import os
import signal
import tempfile
import time
import unittest

import e2e_support as e2e
from e2e_support.processes import renderers

# The program's own pages' origin, which the offline page's retry is sent from.
LOCAL_ORIGIN = "https://app.palvony.invalid/"
LOADED_AGAIN = "Palvony: the service's page crashed and is loaded again (main)"
SHOWN_OFFLINE = "Palvony: the service's page crashed again soon after; the offline page is shown (main)"
# Two crashes closer together than this are one fault (chromium_shell_crashes.cc).
CRASHES_TOGETHER = 30


class CrashTest(unittest.TestCase):
    def setUp(self):
        self.errors = tempfile.TemporaryFile(mode="w+")
        self.session = e2e.Session("crash.html", timeout=180, stderr=self.errors)
        self.app = self.session.session["appPid"]

    def tearDown(self):
        self.session.close()
        self.errors.close()

    def loads(self):
        return [r["body"] for r in self.session.records if r.get("type") == "report" and "loaded" in r["body"]]

    def wait_load(self, count, timeout=60):
        self.session.wait_for(lambda r: len(self.loads()) >= count, timeout, f"load {count} of the page")
        return self.loads()[count - 1]

    def only_renderer(self, besides=(), timeout=30):
        """The one renderer below the app that is not in `besides`, once there is just one (one
        that served a page before may take a moment to end)."""
        def others():
            return [pid for pid in renderers(self.app) if pid not in besides]
        found = e2e.wait_until(lambda: len(others()) == 1, timeout)
        self.assertTrue(found, f"renderers below the app: {renderers(self.app)}")
        return others()[0]

    def kill(self, pid):
        os.kill(pid, signal.SIGKILL)
        self.assertTrue(e2e.wait_until(lambda: pid not in renderers(self.app), 10), f"renderer {pid} still runs")

    def stderr_lines(self):
        self.errors.flush()
        self.errors.seek(0)
        return self.errors.read().splitlines()

    def test_crashed_page_loaded_again_then_offline(self):
        first = self.wait_load(1)
        self.assertTrue(first["answered"], first)

        killed = time.monotonic()
        self.kill(self.only_renderer())
        again = self.wait_load(2)
        # A new document, loaded by the shell itself (no referrer), whose bridge answers.
        self.assertNotEqual(again["token"], first["token"])
        self.assertEqual(again["referrer"], "")
        self.assertTrue(again["answered"], again)
        self.assertEqual(len(self.session.requests(path="/")), 2)

        self.kill(self.only_renderer())
        between = time.monotonic() - killed
        # The offline page, served from memory, retries by itself: the service page then comes
        # from it, which a reload would not.
        back = self.wait_load(3, timeout=90)
        self.assertEqual(back["referrer"], LOCAL_ORIGIN,
                         f"the kills were {between:.0f} s apart; {CRASHES_TOGETHER} s or more are two faults")
        self.assertTrue(back["answered"], back)

        lines = self.stderr_lines()
        self.assertEqual((lines.count(LOADED_AGAIN), lines.count(SHOWN_OFFLINE)), (1, 1),
                         [line for line in lines if "crash" in line])

    def test_crashed_pop_up_closes(self):
        page = self.wait_load(1)
        main_renderer = self.only_renderer()
        main = self.session.wait_for_engine_window(e2e.engine_title("Crash"))
        self.session.click(main, 170, 50)
        self.assertEqual(self.session.report("popupOpened"), {"popupOpened": True, "token": page["token"]})
        self.session.report("popup")
        popup = self.session.wait_for_engine_window(e2e.engine_title("Sign-in pop-up"))

        self.kill(self.only_renderer(besides=[main_renderer]))
        self.assertTrue(e2e.wait_until(lambda: not self.session.exists(popup), 30), "the pop-up's window stays")
        # The main page is the same document, answering, and the only window.
        self.assertEqual(self.session.report("popupClosed"),
                         {"popupClosed": True, "token": page["token"], "answered": True})
        self.assertEqual(len(self.loads()), 1)
        self.assertEqual(self.session.engine_windows(), [main])

if __name__ == "__main__":
    e2e.main()
