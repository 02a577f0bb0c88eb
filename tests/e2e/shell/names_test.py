#!/usr/bin/python3
"""The real app refuses command and event names that are not well-formed UTF-16 (a lone surrogate
would otherwise be dropped on the way and 'desktop_info\\uD800' would run desktop_info), and texts
with a NUL that would be cut short where they are handed to the system."""

import unittest

import e2e_support as e2e

NOT_WELL_FORMED = "The command or event name is not well-formed Unicode."
NOT_ALLOWED = "This window may not use this command here."


def nul_in(argument, command):
    return f"invalid args `{argument}` for command `{command}`: contains a NUL character"


class NamesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with e2e.Session("names.html") as session:
            cls.found = session.report("done", timeout=60)["found"]
            cls.status = session.finish()

    def test_names_with_lone_surrogates_are_refused(self):
        for case in ("trailingHigh", "trailingLow", "leadingLow", "inside", "twoHighs", "listenLone"):
            with self.subTest(case=case):
                self.assertEqual(self.found[case], {"rejected": NOT_WELL_FORMED})
        # A well-formed pair is a name like any other: no command has it.
        self.assertEqual(self.found["wellFormedPair"], {"rejected": NOT_ALLOWED})

    def test_texts_with_a_nul_are_refused(self):
        expected = {
            "notifyTitle": nul_in("title", "desktop_notify"),
            "notifyBody": nul_in("body", "desktop_notify"),
            "presenceToken": nul_in("token", "desktop_presence"),
            "relayAddress": nul_in("externalIp", "desktop_relay_start"),
        }
        for case, text in expected.items():
            with self.subTest(case=case):
                self.assertEqual(self.found[case], {"rejected": text})

    def test_an_accelerator_with_a_nul_is_not_stored(self):
        self.assertEqual(self.found["shortcut"], {"rejected": "Raccourci clavier non reconnu."})

    def test_the_app_keeps_answering(self):
        self.assertEqual(self.found["infoAtEnd"]["resolved"]["protocol"], 1)
        self.assertEqual(self.status, 0)


if __name__ == "__main__":
    e2e.main()
