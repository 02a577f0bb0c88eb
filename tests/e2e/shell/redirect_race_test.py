#!/usr/bin/python3
"""The real app while its top frame is redirected to another origin: desktop_presence and
desktop_relay_start called in a loop during each redirect send nothing to that origin. The second
origin (https://localhost:8443, same files and routes) records every request it gets: none may be
a presence or relay request."""

import json
import os
import shutil
import tempfile
import unittest

import e2e_support as e2e

PRESENCE = "/api/v1/presence/bridge"
RESERVED = "Commande réservée à l’application Palvony."
MISMATCH = "The calling page is not the page this window shows."
NOT_CONFIGURED = "Relais non configuré"


def routes():
    return [
        {"method": "GET", "path": "/bounce/*", "status": 302,
         "headers": {"Location": "https://localhost:8443/landing.html"}, "raw": ""},
        {"method": "GET", "path": PRESENCE, "status": 200, "body": {"enabled": {}}},
        {"method": "PUT", "path": PRESENCE, "status": 200, "body": {}},
        # No relay is configured on either origin: the start fails after the key's request.
        {"method": "GET", "path": "/api/relay/public-key", "status": 404, "body": None},
    ]


class RedirectRaceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="palvony-e2e-race-")
        routes_path = os.path.join(cls.folder, "routes.json")
        with open(routes_path, "w", encoding="utf-8") as handle:
            json.dump(routes(), handle)
        cls.session = e2e.Session("redirect_race.html", "--extra-port", "8443", routes=routes_path, timeout=120)
        try:
            cls.found = cls.session.report("done", timeout=110)
            cls.status = cls.session.finish()
        finally:
            cls.session.close()
            shutil.rmtree(cls.folder, ignore_errors=True)

    def test_the_page_stayed_and_its_calls_were_answered(self):
        self.assertEqual(self.found["configured"], True)
        self.assertEqual(self.found["stillHere"], "/")
        self.assertEqual(self.found["stopped"], {"resolved": None})
        self.assertGreater(self.found["calls"], 100)
        self.assertEqual(len(self.session.requests(path="/bounce/0", port=443)), 1)
        answers = {}
        for key, _ in self.found["outcomes"]:
            kind, text = key.split(" ", 1)
            answers.setdefault(kind, set()).add(json.loads(text).get("resolved", json.loads(text).get("rejected")))
        # Each call succeeds, or is refused by the shell (the page is no longer the window's) or by
        # the gate; a relay start finds no relay service on the admitted origin.
        self.assertIn(None, answers["presence"])
        self.assertLessEqual(answers["presence"], {None, RESERVED, MISMATCH})
        self.assertLessEqual(answers["relay"], {NOT_CONFIGURED, RESERVED, MISMATCH})
        self.assertTrue(self.session.requests(path=PRESENCE, port=443))
        self.assertTrue(self.session.requests(path="/api/relay/public-key", port=443))

    def test_the_other_origin_gets_no_presence_or_relay_request(self):
        other = [(r["method"], r["path"]) for r in self.session.requests(port=8443)]
        self.assertEqual([request for request in other
                          if request[1] == PRESENCE or request[1].startswith("/api/relay/")], [])
        self.assertEqual(self.status, 0)


if __name__ == "__main__":
    e2e.main()
