#!/usr/bin/env python3
"""Tests of bench/compare's modules: each tool's parser on outputs saved
from real loopback runs (bench/fixtures/), the command lines for each place,
a Measurement from a tool's figure and the UDP counters, the summary of
made-up rows, the phase read from THROVA's source, and that the processes
and namespaces of a run go however its with block is left.

    python3 bench/compare_test.py
"""

import os
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True

from compare_lib import charts, config, measure, places, processes, summary, tools  # noqa: E402
from compare_lib.measure import Measurement, PhaseCost, Row, Stacks  # noqa: E402
from compare_lib.processes import Counters, Usage  # noqa: E402
from compare_lib.tools import BY_NAME, Figure, Job  # noqa: E402

MiB = 1 << 20


def fixture(name):
    with open(os.path.join(HERE, "fixtures", name + ".txt")) as f:
        return f.read()


class Parsers(unittest.TestCase):
    # (tool, saved client output, proto, the figures in it)
    CASES = [
        ("throva", "throva_tcp", "t", [Figure(1871.27), Figure(1803.66)]),
        ("throva", "throva_udp", "u", [Figure(2761.39, 0), Figure(2874.95, 0)]),
        ("iperf3", "iperf3_tcp", "t", [Figure(12796175119.566511 / 8 / MiB)]),  # sum_received
        ("iperf3-auto", "iperf3_tcp", "t", [Figure(12796175119.566511 / 8 / MiB)]),
        ("iperf3", "iperf3_udp", "u", [Figure(8639308504.20235 / 8 / MiB, 0)]),  # lost 0.70 %
        ("iperf2", "iperf2_tcp", "t", [Figure(15688364901 / 8 / MiB)]),
        ("iperf2", "iperf2_udp", "u", [Figure(9145112898 / 8 / MiB, 0)]),
        ("iperf2", "iperf2_udp", "t", [Figure(9145112898 / 8 / MiB)]),  # no loss read for TCP
        ("nuttcp", "nuttcp_tcp", "t", [Figure(18886.8129e6 / 8 / MiB)]),
    ]

    def test_saved_outputs(self):
        for tool, name, proto, expected in self.CASES:
            with self.subTest(tool=tool, output=name, proto=proto):
                figures = BY_NAME[tool].parse(fixture(name), proto)
                self.assertEqual([f.loss for f in figures], [f.loss for f in expected])
                for got, want in zip(figures, expected):
                    self.assertAlmostEqual(got.rate, want.rate, places=6)

    def test_throva_losses_stay_with_their_direction(self):
        text = fixture("throva_udp").replace("MByte/s (0%) Tx", "MByte/s (3%) Tx").replace(
            "MByte/s (0%) Rx", "MByte/s (12%) Rx")
        self.assertEqual(tools.parse_throva(text, "u"), [Figure(2761.39, 3), Figure(2874.95, 12)])

    def test_output_without_a_result_is_an_error(self):
        cases = [
            ("throva", "THROVA - Network Throughput Benchmark\nconnection refused\n", "t"),
            ("throva", fixture("throva_tcp"), "u"),  # a UDP run always prints its loss
            ("iperf2", "Client connecting to 127.0.0.1\n", "t"),
            ("nuttcp", "nuttcp-t: connect: Connection refused\n", "t"),
            ("iperf3", "iperf3: error - unable to connect to server\n", "t"),
        ]
        for tool, text, proto in cases:
            with self.subTest(tool=tool, text=text[:30]):
                with self.assertRaises(ValueError):
                    BY_NAME[tool].parse(text, proto)


class Commands(unittest.TestCase):
    NETNS = places.Place("netns", places.SERVER_IP, "ns_s", "ns_c")

    def jobs(self):
        for tool in tools.TOOLS:
            for place in (places.LOOPBACK, self.NETNS):
                for proto in "tu":
                    if (place.name, proto) not in tool.rows:
                        continue
                    for direction in ("c2s", "s2c"):
                        yield tool, Job(proto, 8192, place, 28702, direction, 7, "/b/throva")

    def test_every_client_reaches_the_server_of_its_place(self):
        for tool, job in self.jobs():
            with self.subTest(tool=tool.name, place=job.place.name, proto=job.proto, dir=job.direction):
                commands = tool.commands(job)
                self.assertIn(job.place.server_host, commands.client)
                self.assertIn("8192", " ".join(commands.client))
                self.assertIn("28702", " ".join(commands.server))
                if not job.place.loopback:
                    self.assertFalse([a for a in commands.server + commands.client if "127.0.0." in a])
                if not tool.both_directions:  # a peer sends for THROVA's phase
                    self.assertTrue({"7", "-T7"} & set(commands.client))

    def test_a_peer_turned_round_is_another_command(self):
        for tool, job in self.jobs():
            if tool.both_directions or job.direction != "c2s":
                continue
            with self.subTest(tool=tool.name, place=job.place.name, proto=job.proto):
                back = Job(job.proto, job.size, job.place, job.port, "s2c", job.phase, job.throva)
                self.assertNotEqual(tool.commands(job).client, tool.commands(back).client)

    def test_throva_on_one_host_gives_each_end_its_address(self):
        udp = tools.throva_commands(Job("u", 1024, places.LOOPBACK, 28702, "c2s", 6, "/b/throva"))
        self.assertEqual(udp.server[-2:], ["-h", "127.0.0.1"])
        self.assertEqual(udp.client[-3:], ["-h", "127.0.0.2", "127.0.0.1"])
        tcp = tools.throva_commands(Job("t", 1024, places.LOOPBACK, 28702, "c2s", 6, "/b/throva"))
        self.assertNotIn("127.0.0.2", tcp.client)


class Measurements(unittest.TestCase):
    # Over 6 s the client's stack sent 600 and received 60 datagrams, the
    # server's sent 120 and received 480.
    COST = PhaseCost(Usage(1.0, 2.0, 3000), Usage(0.5, 1.5, 4000),
                     Stacks(Counters(1000, 100), Counters(2000, 200)),
                     Stacks(Counters(1600, 160), Counters(2120, 680)))

    def job(self, proto, direction):
        return Job(proto, 1024, places.LOOPBACK, 28702, direction, 6)

    def test_datagrams_by_direction(self):
        cases = [
            # tool, proto, direction, figure: rate, sent, received, loss
            ("iperf3", "u", "c2s", Figure(99.0, 1), 80 * 1024 / MiB, 100, 80, 1),
            ("iperf2", "u", "s2c", Figure(99.0, 2), 10 * 1024 / MiB, 20, 10, 2),
            ("throva", "u", "c2s", Figure(2.0, 20), 2.0, 2 * 1024 * 100 / 80, 2 * 1024, 20),
            ("throva", "u", "s2c", Figure(2.0, 100), 2.0, None, 2 * 1024, 100),
            ("throva", "t", "c2s", Figure(50.0), 50.0, None, None, None),
            ("nuttcp", "t", "s2c", Figure(50.0), 50.0, None, None, None),
        ]
        for tool, proto, direction, figure, rate, sent, received, loss in cases:
            with self.subTest(tool=tool, proto=proto, direction=direction):
                m = measure.measurement(BY_NAME[tool], self.job(proto, direction), direction, figure,
                                        self.COST)
                self.assertAlmostEqual(m.rate, rate)
                self.assertEqual((m.sent, m.received, m.loss), (sent, received, loss))
                self.assertEqual((m.client, m.server), (self.COST.client, self.COST.server))


def run(rate, client=(1.0, 3.0, 2048), server=(0.0, 2.0, 1024), sent=None, received=None, loss=None):
    return Measurement(rate, Usage(*client), Usage(*server), sent, received, loss)


class Summaries(unittest.TestCase):
    MEASUREMENTS = {
        Row("loopback", "t", 1024, "c2s", "throva"): [run(512), run(256, client=(1, 3, 4096)), run(1024)],
        Row("loopback", "t", 1024, "c2s", "iperf3"): [run(300), run(400)],
        Row("loopback", "t", 1024, "c2s", "iperf2"): [run(256)],
        Row("loopback", "t", 1024, "c2s", "iperf3-auto"): [run(4096)],  # not a peer: no bar
        Row("netns", "u", 8192, "s2c", "throva"): [run(8, sent=2000, received=1000, loss=50),
                                                   run(16, sent=3000, received=3000, loss=0)],
        Row("netns", "u", 8192, "s2c", "iperf2"): [run(4, sent=500, received=500, loss=None)],
    }

    def test_medians_ranges_and_ratios(self):
        rows = summary.summarise(self.MEASUREMENTS, 6)
        by_tool = {(r.section, r.tool): r for r in rows}
        self.assertEqual([(r.section, r.tool) for r in rows], [
            ("loopback", "throva"), ("loopback", "iperf3"), ("loopback", "iperf2"),
            ("loopback", "iperf3-auto"), ("netns", "throva"), ("netns", "iperf2")])
        throva = by_tool["loopback", "throva"]
        self.assertEqual((throva.proto, throva.MiB_s, throva.min, throva.max), ("TCP", 512, 256, 1024))
        self.assertAlmostEqual(throva.ratio_to_best_peer, 512 / 350)  # iperf3's median, not -auto's
        self.assertIsNone(by_tool["loopback", "iperf3"].ratio_to_best_peer)
        # 4 CPU seconds for 512 MiB/s over 6 s (3 GiB); the median of 3 s, 4/3 s, 2/3 s.
        self.assertAlmostEqual(throva.client_cpu_s_per_GiB, 4 / 3)
        self.assertAlmostEqual(throva.server_cpu_s_per_GiB, 2 / 3)
        self.assertEqual((throva.client_user_pct, throva.server_user_pct), (25.0, 0.0))
        self.assertEqual((throva.client_peak_kib, throva.server_peak_kib), (4096, 1024))
        self.assertEqual((throva.sent_dg_s, throva.received_dg_s, throva.loss_pct), (None, None, None))
        udp = by_tool["netns", "throva"]
        self.assertEqual((udp.proto, udp.sent_dg_s, udp.received_dg_s, udp.loss_pct),
                         ("UDP", 2500, 2000, 25))
        self.assertEqual(udp.ratio_to_best_peer, 3.0)
        # 4 client CPU seconds for 6000 or 18000 datagrams.
        self.assertAlmostEqual(udp.client_cpu_s_per_M_dg, (4 / 0.006 + 4 / 0.018) / 2)
        self.assertEqual(by_tool["netns", "iperf2"].loss_pct, 0)

    def test_standings_and_best_peer(self):
        rows = summary.summarise(self.MEASUREMENTS, 6)
        self.assertEqual(summary.standings(rows), {
            "throva": [512 / 350, 12 / 4], "iperf3": [350 / 512], "iperf2": [4 / 12, 256 / 512]})
        self.assertEqual(summary.best_peer_datagrams(rows), {("netns", 8192, "s2c"): 500})

    def test_nothing_moved_gives_no_figure_per_unit(self):
        rows = summary.summarise({Row("loopback", "u", 1024, "c2s", "iperf3"): [
            run(0, client=(0, 0, 0), server=(0, 0, 0), received=0)]}, 6)
        r = rows[0]
        self.assertNotEqual(r.client_cpu_s_per_GiB, r.client_cpu_s_per_GiB)  # nan
        self.assertNotEqual(r.server_cpu_s_per_M_dg, r.server_cpu_s_per_M_dg)
        self.assertEqual(r.client_user_pct, 0.0)


class Charts(unittest.TestCase):
    def test_each_chart_takes_its_own_protocol(self):
        rows = summary.summarise({
            Row("loopback", "t", 1024, "c2s", "throva"): [run(500)],
            Row("loopback", "u", 1024, "c2s", "throva"): [run(3000, received=90000)],
            Row("netns", "t", 1024, "c2s", "throva"): [run(80)],
            Row("netns", "u", 1024, "s2c", "iperf3"): [run(150, received=60000)],
        }, 6)
        tcp = {(s.tool, s.direction): s.points for s in charts.tcp_series(rows) if s.points}
        self.assertEqual(tcp, {("throva", "c2s"): [(1024, 500)]})
        udp = {(s.tool, s.place, s.direction): s.points for s in charts.udp_series(rows) if s.points}
        self.assertEqual(udp, {("throva", "loopback", "c2s"): [(1024, 90000)],
                               ("iperf3", "veth", "s2c"): [(1024, 60000)]})


class Plan(unittest.TestCase):
    def test_rows_per_place_and_protocol(self):
        both = {"loopback": places.LOOPBACK, "netns": Commands.NETNS}
        cases = [
            (config.Config(), both, {"loopback", "netns"}, {"t", "u"}),
            (config.Config(), {"loopback": places.LOOPBACK}, {"loopback"}, {"t", "u"}),
            (config.Config(udp_only=True), both, {"loopback", "netns"}, {"u"}),
        ]
        for cfg, available, sections, protos in cases:
            with self.subTest(places=sorted(available), udp_only=cfg.udp_only):
                rows = measure.plan(cfg, available)
                self.assertEqual({r.section for r in rows}, sections)
                self.assertEqual({r.proto for r in rows}, protos)
                for r in rows:
                    self.assertIn((r.section, r.proto), BY_NAME[r.tool].rows)
                    sizes = cfg.loopback_tcp_sizes if (r.section, r.proto) == ("loopback", "t") \
                        else cfg.other_sizes
                    self.assertIn(r.size, sizes)
                # THROVA's two directions of a size are both planned.
                throva = {(r.section, r.proto, r.size) for r in rows if r.tool == "throva"}
                for key in throva:
                    self.assertEqual({r.direction for r in rows if r.tool == "throva"
                                      and (r.section, r.proto, r.size) == key}, {"c2s", "s2c"})

    def test_iperf2_from_server_to_client_is_no_peer_over_tcp(self):
        # Its reverse TCP test keeps autotuned buffers: an extra column.
        rows = measure.plan(config.Config(), {"loopback": places.LOOPBACK})
        iperf2 = {(r.tool, r.proto, r.direction) for r in rows if r.tool.startswith("iperf2")}
        self.assertEqual(iperf2, {("iperf2", "t", "c2s"), ("iperf2-auto", "t", "s2c"),
                                  ("iperf2", "u", "c2s"), ("iperf2", "u", "s2c")})
        self.assertEqual(BY_NAME["iperf2-auto"].role, "extra")
        self.assertIn("-R", BY_NAME["iperf2-auto"].commands(
            Job("t", 1024, places.LOOPBACK, 5000, "s2c", 6)).client)


class Phase(unittest.TestCase):
    def test_read_from_the_timing_header(self):
        cases = [
            ("struct Timing {\n  int64_t phase_ms = 10000;  // each direction\n};\n", 10),
            ("struct Timing {\n  int64_t phase_ms=3000;\n};\n", 3),
            ("struct Timing {\n  int settle_ms = 300;\n};\n", config.DEFAULT_PHASE),
            (None, config.DEFAULT_PHASE),
        ]
        for text, expected in cases:
            with self.subTest(text=text), tempfile.TemporaryDirectory() as root:
                if text is not None:
                    os.makedirs(os.path.join(root, "src", "settings"))
                    with open(os.path.join(root, config.TIMING_HEADER), "w") as f:
                        f.write(text)
                self.assertEqual(config.phase_seconds(root), expected)


class CleanUp(unittest.TestCase):
    def test_processes_are_killed_when_the_block_fails(self):
        start = time.monotonic()
        with self.assertRaises(RuntimeError):
            with processes.Processes() as procs:
                sleeper = procs.start(["sleep", "30"])
                raise RuntimeError("a row went wrong")
        self.assertIsNotNone(sleeper.popen.poll())
        self.assertLess(time.monotonic() - start, 10)  # killed, not waited for


NAMESPACES_POSSIBLE = os.geteuid() == 0 and subprocess.run(
    ["sh", "-c", "command -v ip"], capture_output=True).returncode == 0


def listed_namespaces():
    return subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout


@unittest.skipUnless(NAMESPACES_POSSIBLE, "needs root and iproute2")
class NamespaceCleanUp(unittest.TestCase):
    def test_removed_when_the_block_fails(self):
        listed = listed_namespaces
        with self.assertRaises(KeyboardInterrupt):
            with places.Namespaces() as namespaces:
                if namespaces.why_not:
                    self.skipTest(namespaces.why_not)
                self.assertIn(namespaces.server_ns, listed())
                # The loopback rows' own namespace, with its loopback.
                self.assertEqual(namespaces.loopback.server_ns, namespaces.loopback_ns)
                self.assertTrue(namespaces.loopback.loopback)
                self.assertIn(namespaces.loopback_ns, listed())
                raise KeyboardInterrupt
        self.assertNotIn(namespaces.server_ns, listed())
        self.assertNotIn(namespaces.client_ns, listed())
        self.assertNotIn(namespaces.loopback_ns, listed())

    def test_loopback_namespace_kept_without_the_pair(self):
        with places.Namespaces(wanted=False) as namespaces:
            self.assertIsNone(namespaces.place)
            self.assertIn(namespaces.loopback_ns, listed_namespaces())
            up = subprocess.run(["ip", "netns", "exec", namespaces.loopback_ns, "ip", "-o", "addr"],
                                capture_output=True, text=True).stdout
            self.assertIn("127.0.0.1/8", up)
        self.assertNotIn(namespaces.loopback_ns, listed_namespaces())

    def test_removed_when_interrupted_while_created(self):
        real_run = subprocess.run

        def interrupted_at_the_veth(step, **kwargs):
            if step[:3] == ["ip", "link", "add"]:
                raise KeyboardInterrupt
            return real_run(step, **kwargs)
        namespaces = places.Namespaces()
        with mock.patch.object(places.subprocess, "run", interrupted_at_the_veth):
            with self.assertRaises(KeyboardInterrupt):
                with namespaces:
                    self.fail("entered")
        self.assertNotIn(namespaces.server_ns, listed_namespaces())
        self.assertNotIn(namespaces.client_ns, listed_namespaces())
        self.assertNotIn(namespaces.loopback_ns, listed_namespaces())


if __name__ == "__main__":
    unittest.main()
