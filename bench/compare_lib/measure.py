"""Running the rows: a tool's server and client for each, the cost of each
direction it measures, and the Measurement that goes in the tables."""

import dataclasses
import os
import subprocess
import sys
import time
from typing import Dict, Optional

from .config import Config, MiB
from .places import Place
from .processes import Counters, Processes, Usage, pinned_to, udp_counters
from .tools import BY_NAME, TOOLS, Job


@dataclasses.dataclass(frozen=True)
class Row:
    section: str    # the Place's name
    proto: str      # "t" or "u"
    size: int
    direction: str  # "c2s" or "s2c"
    tool: str


@dataclasses.dataclass(frozen=True)
class Measurement:
    rate: float                       # MiB/s
    client: Usage
    server: Usage
    sent: Optional[float] = None      # datagrams per second (UDP)
    received: Optional[float] = None
    loss: Optional[int] = None        # percent (UDP)


@dataclasses.dataclass(frozen=True)
class Stacks:
    """The UDP Counters of both ends' stacks at one moment."""
    client: Counters
    server: Counters


@dataclasses.dataclass(frozen=True)
class PhaseCost:
    """What one direction of a run cost both ends."""
    client: Usage
    server: Usage
    start: Stacks
    end: Stacks

    def datagram_rates(self, sender, seconds):
        """(sent, received) datagrams per second; `sender` is "client" or
        "server"."""
        if sender == "client":
            return ((self.end.client.sent - self.start.client.sent) / seconds,
                    (self.end.server.received - self.start.server.received) / seconds)
        return ((self.end.server.sent - self.start.server.sent) / seconds,
                (self.end.client.received - self.start.client.received) / seconds)


@dataclasses.dataclass
class Session:
    """What every row of a run shares."""
    binary: str              # THROVA
    config: Config
    processes: Processes
    places: Dict[str, Place]  # by name: loopback, and netns when the namespaces exist


def stacks(place):
    return Stacks(udp_counters(place.client_ns), udp_counters(place.server_ns))


def run_pair(session, commands, place, ready="", boundary=None):
    """Runs a server and a client; returns (client output, PhaseCost of each
    direction) where the first direction ends at `boundary` text, if any,
    and the last at the end."""
    config, processes = session.config, session.processes
    server = processes.start(commands.server, place.server_ns, config.server_cpu)
    if ready:
        server.read_until(ready, 10)
    time.sleep(0.3)
    s0, c0, u0 = server.sample(), Usage(), stacks(place)
    client = processes.start(commands.client, place.client_ns, config.client_cpu)
    phases = []
    if boundary:
        client.read_until(boundary, 60, server)
        s1, c1, u1 = server.sample(), client.sample(), stacks(place)
        phases.append((c1.since(c0), s1.since(s0), u0, u1))
        s0, c0, u0 = s1, c1, u1
    c_end = client.finish(60, server)
    s_end = server.stop()
    u_end = stacks(place)
    phases.append((c_end.since(c0), s_end.since(s0), u0, u_end))
    # Peak memory is for the whole process, not a difference.
    costs = [PhaseCost(dataclasses.replace(c, peak_kib=c_end.peak_kib),
                       dataclasses.replace(s, peak_kib=s_end.peak_kib), a, b)
             for c, s, a, b in phases]
    return client.output.decode(errors="replace"), costs


def measurement(tool, job, direction, figure, cost):
    """The Measurement of one direction from the tool's Figure and its cost."""
    rate, sent, received = figure.rate, None, None
    if job.proto == "u":
        sent, received = cost.datagram_rates("client" if direction == "c2s" else "server", job.phase)
        if tool.counts_datagrams:
            # THROVA's own exact count: its rate is what arrived; what was
            # sent follows from the loss (truncated to a whole percent).
            received = figure.rate * MiB / job.size
            sent = received * 100 / (100 - figure.loss) if figure.loss < 100 else None
        else:  # the peers' own UDP figure is what they sent; use what arrived
            rate = received * job.size / MiB
    return Measurement(rate, cost.client, cost.server, sent, received, figure.loss)


def run_tool(session, tool, job):
    """Runs `tool` once for `job`: {direction: Measurement} for the
    direction of the job, or for both if the tool measures both in one run."""
    output, costs = run_pair(session, tool.commands(job), job.place, tool.ready, tool.boundary)
    figures = tool.parse(output, job.proto)
    directions = ("c2s", "s2c") if tool.both_directions else (job.direction,)
    if len(figures) != len(directions) or len(costs) != len(directions):
        raise ValueError("%s: %d figures and %d phases for %d directions"
                         % (tool.name, len(figures), len(costs), len(directions)))
    return {d: measurement(tool, job, d, f, c) for d, f, c in zip(directions, figures, costs)}


def plan(config, places):
    """A Row for every row, over the Places available (by name)."""
    sections = [("loopback", "t", config.loopback_tcp_sizes), ("loopback", "u", config.other_sizes),
                ("netns", "t", config.other_sizes), ("netns", "u", config.other_sizes)]
    rows = []
    for section, proto, sizes in sections:
        if section not in places or (config.udp_only and proto == "t"):
            continue
        for size in sizes:
            for direction in ("c2s", "s2c"):
                for tool in TOOLS:
                    if tool.measures(section, proto, direction):
                        rows.append(Row(section, proto, size, direction, tool.name))
    return rows


def measure_round(session, rows, record):
    """One round: every row once, each passed to record(row, Measurement).
    A tool that measures both directions in one run (THROVA) runs at the
    first of the two rows and fills both."""
    both = {}
    port = 28700
    for row in rows:
        port += 2
        tool = BY_NAME[row.tool]
        job = Job(row.proto, row.size, session.places[row.section], port, row.direction,
                  session.config.phase, session.binary)
        try:
            if tool.both_directions:
                key = (row.section, row.proto, row.size, row.tool)
                if key not in both:
                    both[key] = run_tool(session, tool, job)
                m = both[key][row.direction]
            else:
                m = run_tool(session, tool, job)[row.direction]
        except Exception as error:  # a peer tool that fails loses its row, not the run
            print("  %s %s %s %d %s failed: %s" % (row.tool, row.section, row.proto, row.size,
                                                  row.direction, error), file=sys.stderr)
            continue
        record(row, m)


def udp_send_cost(binary, out_dir, cpu):
    """The cost of a datagram sent to a named address on an unconnected
    socket against a send on a connected one, over loopback."""
    cost = os.path.join(os.path.dirname(binary), "udp_send_cost")
    text = subprocess.run([cost, "3"], capture_output=True, text=True, preexec_fn=pinned_to(cpu)).stdout
    print("Datagrams sent per second over loopback, send-to against connected send:")
    print(text, end="")
    with open(os.path.join(out_dir, "udp_send_cost.txt"), "w") as f:
        f.write(text)
