#!/usr/bin/python3
"""The real app on the service page: desktop_info's exact answer, the native marker and the bridge
that the page cannot replace, frames that get neither, and bad calls that are answered with the
shell's own texts while the app keeps working."""

import platform
import unittest

import e2e_support as e2e

NOT_OBJECT = "The arguments must be an object."
NOT_JSON = "The arguments cannot be written as JSON."
TOO_LARGE = "The arguments exceed 1 MiB of JSON."
NAME_NOT_TEXT = "The command name must be a string."
NAME_TOO_LONG = "The command or event name is too long."
MALFORMED = "The bridge call is malformed."
NOT_ALLOWED = "This window may not use this command here."
HANDLER_NOT_FUNCTION = "The event handler must be a function."


def expected_info():
    arch = {"x86_64": "x86_64", "amd64": "x86_64", "aarch64": "aarch64", "arm64": "aarch64"}[platform.machine()]
    return {"protocol": 1, "version": "0.1.1", "platform": "linux", "arch": arch,
            "capabilities": {"processes": True, "globalShortcuts": True, "overlay": True, "vr": False,
                             "relay": True, "notifications": True}}


class BridgeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = e2e.Session("bridge.html", "--extra-port", "8443")
        try:
            cls.found = cls.session.report("done", timeout=60)
            cls.status = cls.session.finish()
        except BaseException:
            cls.session.close()
            raise
        cls.session.close()
        cls.frames = {r["body"]["frame"]: r["body"] for r in cls.session.records
                      if r.get("type") == "report" and isinstance(r.get("body"), dict) and "frame" in r["body"]}

    def test_desktop_info_answers_exactly(self):
        info = {"resolved": expected_info()}
        self.assertEqual(self.found["bridgeType"], "object")
        self.assertEqual(self.found["info"], info)
        self.assertEqual(self.found["infoEmptyArguments"], info)
        # 900 KiB of arguments still cross; desktop_info takes none and ignores them.
        self.assertEqual(self.found["bad"]["argumentLarge"], info)

    def test_marker_is_fixed_in_the_top_frame(self):
        self.assertEqual(self.found["marker"],
                         {"writable": False, "configurable": False, "frozen": True, "value": {"protocol": 1}})
        # The page runs in strict mode, where each attempt on a fixed property throws.
        self.assertEqual(self.found["markerAttempts"],
                         {"assign": "TypeError", "remove": "TypeError", "redefine": "TypeError", "member": "TypeError"})
        self.assertEqual(self.found["markerAfter"], '{"protocol":1}')

    def test_bridge_cannot_be_replaced(self):
        self.assertEqual(self.found["bridgeAttempts"], {"assign": "TypeError", "member": "TypeError"})
        self.assertEqual(self.found["infoAfterTamper"], {"resolved": expected_info()})

    def test_frames_get_neither_marker_nor_bridge_of_their_own(self):
        self.assertEqual(self.found["srcdoc"], {"nativeType": "undefined", "bridgeType": "undefined",
                                                "parentInvoke": {"resolved": expected_info()}})
        self.assertEqual(self.found["framesReported"], ["cross", "same", "sandboxed"])
        for kind in ("same", "sandboxed", "cross"):
            with self.subTest(frame=kind):
                frame = self.frames[kind]
                self.assertFalse(frame["isTop"])
                self.assertEqual((frame["nativeType"], frame["bridgeType"], frame["ownInvoke"]),
                                 ("undefined", "undefined", "no bridge"))
                # No script-message handler is reachable either (window.webkit.messageHandlers).
                self.assertEqual(frame["webkitType"], "undefined")
        # A frame of another origin (another port) or of an opaque one cannot reach the top
        # frame's bridge at all.
        self.assertEqual(self.frames["cross"]["parentBridge"], "SecurityError")
        self.assertEqual(self.frames["sandboxed"]["parentBridge"], "SecurityError")
        # A frame of the page's own origin reaches it, and its calls are the main window's.
        self.assertEqual(self.frames["same"]["parentBridge"], "object")
        self.assertEqual(self.frames["same"]["parentInvoke"], {"resolved": expected_info()})
        self.assertEqual(len(self.session.requests(path="/frame.html", port=8443)), 1)

    def test_bad_calls_get_the_shells_answers(self):
        expected = {
            "argumentNumber": NOT_OBJECT, "argumentText": NOT_OBJECT, "argumentArray": NOT_OBJECT,
            "argumentFunction": NOT_OBJECT, "argumentHuge": TOO_LARGE, "argumentCyclic": NOT_JSON,
            "argumentBigInt": NOT_JSON, "argumentThrowing": NOT_JSON,
            "nameNumber": NAME_NOT_TEXT, "nameMissing": NAME_NOT_TEXT, "nameObject": NAME_NOT_TEXT,
            "nameLong": NAME_TOO_LONG,
            # The capability check comes first, and no capability names an unknown command.
            "nameUnknown": NOT_ALLOWED, "nameCase": NOT_ALLOWED, "notGranted": NOT_ALLOWED,
            "missingArgument": "invalid args `body` for command `desktop_notify`: missing required key",
            "wrongType": "invalid args `enabled` for command `desktop_overlay`: expected a boolean",
            "listenNotFunction": HANDLER_NOT_FUNCTION, "listenNotGranted": NOT_ALLOWED,
        }
        for case, text in expected.items():
            with self.subTest(case=case):
                self.assertEqual(self.found["bad"][case], {"rejected": text})
        # A name that only starts like a command's is not that command.
        self.assertIn(self.found["bad"]["nameNul"], ({"rejected": NOT_ALLOWED}, {"rejected": MALFORMED}))
        # A lone surrogate is answered one way or the other, never left hanging.
        self.assertIn(self.found["bad"]["argumentLoneSurrogate"],
                      ({"resolved": expected_info()}, {"rejected": NOT_JSON}, {"rejected": MALFORMED}))

    def test_app_keeps_working_after_bad_calls(self):
        self.assertEqual(self.found["manyAnswered"], 200)
        self.assertEqual(self.found["manyDistinct"], [{"resolved": expected_info()}])
        self.assertEqual(self.found["infoAtEnd"], {"resolved": expected_info()})
        self.assertEqual([r for r in self.session.records if r.get("type") == "app-exit"], [])
        self.assertEqual(self.status, 0)


if __name__ == "__main__":
    e2e.main()
