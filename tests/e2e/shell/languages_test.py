#!/usr/bin/python3
"""The service is told the user's language, from the session's locale: navigator.languages and
the Accept-Language of the page's own request, under two locales."""

import unittest

import e2e_support as e2e


class LanguagesTest(unittest.TestCase):
    def test_the_page_hears_the_sessions_language(self):
        cases = {"fr_FR.UTF-8": (["fr-FR", "fr"], "fr-FR,fr;q=0.9"),
                 "de_DE.UTF-8": (["de-DE", "de"], "de-DE,de;q=0.9")}
        for locale, (languages, header) in cases.items():
            with self.subTest(locale=locale):
                with e2e.Session("languages.html", "--app-env", f"LANG={locale}", "--app-env", "LANGUAGE=",
                                 "--app-env", "LC_ALL=", "--app-env", "LC_MESSAGES=") as session:
                    self.assertEqual(session.report("languages", timeout=60)["languages"], languages)
                    page = session.requests(path="/")[0]
                    self.assertEqual(page["headers"].get("Accept-Language"), header)


if __name__ == "__main__":
    e2e.main()
