#!/usr/bin/python3
"""An engine lock left in the app's data by an engine of another host (a renamed machine, a shared
home, a restored backup) does not stop the engine at its "profile in use on another computer"
question: the service page loads and its bridge answers."""

import os
import shutil
import socket
import tempfile
import unittest

import e2e_support as e2e

# The engine's lock, socket and cookie, as an engine on the other host leaves them.
STALE = {"SingletonLock": "otherhost-12345",
         "SingletonSocket": "/tmp/org.chromium.Chromium.otherhost/SingletonSocket",
         "SingletonCookie": "8177520164957131373"}


class StaleLockTest(unittest.TestCase):
    def test_service_page_loads_past_a_stale_lock(self):
        data = tempfile.mkdtemp(prefix="palvony-e2e-data-")
        try:
            profile = os.path.join(data, "app.palvony.desktop", "engine")
            os.makedirs(profile, mode=0o700)
            for name, target in STALE.items():
                os.symlink(target, os.path.join(profile, name))
            with e2e.Session("stale_lock.html", "--data", data) as session:
                shown = session.report("shown", timeout=60)
                self.assertEqual(shown["info"]["resolved"]["protocol"], 1, shown)
                # The running engine's own lock now stands in the other's place.
                lock = os.readlink(os.path.join(profile, "SingletonLock"))
                self.assertTrue(lock.startswith(socket.gethostname() + "-"), lock)
        finally:
            shutil.rmtree(data, ignore_errors=True)


if __name__ == "__main__":
    e2e.main()
