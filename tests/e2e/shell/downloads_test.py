#!/usr/bin/python3
"""Downloads are the user's own: one that no gesture started (a script's click at load, a synthetic
click later) is refused and writes nothing, not even the engine's ~/Downloads; one the user clicks
asks where to save it and writes only there. An upload through <input type=file> still goes
through the desktop's file dialog. Real clicks and keys (xdotool) on the real windows."""

import os
import shutil
import tempfile
import time
import unittest

import e2e_support as e2e

CONTENT = "the attachment's contents\n"


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(root, name), folder)
                  for root, _, names in os.walk(folder) for name in names)


class DownloadsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="palvony-e2e-downloads-")
        cls.home = os.path.join(cls.folder, "home")
        cls.chosen = os.path.join(cls.folder, "chosen")
        os.makedirs(cls.home)
        os.makedirs(cls.chosen)
        routes = os.path.join(cls.folder, "routes.json")
        with open(routes, "w", encoding="utf-8") as handle:
            handle.write('[{"method": "GET", "path": "/files/*", "status": 200, "headers": {"Content-Type": '
                         '"application/octet-stream"}, "raw": "the attachment\'s contents\\n"},'
                         ' {"method": "POST", "path": "/uploaded", "status": 204, "raw": ""}]')
        cls.session = e2e.Session("downloads.html", "--app-env", f"HOME={cls.home}", routes=routes, timeout=200)
        cls.session.report("ready", timeout=60)
        cls.main = cls.session.wait_for_engine_window(e2e.engine_title("Downloads and uploads"))

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def answer_dialog(self, pattern, keys, path):
        """Types `path` into the desktop's file dialog (after `keys`), then clicks its default
        button, at the dialog's bottom right."""
        window = self.session.wait_for_window(pattern, timeout=20)
        self.session.x("xdotool", "windowfocus", "--sync", str(window))
        time.sleep(0.5)
        self.session.x("xdotool", "key", *keys)
        self.session.x("xdotool", "type", "--delay", "20", path)
        time.sleep(0.5)
        _, _, width, height = self.session.geometry(window)
        self.session.click(window, width - 30, height - 12)

    def test_1_downloads_no_gesture_started_write_nothing(self):
        time.sleep(2)
        self.assertEqual(self.session.requests(path="/files/silent.txt"), [])
        self.assertFalse(os.path.exists(os.path.join(self.home, "Downloads")))
        self.assertEqual([f for f in files_under(self.home) if "silent" in f], [])
        self.assertEqual(self.session.windows_named("Save|Enregistrer"), [])

    def test_2_a_clicked_download_asks_where_and_writes_only_there(self):
        self.session.click(self.main, 170, 50)
        target = os.path.join(self.chosen, "saved-report.txt")
        self.answer_dialog("^Save File$", ["ctrl+a"], target)
        self.assertTrue(e2e.wait_until(lambda: os.path.exists(target) and open(target).read() == CONTENT, 20),
                        files_under(self.folder))
        self.assertEqual(files_under(self.chosen), ["saved-report.txt"])
        self.assertFalse(os.path.exists(os.path.join(self.home, "Downloads")))

    def test_3_an_upload_goes_through_the_file_dialog(self):
        source = os.path.join(self.folder, "to-upload.txt")
        with open(source, "w", encoding="utf-8") as handle:
            handle.write("uploaded through the dialog")
        self.session.click(self.main, 170, 130)
        self.answer_dialog("^(Open File|File Upload|Open)$", ["ctrl+l"], source)
        self.assertEqual(self.session.report("uploaded"),
                         {"uploaded": "to-upload.txt", "text": "uploaded through the dialog"})


if __name__ == "__main__":
    e2e.main()
