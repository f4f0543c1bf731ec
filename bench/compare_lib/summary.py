"""The medians, ranges and ratios of a run, from its measurements: no I/O."""

import dataclasses
import statistics
from typing import Dict, List, Optional

from .tools import BY_NAME


@dataclasses.dataclass(frozen=True)
class Summary:
    """One row of results.csv, its fields in the order of its columns."""
    section: str
    proto: str      # "TCP" or "UDP"
    size: int
    direction: str
    tool: str
    MiB_s: float    # the median
    min: float
    max: float
    ratio_to_best_peer: Optional[float]  # THROVA's rows only
    client_cpu_s_per_GiB: float
    server_cpu_s_per_GiB: float
    client_user_pct: float
    server_user_pct: float
    client_peak_kib: int
    server_peak_kib: int
    sent_dg_s: Optional[float]           # this and the rest: UDP rows only
    received_dg_s: Optional[float]
    loss_pct: Optional[float]
    client_cpu_s_per_M_dg: Optional[float]
    server_cpu_s_per_M_dg: Optional[float]


def per_gib(usage, rate, phase):
    gib = rate * phase / 1024
    return usage.cpu / gib if gib > 0 else float("nan")


def per_million_datagrams(usage, received, phase):
    datagrams = (received or 0) * phase / 1e6
    return usage.cpu / datagrams if datagrams > 0 else float("nan")


def user_share(usage):
    return 100 * usage.user / usage.cpu if usage.cpu > 0 else 0.0


def summarise(measurements, phase):
    """A Summary for every (row, measurements) of `measurements`, in its
    order; `phase` is the seconds each measurement lasted."""
    groups = {}
    for row, runs in measurements.items():
        groups.setdefault((row.section, row.proto, row.size, row.direction), {})[row.tool] = runs
    summary = []
    for (section, proto, size, direction), tools in groups.items():
        best_peer = max((statistics.median(m.rate for m in runs) for tool, runs in tools.items()
                         if BY_NAME[tool].role == "peer"), default=None)
        udp = proto == "u"
        for tool, runs in tools.items():
            def median_of(f, runs=runs):
                return statistics.median(f(m) for m in runs)
            rates = [m.rate for m in runs]
            median = statistics.median(rates)
            summary.append(Summary(
                section, "UDP" if udp else "TCP", size, direction, tool, median, min(rates), max(rates),
                median / best_peer if BY_NAME[tool].role == "subject" and best_peer else None,
                median_of(lambda m: per_gib(m.client, m.rate, phase)),
                median_of(lambda m: per_gib(m.server, m.rate, phase)),
                median_of(lambda m: user_share(m.client)),
                median_of(lambda m: user_share(m.server)),
                max(m.client.peak_kib for m in runs),
                max(m.server.peak_kib for m in runs),
                median_of(lambda m: m.sent or 0) if udp else None,
                median_of(lambda m: m.received or 0) if udp else None,
                median_of(lambda m: m.loss or 0) if udp else None,
                median_of(lambda m: per_million_datagrams(m.client, m.received, phase)) if udp else None,
                median_of(lambda m: per_million_datagrams(m.server, m.received, phase)) if udp else None))
    return summary


def best_peer_datagrams(summary) -> Dict[tuple, float]:
    """The most received datagrams per second of any tool but THROVA, by
    (section, size, direction) of the UDP rows."""
    best = {}
    for r in summary:
        if r.proto == "UDP" and BY_NAME[r.tool].role != "subject":
            key = (r.section, r.size, r.direction)
            best[key] = max(best.get(key, 0), r.received_dg_s or 0)
    return best


def standings(summary) -> Dict[str, List[float]]:
    """Holds every compared tool to the same bar THROVA is held to: for each
    tool, its median against the best median of the other tools, row by
    row, sorted (extra columns left out)."""
    groups = {}
    for r in summary:
        if BY_NAME[r.tool].role != "extra":
            groups.setdefault((r.section, r.proto, r.size, r.direction), {})[r.tool] = r.MiB_s
    ratios = {}
    for tools in groups.values():
        for tool, rate in tools.items():
            others = [x for t, x in tools.items() if t != tool]
            if others:
                ratios.setdefault(tool, []).append(rate / max(others))
    for values in ratios.values():
        values.sort()
    return ratios
