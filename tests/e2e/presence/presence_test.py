#!/usr/bin/python3
"""The real app pairs the presence bridge from the service page: the test service receives the
fetch and the first report with the right headers, the report names the catalog game that the
test runs, and unpairing sends one clearing report."""

import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import e2e_support as e2e

# Routes hold tokens and leases: memory-backed /dev/shm keeps them off the disk.
CREDENTIALS_FOLDER = "/dev/shm" if os.path.isdir("/dev/shm") else None

HERE = os.path.dirname(os.path.realpath(__file__))
TOKEN = "pvpres_" + "E2eTestToken_0123456789abcdef"
ENDPOINT = "/api/v1/presence/bridge"
CLEARING = {"activity": None, "detected": []}


def masked(value):
    """How the test service logs an Authorization header."""
    return "Bearer *** sha256:" + hashlib.sha256(value.encode()).hexdigest()[:16]


def process_start(pid):
    """A process's start in Unix seconds, read as /proc documents it (boot time + field 22)."""
    with open("/proc/stat", encoding="ascii") as handle:
        boot = next(int(line.split()[1]) for line in handle if line.startswith("btime "))
    with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as handle:
        fields = handle.read().rsplit(")", 1)[1].split()
    return boot + int(fields[22 - 3]) // os.sysconf("SC_CLK_TCK")


def routes(unpair):
    return [
        {"method": "GET", "path": ENDPOINT, "status": 200,
         "body": {"enabled": {"eldenring": True, "roblox": False, "spotify": True}}},
        {"method": "PUT", "path": ENDPOINT, "status": 200, "body": {}},
        {"method": "GET", "path": "/api/e2e/step", "status": 200, "body": {"unpair": unpair}},
    ]


def write_routes(path, unpair):
    with open(path + ".next", "w", encoding="utf-8") as handle:
        json.dump(routes(unpair), handle)
    os.replace(path + ".next", path)


class PresenceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(dir=CREDENTIALS_FOLDER, prefix="palvony-e2e-presence-")
        cls.routes = os.path.join(cls.folder, "routes.json")
        write_routes(cls.routes, False)
        # A harmless program under a catalog name, with a Windows-style argv[0] as Proton gives;
        # no other test of the project runs this name.
        game = os.path.join(cls.folder, "EldenRing.exe")
        shutil.copy("/bin/sleep", game)
        cls.game = subprocess.Popen(["Z:\\Games\\ELDEN RING\\Game\\EldenRing.exe", "120"], executable=game)
        cls.game_start = process_start(cls.game.pid)
        cls.session = e2e.Session(os.path.join(HERE, "pages", "presence.html"), routes=cls.routes)
        try:
            cls.paired = cls.session.report("paired", timeout=60)
            cls.first_report = cls.session.wait_for(
                lambda r: r.get("type") == "request" and r.get("method") == "PUT" and r.get("path") == ENDPOINT,
                30, "the first presence report")
            write_routes(cls.routes, True)
            cls.unpaired = cls.session.report("unpaired", timeout=30)
            cls.clearing = cls.session.wait_for(
                lambda r: r.get("type") == "request" and r.get("method") == "PUT" and r.get("body") == CLEARING,
                30, "the clearing report")
            cls.session.drain(1.0)
        finally:
            cls.session.close()
            cls.game.kill()
            cls.game.wait()
            shutil.rmtree(cls.folder, ignore_errors=True)

    def test_page_pairs(self):
        self.assertEqual(self.paired["configured"]["resolved"]["presence"], True)
        self.assertEqual(self.paired["badToken"], {"rejected": "Jeton Presence invalide"})
        self.assertEqual(self.paired["paired"], {"resolved": None})
        self.assertEqual(self.unpaired["unpaired"], {"resolved": None})

    def test_scan_never_reports_catalog_activity(self):
        self.assertEqual(self.paired["scan"], {"resolved": {
            "detected": [], "activity": None, "vr": False, "steamvr": False, "virtualDesktop": False, "alvr": False}})

    def test_first_report_has_the_right_headers_and_game(self):
        fetches = [r for r in self.session.requests(path=ENDPOINT) if r["method"] == "GET"]
        self.assertGreaterEqual(len(fetches), 1)
        for request in (fetches[0], self.first_report):
            self.assertEqual(request["headers"].get("Authorization"), masked("Bearer " + TOKEN))
            self.assertEqual(request["headers"].get("User-Agent"), "PalvonyPresence/1.3.0")
        self.assertNotIn("body", fetches[0])
        self.assertEqual(self.first_report["headers"].get("Content-Type"), "application/json")
        body = self.first_report["body"]
        self.assertEqual(list(body), ["activity", "detected"])
        self.assertEqual(body["detected"], ["eldenring"])
        self.assertEqual(list(body["activity"]), ["app", "start"])
        self.assertEqual(body["activity"]["app"], "eldenring")
        # Whole seconds, in milliseconds: the smallest start of every process of that name, so
        # ours unless another run of this test is going on at the same time.
        start = body["activity"]["start"]
        self.assertEqual(start % 1000, 0)
        self.assertLessEqual(start, self.game_start * 1000)
        self.assertGreater(start, (self.game_start - 600) * 1000)

    def test_unpairing_sends_one_clearing_report(self):
        puts = [r for r in self.session.requests(path=ENDPOINT) if r["method"] == "PUT"]
        self.assertEqual(sum(1 for r in puts if r.get("body") == CLEARING), 1)
        self.assertEqual(puts[-1].get("body"), CLEARING)
        self.assertEqual(self.clearing["headers"].get("Authorization"), masked("Bearer " + TOKEN))


if __name__ == "__main__":
    e2e.main()
