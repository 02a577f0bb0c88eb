#!/usr/bin/python3
"""Sign-in pop-ups and links from the main window, driven by real clicks: an allowed pop-up opens a
520 x 720 engine window with a working opener, refused ones open nothing, and links or navigations
to refused addresses leave the page where it is. (The engine's windows are titled by their page:
the sign-in window shows the sign-in page's title, not one of the app's.)"""

import time
import unittest

import e2e_support as e2e

SIGN_IN_TITLE = "Sign-in pop-up"
NOT_ALLOWED = "This window may not use this command here."
ORIGIN_MISMATCH = "The calling page is not the page this window shows."


class PopupsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = e2e.Session("popups.html", "--extra-port", "8443")

    @classmethod
    def tearDownClass(cls):
        cls.session.close()

    def setUp(self):
        self.ready = self.session.report("ready", timeout=60)
        self.token = self.ready["token"]
        self.main = self.session.wait_for_engine_window(e2e.engine_title("Pop-ups and links"))

    def click_control(self, top):
        # Every control is 300 x 60 at left 20; click its middle.
        self.session.click(self.main, 170, top + 30)

    def sign_in_windows(self):
        return self.session.engine_windows(e2e.engine_title(SIGN_IN_TITLE))

    def test_1_page_started_navigations_leave_the_page(self):
        self.assertEqual(self.ready["stayed"],
                         ["linkToPort", "linkToHttp", "assignToAddress", "assignToLocal", "formToOtherHost"])
        self.assertEqual(self.ready["address"], "https://localhost/")
        self.assertEqual(len(self.session.requests(path="/")), 1)

    def test_2_allowed_pop_up_opens_a_sign_in_window(self):
        self.click_control(20)
        self.assertEqual(self.session.report("allowedOpened"), {"allowedOpened": True, "token": self.token})
        popup = self.session.report("popup")
        self.assertEqual({key: popup[key] for key in ("innerWidth", "innerHeight", "screenX", "screenY", "hasOpener")},
                         {"innerWidth": 520, "innerHeight": 720, "screenX": 700, "screenY": 50, "hasOpener": True})
        # A sign-in window may call nothing, even on the service's own origin.
        if popup["bridgeType"] == "object":
            self.assertIn(popup["info"], ({"rejected": NOT_ALLOWED}, {"rejected": ORIGIN_MISMATCH}))
        message = self.session.report("openerMessage")
        self.assertEqual(message, {"openerMessage": "hello from the pop-up", "fromPopup": True, "token": self.token})

        window = self.session.wait_for_engine_window(e2e.engine_title(SIGN_IN_TITLE))
        self.assertEqual(self.session.geometry(window), (700, 50, 520, 720))
        self.assertEqual(len(self.sign_in_windows()), 1)

    def test_3_refused_pop_ups_open_nothing(self):
        before = len(self.sign_in_windows())
        # One pop-up per click: three refused, then an allowed one.
        for _ in range(4):
            self.click_control(100)
            time.sleep(0.3)
        found = self.session.report("refusedOpened")
        self.assertEqual(found["refusedOpened"], {"https://localhost:8443/signin.html": False,
                                                  "http://localhost/signin.html": False,
                                                  "https://127.0.0.1/signin.html": False})
        self.session.drain(2)
        self.assertEqual(self.session.requests(path="/signin.html", port=8443), [])
        hosts = [r["headers"].get("Host") for r in self.session.requests(path="/signin.html")]
        self.assertNotIn("127.0.0.1", hosts)
        # The same click then opened an allowed pop-up: the refusals were not for want of a gesture.
        self.assertTrue(found["allowedAfterRefused"])
        self.assertEqual(len(self.sign_in_windows()), before + 1)

    def test_4_links_to_refused_places_leave_the_page(self):
        before = len(self.sign_in_windows())
        self.click_control(180)
        self.assertEqual(self.session.report("stayedAfterClick"),
                         {"stayedAfterClick": "link-refused", "address": "https://localhost/", "token": self.token})
        self.click_control(260)
        stayed = self.session.wait_for(
            lambda r: r.get("type") == "report" and r["body"].get("stayedAfterClick") == "link-blank", 30,
            "the page after the new-window link")["body"]
        self.assertEqual(stayed, {"stayedAfterClick": "link-blank", "address": "https://localhost/", "token": self.token})
        time.sleep(1)
        self.assertEqual(len(self.sign_in_windows()), before)
        self.assertEqual(self.session.requests(path="/blank-target.html"), [])
        self.assertEqual(len(self.session.requests(path="/")), 1)

    def test_5_refused_hosts_are_never_asked(self):
        # Refused means cancelled before the request leaves, not only before the answer shows:
        # the refused host (another port here) never hears of the page's attempts.
        self.session.drain(1)
        self.assertEqual([(r["port"], r["path"]) for r in self.session.requests(port=8443)], [])
        self.assertEqual([r["headers"].get("Host") for r in self.session.requests() if r["headers"].get("Host") != "localhost"], [])


if __name__ == "__main__":
    e2e.main()
