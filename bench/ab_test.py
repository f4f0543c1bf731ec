#!/usr/bin/env python3
"""Tests of bench/ab's module (compare_lib/ab): its options, the order of
the two revisions' runs, and the table of made-up measurements: medians
with min-max, B/A, the CPU per GiB at each end and the receiving end's
ratio, and only the rows both revisions measured.

    python3 bench/ab_test.py
"""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True

from compare_lib import ab  # noqa: E402
from compare_lib.measure import Measurement  # noqa: E402
from compare_lib.processes import Usage  # noqa: E402


class Options(unittest.TestCase):
    def test_sizes(self):
        self.assertEqual(ab.parse_sizes("1024,8192,32767"), (1024, 8192, 32767))
        self.assertEqual(ab.parse_sizes("1k, 8K,64k"), (1024, 8192, 65536))
        for bad in ("0", "65537", "", "1k,x"):
            with self.subTest(text=bad), self.assertRaises(ValueError):
                ab.parse_sizes(bad)

    def test_protos_and_pin(self):
        self.assertEqual(ab.parse_protos("tcp,udp"), ("t", "u"))
        self.assertEqual(ab.parse_protos("UDP,udp"), ("u",))
        with self.assertRaises(ValueError):
            ab.parse_protos("sctp")
        self.assertEqual(ab.parse_pin("4,6"), (4, 6))

    def test_neither_revision_always_runs_first(self):
        self.assertEqual(ab.order(3), [("A", "B"), ("B", "A"), ("A", "B")])


def run(rate, client_cpu, server_cpu, loss=None):
    """A Measurement of `rate` MiB/s whose ends took these CPU seconds
    (user and system halves)."""
    return Measurement(rate, Usage(client_cpu / 2, client_cpu / 2), Usage(server_cpu / 2, server_cpu / 2),
                       loss=loss)


class Summary(unittest.TestCase):
    PHASE = 4  # seconds: 1024 MiB/s for 4 s is 4 GiB

    def rows(self):
        tcp_c2s, tcp_s2c = ab.Key("t", 1024, "c2s"), ab.Key("t", 1024, "s2c")
        udp = ab.Key("u", 8192, "c2s")
        measurements = {
            ("A", tcp_s2c): [run(1024, 2, 4), run(1024, 2, 4), run(2048, 2, 4)],
            ("B", tcp_s2c): [run(1024, 1, 4), run(1536, 1, 4), run(512, 1, 4)],
            ("A", tcp_c2s): [run(512, 4, 2), run(1024, 4, 4), run(256, 4, 4)],
            ("B", tcp_c2s): [run(1024, 4, 2), run(1024, 4, 2)],
            ("A", udp): [run(100, 1, 1, loss=2), run(100, 1, 1, loss=4)],
            ("B", udp): [run(200, 1, 1, loss=0)],
            ("A", ab.Key("t", 8192, "c2s")): [run(1, 1, 1)],  # B has none: no row
        }
        return ab.summarise(measurements, self.PHASE)

    def test_rows_come_in_order_of_protocol_size_and_direction(self):
        self.assertEqual([(r.key.proto, r.key.size, r.key.direction) for r in self.rows()],
                         [("t", 1024, "c2s"), ("t", 1024, "s2c"), ("u", 8192, "c2s")])

    def test_medians_ranges_ratios_and_cpu_per_gib(self):
        c2s, s2c, udp = self.rows()
        self.assertEqual((c2s.a.rate.median, c2s.a.rate.min, c2s.a.rate.max), (512, 256, 1024))
        self.assertEqual(c2s.b.rate.median, 1024)
        self.assertAlmostEqual(c2s.ratio, 2.0)
        self.assertEqual((c2s.a.runs, c2s.b.runs), (3, 2))
        # 4 CPU s over 4 GiB is 1 s/GiB; the median of each run's own figure.
        self.assertAlmostEqual(s2c.a.client_cpu, 0.5)  # 2 s over 4, 4 and 8 GiB
        self.assertAlmostEqual(s2c.b.client_cpu, 0.25)  # 1 s over 4, 6 and 2 GiB
        # Client to server the server receives; server to client the client.
        self.assertAlmostEqual(c2s.a.receiver_cpu("c2s"), c2s.a.server_cpu)
        self.assertAlmostEqual(c2s.a.server_cpu, 1.0)  # 2, 4 and 4 s over 2, 4 and 1 GiB
        self.assertAlmostEqual(c2s.receiver_ratio, 0.5 / 1.0)
        self.assertAlmostEqual(s2c.receiver_ratio, 0.25 / 0.5)
        self.assertEqual((udp.a.loss, udp.b.loss), (3, 0))
        self.assertIsNone(c2s.a.loss)

    def test_table(self):
        text = ab.table(self.rows(), ("main (80a5e94)", "issue30 (1234567)"))
        lines = text.splitlines()
        self.assertEqual(lines[0], "A = main (80a5e94), B = issue30 (1234567)")
        self.assertEqual(len([line for line in lines if line.startswith("| TCP") or line.startswith("| UDP")]), 3)
        self.assertIn("| TCP | 1024 | c→s | 512.0 (256.0–1024.0) | 1024.0 (1024.0–1024.0) | 2.00 |", text)
        self.assertIn("| 3 / 0 |", text)


if __name__ == "__main__":
    unittest.main()
