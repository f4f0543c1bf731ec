"""bench/ab's pieces: two revisions of THROVA built from git, the order in
which their runs alternate, and the table of one revision against the
other (medians with min-max, the ratio B/A, CPU seconds per GiB at each
end). The summary and the table do no I/O, so the tests feed them made-up
measurements."""

import dataclasses
import os
import statistics
import subprocess
import sys
from typing import Dict, List, Optional, Tuple

from .summary import per_gib

DIRECTIONS = ("c2s", "s2c")
ARROWS = {"c2s": "c→s", "s2c": "s→c"}
PROTOS = {"tcp": "t", "udp": "u"}


def parse_sizes(text):
    """"1024,8192,32767" or "1k,8k,32k": the block sizes, in order; a size
    must fit the test buffer (1 to 65536)."""
    sizes = []
    for item in text.split(","):
        item = item.strip().lower()
        if not item:
            continue
        value = int(item[:-1]) * 1024 if item.endswith("k") else int(item)
        if not 1 <= value <= 65536:
            raise ValueError("block size out of range: %s" % item)
        sizes.append(value)
    if not sizes:
        raise ValueError("no block size given")
    return tuple(sizes)


def parse_protos(text):
    """"tcp,udp", "tcp" or "udp": THROVA's protocol letters, in order."""
    protos = []
    for item in text.split(","):
        item = item.strip().lower()
        if item not in PROTOS:
            raise ValueError("unknown protocol: %s (tcp or udp)" % item)
        if PROTOS[item] not in protos:
            protos.append(PROTOS[item])
    return tuple(protos)


def parse_pin(text):
    """"S,C": the server's CPU and the client's."""
    server, client = (int(c) for c in text.split(","))
    return server, client


def order(rounds):
    """The labels' order in each round: A then B, then B then A, and so
    on, so that neither revision always runs first after the other."""
    return [("A", "B") if r % 2 == 0 else ("B", "A") for r in range(rounds)]


def resolve(root, rev):
    """The full commit id of `rev` in the repository at `root`; exits with
    a message where there is no such commit."""
    found = subprocess.run(["git", "-C", root, "rev-parse", "--verify", "--quiet", rev + "^{commit}"],
                           capture_output=True, text=True)
    if found.returncode != 0:
        sys.exit(f"bench/ab: no commit {rev!r} in {root}")
    return found.stdout.strip()


def build_revision(root, commit, work_dir):
    """THROVA of `commit`, built in Release in work_dir/<commit>/ from the
    revision's files (git archive: the repository and its worktrees are
    left as they are); an earlier build of the same commit is used again.
    Returns the binary's path."""
    base = os.path.join(work_dir, commit[:12])
    source, build, binary = os.path.join(base, "src"), os.path.join(base, "build"), None
    binary = os.path.join(build, "throva")
    if os.path.exists(binary):
        return binary
    os.makedirs(source, exist_ok=True)
    archive = subprocess.Popen(["git", "-C", root, "archive", commit], stdout=subprocess.PIPE)
    subprocess.run(["tar", "-x", "-C", source], stdin=archive.stdout, check=True)
    if archive.wait() != 0:
        raise RuntimeError("git archive %s failed" % commit)
    subprocess.run(["cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                    "-DTHROVA_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j", "4", "--target", "throva"], check=True,
                   stdout=subprocess.DEVNULL)
    return binary


@dataclasses.dataclass(frozen=True)
class Key:
    proto: str      # "t" or "u"
    size: int
    direction: str  # "c2s" or "s2c"


@dataclasses.dataclass(frozen=True)
class Spread:
    median: float
    min: float
    max: float

    @staticmethod
    def of(values):
        return Spread(statistics.median(values), min(values), max(values))

    def text(self, fmt="%.1f"):
        return (fmt + " (" + fmt + "–" + fmt + ")") % (self.median, self.min, self.max)


@dataclasses.dataclass(frozen=True)
class Side:
    """One revision's runs of one row."""
    runs: int
    rate: Spread          # MiB/s
    client_cpu: float     # CPU s/GiB, medians
    server_cpu: float
    loss: Optional[float] = None  # UDP: median loss %

    def receiver_cpu(self, direction):
        """The receiving end's CPU s/GiB: the server's for client to
        server, the client's for server to client."""
        return self.server_cpu if direction == "c2s" else self.client_cpu


@dataclasses.dataclass(frozen=True)
class AbRow:
    key: Key
    a: Side
    b: Side

    @property
    def ratio(self):
        return self.b.rate.median / self.a.rate.median if self.a.rate.median > 0 else float("nan")

    @property
    def receiver_ratio(self):
        """B's receiving-end CPU per GiB against A's."""
        a = self.a.receiver_cpu(self.key.direction)
        return self.b.receiver_cpu(self.key.direction) / a if a > 0 else float("nan")


def side(runs, phase):
    """A Side from a revision's Measurements (compare_lib.measure) of one
    row."""
    udp = any(m.loss is not None for m in runs)
    return Side(len(runs), Spread.of([m.rate for m in runs]),
                statistics.median(per_gib(m.client, m.rate, phase) for m in runs),
                statistics.median(per_gib(m.server, m.rate, phase) for m in runs),
                statistics.median(m.loss or 0 for m in runs) if udp else None)


def summarise(measurements: Dict[Tuple[str, Key], list], phase) -> List[AbRow]:
    """An AbRow for every Key that both revisions measured, in the order of
    protocol, size and direction; `measurements` maps (label, Key) to that
    revision's Measurements, `phase` the seconds each lasted."""
    keys = sorted({k for label, k in measurements if label == "A"} &
                  {k for label, k in measurements if label == "B"},
                  key=lambda k: (k.proto != "t", k.size, DIRECTIONS.index(k.direction)))
    return [AbRow(k, side(measurements[("A", k)], phase), side(measurements[("B", k)], phase))
            for k in keys]


def table(rows, names):
    """The table as Markdown text: one line per row; `names` are the two
    revisions' texts (A, B)."""
    lines = [
        "A = %s, B = %s" % names,
        "",
        "| proto | size | dir | A MiB/s median (min–max) | B MiB/s median (min–max) | B/A "
        "| A CPU s/GiB client | A CPU s/GiB server | B CPU s/GiB client | B CPU s/GiB server "
        "| receiver CPU B/A | loss % A / B |",
        "|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for r in rows:
        loss = "" if r.a.loss is None else "%.0f / %.0f" % (r.a.loss, r.b.loss or 0)
        lines.append("| %s | %d | %s | %s | %s | %.2f | %.3f | %.3f | %.3f | %.3f | %.2f | %s |" % (
            "TCP" if r.key.proto == "t" else "UDP", r.key.size, ARROWS[r.key.direction],
            r.a.rate.text(), r.b.rate.text(), r.ratio, r.a.client_cpu, r.a.server_cpu,
            r.b.client_cpu, r.b.server_cpu, r.receiver_ratio, loss))
    return "\n".join(lines) + "\n"
