"""The settings of one run of bench/compare, fixed before the first row."""

import dataclasses
import os
import re
from typing import Optional, Tuple

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LOOPBACK_TCP_SIZES = (1024, 2048, 4096, 8192, 16384, 32767)
OTHER_SIZES = (1024, 8192, 32767)
MiB = 1 << 20

# THROVA's own phase, for when its source does not say.
DEFAULT_PHASE = 6
TIMING_HEADER = os.path.join("src", "settings", "timing.h")


def phase_seconds(root=ROOT):
    """How long THROVA sends in one direction, in seconds. THROVA takes no
    option for it, so its source is the authority: the peers are run for
    the same time and every per-second figure divides by it. Read from the
    default of Timing::phase_ms, in whole seconds as THROVA names it; 6
    while that header is absent."""
    try:
        with open(os.path.join(root, TIMING_HEADER)) as f:
            match = re.search(r"phase_ms\s*=\s*(\d+)", f.read())
    except OSError:
        return DEFAULT_PHASE
    return int(match.group(1)) // 1000 if match else DEFAULT_PHASE


@dataclasses.dataclass(frozen=True)
class Config:
    phase: int = DEFAULT_PHASE                  # seconds every tool sends in one direction
    loopback_tcp_sizes: Tuple[int, ...] = LOOPBACK_TCP_SIZES  # TCP over loopback: every default block size
    other_sizes: Tuple[int, ...] = OTHER_SIZES                # UDP and the veth pair
    server_cpu: Optional[int] = None            # CPU for every server, or None: unpinned
    client_cpu: Optional[int] = None
    udp_only: bool = False

    @property
    def placement(self):
        if self.server_cpu is None:
            return "unpinned"
        return "server on CPU %d, client on CPU %d" % (self.server_cpu, self.client_cpu)
