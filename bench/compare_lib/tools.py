"""The compared tools, one entry each: how to start its server and client
for a row, and what its output says. The parsers take the client's output
text only, so the tests feed them saved outputs."""

import dataclasses
import json
import re
from typing import Callable, FrozenSet, List, Optional, Tuple

from .config import MiB
from .places import Place


@dataclasses.dataclass(frozen=True)
class Job:
    """What one run of a tool measures."""
    proto: str       # "t" or "u"
    size: int        # block or datagram size, bytes
    place: Place
    port: int        # the tool may also use port + 1
    direction: str   # "c2s" or "s2c"
    phase: int       # seconds of sending
    throva: str = "throva"  # the THROVA binary under test


@dataclasses.dataclass(frozen=True)
class Commands:
    server: List[str]
    client: List[str]


@dataclasses.dataclass(frozen=True)
class Figure:
    """A tool's own figure for one direction."""
    rate: float                 # MiB/s
    loss: Optional[int] = None  # percent of datagrams lost, UDP


@dataclasses.dataclass(frozen=True)
class Tool:
    name: str
    commands: Callable[[Job], Commands]
    parse: Callable[[str, str], List[Figure]]  # (client output, proto): one Figure per direction run
    rows: FrozenSet[Tuple[str, str]]  # the (place name, proto) it has rows in
    colour: str                       # its colour in the charts
    role: str = "peer"                # "subject" (THROVA), "peer" or "extra" (a column beside)
    ready: str = ""                   # what its server prints once it listens
    boundary: Optional[str] = None    # what its client prints between its two directions
    both_directions: bool = False     # one run measures c2s and then s2c
    counts_datagrams: bool = False    # its UDP figure counts what arrived, exactly
    skips: FrozenSet[Tuple[str, str]] = frozenset()  # the (proto, direction) it has no rows in

    def measures(self, place, proto, direction):
        return (place, proto) in self.rows and (proto, direction) not in self.skips


def throva_commands(job):
    server = [job.throva, "-s", "-" + job.proto, "-p", str(job.port)]
    client = [job.throva, "-" + job.proto, "-M", "-b", str(job.size), "-p", str(job.port)]
    if job.place.loopback:
        # On one host the UDP client takes a loopback address of its own.
        server += ["-h", "127.0.0.1"]
        client += ["-h", "127.0.0.2"] if job.proto == "u" else []
    return Commands(server, client + [job.place.server_host])


THROVA_RESULT = re.compile(r"bytes:  ([0-9.]+) MByte/s(?: \((\d+)%\))? Tx,  "
                           r"([0-9.]+) MByte/s(?: \((\d+)%\))? Rx")


def parse_throva(text, proto):
    """Client to server (Tx) and server to client (Rx), from its result line."""
    m = THROVA_RESULT.search(text)
    if not m or (proto == "u" and m.group(2) is None):
        raise ValueError("THROVA printed no result line:\n" + text)
    return [Figure(float(m.group(1)), int(m.group(2)) if m.group(2) else None),
            Figure(float(m.group(3)), int(m.group(4)) if m.group(4) else None)]


def iperf3_commands(job, window=True):
    client = ["iperf3", "-c", job.place.server_host, "-p", str(job.port), "-t", str(job.phase),
              "-l", str(job.size), "-J"]
    if window:
        client += ["-w", "128K"]
    if job.proto == "u":
        client += ["-u", "-b", "0"]
    if job.direction == "s2c":
        client += ["-R"]
    return Commands(["iperf3", "-s", "-1", "-p", str(job.port)], client)


def parse_iperf3(text, proto):
    end = json.loads(text[text.index("{"):])["end"]
    if proto == "u":
        return [Figure(end["sum"]["bits_per_second"] / 8 / MiB, int(end["sum"]["lost_percent"]))]
    return [Figure(end["sum_received"]["bits_per_second"] / 8 / MiB)]


def iperf2_commands(job):
    server = ["iperf", "-s", "-p", str(job.port), "-w", "128K", "-l", str(job.size)]
    client = ["iperf", "-c", job.place.server_host, "-p", str(job.port), "-t", str(job.phase),
              "-l", str(job.size), "-w", "128K", "-y", "C"]
    if job.proto == "u":
        server += ["-u"]
        client += ["-u", "-b", "100G"]
    if job.direction == "s2c":
        client += ["-R"]
    return Commands(server, client)


def parse_iperf2(text, proto):
    """From the last line of its CSV report (-y C): bits per second in
    field 8 and, for UDP, the loss percentage in field 12."""
    rows = [line.split(",") for line in text.splitlines() if line.count(",") >= 8]
    if not rows:
        raise ValueError("iperf2 printed no report line:\n" + text)
    last = rows[-1]
    loss = int(float(last[12])) if proto == "u" and len(last) >= 13 else None
    return [Figure(int(last[8]) / 8 / MiB, loss)]


def nuttcp_commands(job):
    client = ["nuttcp", "-T%d" % job.phase, "-l%d" % job.size, "-w128", "-P", str(job.port), "-p",
              str(job.port + 1), "-fparse", job.place.server_host]
    if job.direction == "s2c":
        client.insert(1, "-r")
    return Commands(["nuttcp", "-1", "--nofork", "-P", str(job.port)], client)


def parse_nuttcp(text, proto):
    m = re.search(r"rate_Mbps=([0-9.]+)", text)
    if not m:
        raise ValueError("nuttcp printed no rate:\n" + text)
    return [Figure(float(m.group(1)) * 1e6 / 8 / MiB)]


TCP_UDP = frozenset((place, proto) for place in ("loopback", "netns") for proto in "tu")

TOOLS = (
    Tool("throva", throva_commands, parse_throva, TCP_UDP, "#d62728", role="subject",
         ready="server listening", boundary=" Tx, ", both_directions=True, counts_datagrams=True),
    Tool("iperf3", iperf3_commands, parse_iperf3, TCP_UDP, "#1f77b4", ready="Server listening"),
    # iperf2's TCP test from server to client (-R) keeps the kernel's
    # autotuned buffers on the data socket whatever -w says (ss: some 8 MB
    # at the receiving client, 3 MB at the sending server), so that figure
    # is an extra column, not a peer's.
    Tool("iperf2", iperf2_commands, parse_iperf2, TCP_UDP, "#2ca02c", ready="Server listening",
         skips=frozenset({("t", "s2c")})),
    Tool("nuttcp", nuttcp_commands, parse_nuttcp, frozenset({("loopback", "t"), ("netns", "t")}),
         "#ff7f0e"),
    # iperf3 with its own autotuned socket buffers, an extra column.
    Tool("iperf3-auto", lambda job: iperf3_commands(job, window=False), parse_iperf3,
         frozenset({("loopback", "t")}), "#7f7f7f", role="extra", ready="Server listening"),
    Tool("iperf2-auto", iperf2_commands, parse_iperf2, frozenset({("loopback", "t"), ("netns", "t")}),
         "#8c564b", role="extra", ready="Server listening", skips=frozenset({("t", "c2s")})),
)
BY_NAME = {tool.name: tool for tool in TOOLS}
