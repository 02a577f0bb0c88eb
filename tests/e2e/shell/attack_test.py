#!/usr/bin/python3
"""The real app against a hostile service page: frames (blank, srcdoc, same-origin, javascript:)
keep neither the engine's binding nor the bridge, and no call reaches the shell from one; top
navigations to about:blank, data:, about:srcdoc, blob: and another program's scheme leave the page
in place and answering, with no question to the user; so do redirects to about:blank and data:
(from a script and from a link), still 10 s later; a redirect to a refused host
(https://localhost:8443) never reaches that host."""

import json
import os
import shutil
import tempfile
import unittest

import e2e_support as e2e

STEPS = ["blank", "data", "srcdoc", "blob", "external", "redirect", "bounce"]
# Redirects out of the web, which no request follows.
BOUNCES = {"/bounce-blank": "about:blank", "/bounce-data": "data:text/html,x"}


class AttackTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="palvony-e2e-attack-")
        routes = os.path.join(cls.folder, "routes.json")
        with open(routes, "w", encoding="utf-8") as handle:
            json.dump([{"method": "GET", "path": "/bounce/*", "status": 302,
                        "headers": {"Location": "https://localhost:8443/landing.html"}, "raw": ""}]
                      + [{"method": "GET", "path": path, "status": 302, "headers": {"Location": location}, "raw": ""}
                         for path, location in BOUNCES.items()], handle)
        cls.session = e2e.Session("attack.html", "--extra-port", "8443", routes=routes, timeout=120)
        try:
            cls.session.report("done", timeout=110)
            cls.session.drain(1)
        finally:
            cls.session.close()
            shutil.rmtree(cls.folder, ignore_errors=True)
        cls.reports = [r["body"] for r in cls.session.records if r.get("type") == "report"]

    def test_frames_keep_no_binding_and_reach_no_command(self):
        found = next(body for body in self.reports if "frames" in body)
        self.assertEqual(found["frames"], {name: {"binding": "none", "bridge": "undefined"}
                                           for name in ("blank", "srcdoc", "same", "javascript")})
        self.assertEqual(found["stolen"], 0)
        self.assertNotEqual(found["preferences"]["resolved"]["ptt"], "F9")
        started = [body for body in self.reports if "started" in body]
        self.assertTrue(started and all(body["bindingLeft"] == "undefined" and body["bridge"] == "object"
                                        for body in started), started)

    def test_top_navigations_without_a_request_leave_the_page(self):
        stayed = {body["stayed"]: body for body in self.reports if "stayed" in body}
        self.assertEqual(sorted(stayed), sorted(STEPS))
        for step, body in stayed.items():
            with self.subTest(step=step):
                self.assertEqual(body["address"], f"https://localhost/attack.html?step={step}")
                self.assertTrue(body["answers"])
        self.assertEqual([body for body in self.reports if "wiped" in body], [])

    def test_redirects_out_of_the_web_were_answered(self):
        # Each was asked twice, once by a script and once by a link, and its redirect came back.
        self.assertEqual({path: len(self.session.requests(path=path)) for path in BOUNCES},
                         {path: 2 for path in BOUNCES})

    def test_the_refused_host_is_never_asked(self):
        self.assertEqual(len(self.session.requests(path="/bounce/away")), 1)
        self.assertEqual([(r["port"], r["path"]) for r in self.session.requests(port=8443)], [])


if __name__ == "__main__":
    e2e.main()
