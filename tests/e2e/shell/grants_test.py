#!/usr/bin/python3
"""Device rights follow the origin. On the service's page, real clicks: device choosers (Serial,
USB, HID) and the file-system API's pickers are refused at once, with no dialog; the camera is
asked for through the engine's own prompt, which the user answers; the microphone is granted; a
refused pop-up's window.open answers null and reaches nobody. A frame of another origin that the
page hands its rights to is refused the camera and the screen at once."""

import os
import shutil
import tempfile
import time
import unittest

import e2e_support as e2e

TITLE = "Device rights"


class GrantsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="palvony-e2e-grants-")
        cls.session = e2e.Session("grants.html", "--extra-port", "8443", timeout=200)
        cls.session.report("ready", timeout=60)
        cls.session.wait_for(lambda r: r.get("type") == "report" and r["body"].get("frame", {}).get("ready"), 30,
                             "the frame of another origin")
        cls.main = cls.session.wait_for_engine_window(e2e.engine_title(TITLE))

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def click_control(self, top):
        self.session.click(self.main, 170, top + 30)

    def other_windows(self):
        # Any visible window with a name: a dialog, a chooser, another engine window.
        return [w for w in self.session.windows_named(".") if w != self.main]

    def test_1_choosers_and_pickers_are_refused_without_a_dialog(self):
        self.click_control(20)
        self.assertEqual(self.session.report("choosers", timeout=15)["choosers"],
                         {"serial": "NotFoundError", "usb": "NotFoundError", "hid": "resolved",
                          "openFile": "NotAllowedError", "directory": "NotAllowedError",
                          "saveFile": "NotAllowedError"})
        self.assertEqual(self.other_windows(), [])

    def test_2_a_frame_of_another_origin_gets_neither_camera_nor_screen(self):
        self.session.click(self.main, 570, 70)
        found = self.session.wait_for(lambda r: r.get("type") == "report" and "camera" in r["body"].get("frame", {}),
                                      15, "the frame's answers")["body"]["frame"]
        self.assertEqual(found, {"origin": "https://127.0.0.1", "camera": "NotAllowedError",
                                 "screen": "NotAllowedError"})
        self.assertEqual(self.other_windows(), [])

    def test_3_the_camera_is_the_users_answer(self):
        before = self.session.stable_screenshot(self.main, os.path.join(self.folder, "camera-before.png"))
        self.click_control(100)
        self.assertEqual(self.session.report("cameraAfterASecond", timeout=15)["cameraAfterASecond"], "pending")
        prompt = self.session.stable_screenshot(self.main, os.path.join(self.folder, "camera-prompt.png"))
        self.assertGreater(e2e.differing_pixels(before, prompt), 1000, "no prompt was drawn")
        # The user dismisses it.
        self.session.x("xdotool", "key", "Escape")
        self.assertEqual(self.session.report("cameraAnswered", timeout=15)["cameraAnswered"], "NotAllowedError")

    def test_4_the_microphone_is_granted(self):
        self.click_control(180)
        self.assertEqual(self.session.report("microphone", timeout=15)["microphone"], "resolved")

    def test_5_a_refused_pop_up_is_null(self):
        self.click_control(260)
        self.assertEqual(self.session.report("popups", timeout=15)["popups"],
                         {"https://localhost:8443/signin.html": None, "http://localhost/signin.html": None,
                          "https://example.invalid/": None})
        time.sleep(1)
        self.assertEqual(self.session.requests(port=8443), [])
        self.assertEqual(self.other_windows(), [])

    def test_6_the_engine_writes_nothing_in_the_users_folders(self):
        # The user's own browser's folder (~/.config/chromium) in particular: the engine's crash
        # reports stay in its profile.
        config = self.session.env["XDG_CONFIG_HOME"]
        self.assertEqual([name for name in os.listdir(config) if name != "app.palvony.desktop"], [])


if __name__ == "__main__":
    e2e.main()
