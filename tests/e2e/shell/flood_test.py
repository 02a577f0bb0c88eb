#!/usr/bin/python3
"""The real app under a flood of bridge calls: 2000 calls of 500 KiB are each answered or refused
with the shell's own text while the app's memory stays bounded, an unrelated desktop_info during
the flood is answered at once, a burst of relay starts (which take turns) beyond what a window may have waiting is partly
refused,
and 100,000 small calls at once are all answered. Prints the figures it measured."""

import re
import threading
import time
import unittest

import e2e_support as e2e

TOO_MUCH = "Too many calls, or too many bytes of arguments, are waiting for an answer in this window."
INFO = "resolved 0.1.1"
NO_RELAY = "Relais non configuré"
# The app alone idles near 150 MiB; before its bridge had a bound the flood took it past 750 MiB.
MEMORY_BOUND_KIB = 400 * 1024


def resident_kib(pid, field):
    with open(f"/proc/{pid}/status", encoding="ascii") as handle:
        return int(re.search(field + r":\s+(\d+)", handle.read()).group(1))


class FloodTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with e2e.Session("flood.html", timeout=200) as session:
            pid = session.session["appPid"]
            cls.peak_kib = 0
            watching = threading.Event()

            def watch():
                while not watching.is_set():
                    try:
                        cls.peak_kib = max(cls.peak_kib, resident_kib(pid, "VmRSS"))
                    except (OSError, AttributeError):
                        pass
                    time.sleep(0.05)

            watcher = threading.Thread(target=watch, daemon=True)
            watcher.start()
            try:
                cls.found = session.report("done", timeout=190)
                cls.peak_kib = max(cls.peak_kib, resident_kib(pid, "VmHWM"))
            finally:
                watching.set()
                watcher.join()
            cls.status = session.finish()
        probes = sorted(probe["ms"] for probe in cls.found["probes"])
        cls.probes = probes
        print(f"\nflood of 2000 x 500 KiB: {cls.found['floodMs']:.0f} ms, {cls.found['flood']}; "
              f"unrelated calls: {len(probes)}, median {probes[len(probes) // 2]:.1f} ms, "
              f"max {probes[-1]:.1f} ms; app peak RSS {cls.peak_kib // 1024} MiB; "
              f"burst {cls.found['burst']}; 100000 small calls: {cls.found['smallMs']:.0f} ms")

    def test_every_flood_call_is_answered_or_refused(self):
        self.assertEqual(sum(self.found["flood"].values()), 2000)
        self.assertLessEqual(set(self.found["flood"]), {INFO, TOO_MUCH})

    def test_the_app_memory_stays_bounded(self):
        self.assertLess(self.peak_kib, MEMORY_BOUND_KIB)

    def test_an_unrelated_call_during_the_flood_is_answered_at_once(self):
        self.assertGreaterEqual(len(self.probes), 20)
        self.assertTrue(all(probe["resolved"] for probe in self.found["probes"]))
        # The goal is 100 ms; the median is held to it, nine in ten to ten times that, far below
        # the seconds that an unbounded bridge took. The very slowest is not held: on a machine
        # busy with other work one probe can wait for the scheduler alone (2.3 s seen once).
        self.assertLess(self.probes[len(self.probes) // 2], 100)
        self.assertLess(self.probes[len(self.probes) * 9 // 10], 1000)

    def test_a_burst_beyond_the_bound_is_partly_refused(self):
        self.assertEqual(sum(self.found["burst"].values()), 200)
        self.assertEqual(set(self.found["burst"]), {NO_RELAY, TOO_MUCH})

    def test_many_small_calls_are_all_answered(self):
        self.assertEqual(self.found["small"], {INFO: 100000})
        self.assertTrue(self.found["infoAtEnd"])
        self.assertEqual(self.status, 0)


if __name__ == "__main__":
    e2e.main()
