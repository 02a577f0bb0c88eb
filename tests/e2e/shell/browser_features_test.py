#!/usr/bin/python3
"""The main window is an app, not a browser: the browser's keys for DevTools, saving and printing
do nothing; the context menu is there only where the user edits, and its "Inspect" opens no
DevTools; a link clicked with Ctrl, Shift or the middle button opens nothing and nothing of its
refused address is fetched; a sign-in form's password is neither offered to be saved nor saved.
Real keys and clicks (xdotool) on the real window; screenshots compared with the page before."""

import os
import shutil
import sqlite3
import tempfile
import time
import unittest

import e2e_support as e2e

TITLE = "Browser features"
# The page's background (#2a7f62).
BACKGROUND = "42,127,98"
# Every other window the engine or a toolkit would open: DevTools, a save or print dialog.
OTHER_WINDOW = "DevTools|Save|Print|Enregistrer|Imprimer|Open"


class BrowserFeaturesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="palvony-e2e-browser-")
        routes = os.path.join(cls.folder, "routes.json")
        with open(routes, "w", encoding="utf-8") as handle:
            handle.write('[{"method": "POST", "path": "/signed-in", "status": 200, "headers": '
                         '{"Content-Type": "text/html"}, "raw": "<!DOCTYPE html><title>Signed in</title>'
                         '<body style=\\"background:#2a7f62\\">"}]')
        cls.session = e2e.Session("browser.html", "--extra-port", "8443", routes=routes, timeout=200)
        cls.ready = cls.session.report("ready", timeout=60)
        cls.main = cls.session.wait_for_engine_window(e2e.engine_title(TITLE))

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def shot(self, name):
        return self.session.stable_screenshot(self.main, os.path.join(self.folder, name + ".png"))

    def other_windows(self):
        return [w for w in self.session.windows_named(OTHER_WINDOW)] + \
            [w for w in self.session.engine_windows() if w != self.main]

    def assert_unchanged(self, before, name, what):
        after = self.shot(name)
        self.assertLess(e2e.differing_pixels(before, after), 50, f"{what} drew something ({after})")
        self.assertEqual(self.other_windows(), [], f"{what} opened a window")

    def focus_page(self):
        # A click on the page's background gives it the keyboard.
        self.session.click(self.main, 900, 600)
        time.sleep(0.3)

    def test_1_browser_keys_do_nothing(self):
        self.focus_page()
        before = self.shot("keys-before")
        for key in ("F12", "ctrl+shift+i", "ctrl+shift+j", "ctrl+shift+c", "ctrl+s", "ctrl+p"):
            with self.subTest(key=key):
                mark = len(self.session.records)
                self.session.x("xdotool", "key", key)
                # The page saw the key (so it reached the window) ...
                name = key.split("+")[-1]
                self.session.wait_for(lambda r: r.get("type") == "report" and r["body"].get("key") in
                                      (name, name.upper()) and r in self.session.records[mark:], 10, key)
                time.sleep(1.5)
                # ... and nothing else happened.
                self.assert_unchanged(before, "keys-" + key, key)

    def hover(self, x, y):
        self.session.x("xdotool", "mousemove", "--window", str(self.main), str(x), str(y))
        time.sleep(0.5)

    def test_2_context_menu_only_where_the_user_edits(self):
        for name, (x, y) in {"page": (900, 600), "link": (170, 130)}.items():
            with self.subTest(place=name):
                # Compared with the page under the same pointer (over a link, the engine shows
                # its address at the bottom).
                self.hover(x, y)
                before = self.shot("menu-before-" + name)
                self.session.x("xdotool", "click", "3")
                time.sleep(1)
                self.assert_unchanged(before, "menu-" + name, "a right click on the " + name)
        # In the text field the menu is there, with its editing actions ...
        self.hover(170, 50)
        self.session.x("xdotool", "click", "3")
        time.sleep(1)
        menu = self.shot("menu-field")
        self.assertGreater(e2e.differing_pixels(before, menu), 1000, "no menu in the text field")
        # ... and its last item, "Inspect", opens no DevTools.
        self.session.x("xdotool", "key", "Up", "Return")
        time.sleep(2)
        self.assertEqual(self.other_windows(), [], "Inspect opened a window")

    def test_3_links_that_would_open_elsewhere_open_nothing(self):
        x, y = 170, 130
        self.focus_page()
        self.hover(x, y)
        gestures = {"ctrl": ["keydown", "ctrl", "click", "1", "keyup", "ctrl"],
                    "shift": ["keydown", "shift", "click", "1", "keyup", "shift"],
                    "middle": ["click", "2"]}
        for name, actions in gestures.items():
            with self.subTest(gesture=name):
                # Each against the page just before it (a click may leave the link focused).
                before = self.shot("link-before-" + name)
                mark = len(self.session.records)
                self.session.x("xdotool", *actions)
                seen = self.session.wait_for(
                    lambda r: r.get("type") == "report" and r["body"].get("link") and
                    r in self.session.records[mark:], 10, "the page's click")["body"]
                self.assertEqual(seen["address"], "https://localhost/")
                time.sleep(1.5)
                self.assert_unchanged(before, "link-" + name, name + " click")
        self.session.drain(2)
        self.assertEqual([(r["port"], r["path"]) for r in self.session.requests(port=8443)], [])

    def test_4_a_password_is_neither_offered_nor_saved(self):
        self.session.click(self.main, 170, 210)
        self.session.x("xdotool", "type", "alice")
        self.session.click(self.main, 170, 290)
        self.session.x("xdotool", "type", "correct horse battery")
        self.session.x("xdotool", "key", "Return")
        self.session.wait_for(lambda r: r.get("type") == "request" and r["path"] == "/signed-in", 20, "the sign-in")
        window = self.session.wait_for_engine_window(e2e.engine_title("Signed in"))
        time.sleep(3)
        # The signed-in page is one colour: a "Save password?" bubble would draw over it.
        colours, common = e2e.picture_stats(self.session.stable_screenshot(window, os.path.join(self.folder, "signed-in.png")))
        self.assertEqual((colours, common), (1, BACKGROUND))
        self.assertEqual(self.other_windows(), [])
        logins = os.path.join(self.session.env["XDG_DATA_HOME"], "app.palvony.desktop", "engine", "Default", "Login Data")
        if os.path.exists(logins):
            # A copy: the engine keeps its database locked.
            copy = os.path.join(self.folder, "Login Data")
            shutil.copyfile(logins, copy)
            with sqlite3.connect(copy) as database:
                self.assertEqual(database.execute("select count(*) from logins").fetchone()[0], 0)


if __name__ == "__main__":
    e2e.main()
