#!/usr/bin/python3
"""The program's own pages under the shell's local scheme: index.html arrives with the content
policy as a real Content-Security-Policy header, so an inline script in it does not run, a script
from elsewhere does not load, the page connects nowhere (the bridge needs no connection), sets no
base address and submits no form. (WebKitGTK 2.50 applies neither frame-ancestors nor
X-Frame-Options to a custom scheme's responses, so only the header is checked for that directive;
remote pages cannot frame these pages because the scheme is registered as local.)"""

import json
import os
import tempfile
import unittest

import e2e_support as e2e

POLICY = ("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
          "connect-src 'none'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'")


class LocalPagesTest(unittest.TestCase):
    def test_index_html_carries_the_content_policy(self):
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "found.json")
            os.environ["PALVONY_PROBE_OUT"] = out
            session = e2e.Session("instance.html", "--app", e2e.ARGS.probe, "--until-exit")
            try:
                exit_record = session.wait_for(lambda r: r.get("type") == "app-exit", 60, "the probe's exit")
            finally:
                session.close()
            self.assertEqual(exit_record["status"], 0)
            with open(out, encoding="utf-8") as handle:
                found = json.load(handle)

        self.assertEqual(found["origin"], "palvony://localhost")
        # The program's real page, as served.
        self.assertEqual((found["title"], found["lang"]), ("Palvony", "fr"))
        self.assertIn("Palvony nécessite une connexion Internet.", found["text"])

        self.assertFalse(found["inlineRan"])
        self.assertFalse(found["externalRan"])
        self.assertEqual(found["fetch"], "TypeError")
        self.assertEqual(found["evalResult"], "EvalError")
        self.assertEqual(found["ipcFetch"], "TypeError")
        self.assertEqual(found["baseURI"], "palvony://localhost/index.html")
        # WebKit may report one blocked load twice (its preload scanner, then the parser).
        blocked = sorted({(v["directive"], v["blocked"]) for v in found["violations"]})
        self.assertEqual(blocked, [("base-uri", "https://localhost:1/"),
                                   ("connect-src", "http://ipc.localhost/probe"),
                                   ("connect-src", "https://localhost:1/probe"),
                                   ("form-action", "https://localhost:1/form"),
                                   ("script-src", "eval"),
                                   ("script-src-elem", "https://localhost:1/external.js"),
                                   ("script-src-elem", "inline")])
        # The page has no <meta> policy: what the engine enforces came with the response.
        self.assertEqual({v["policy"] for v in found["violations"]}, {POLICY})


if __name__ == "__main__":
    e2e.main()
