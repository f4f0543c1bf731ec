"""Where a row runs: over loopback (as root, the loopback of a network
namespace of its own, so that its UDP counters hold only the row's
datagrams, whatever else runs on the host), or over a veth pair between
two network namespaces. Namespaces creates and removes them."""

import dataclasses
import os
import shutil
import subprocess
from typing import Optional

SERVER_IP, CLIENT_IP = "198.18.0.1", "198.18.0.2"


@dataclasses.dataclass(frozen=True)
class Place:
    name: str                        # the rows' section: "loopback" or "netns"
    server_host: str                 # the address every client connects to
    server_ns: Optional[str] = None  # the namespace each end runs in, None for this host's
    client_ns: Optional[str] = None

    @property
    def loopback(self):
        return self.name == "loopback"


LOOPBACK = Place("loopback", "127.0.0.1")


class Namespaces:
    """The namespace pair for the "netns" rows: created on entering the with
    block when `wanted`, removed on leaving it however it is left. `place`
    is the Place over the veth pair, or None with the reason in `why_not`.
    `loopback` is the Place of the loopback rows: in a namespace of its own
    where one can be made (root), else this host's."""

    def __init__(self, wanted=True):
        pid = os.getpid()
        self.server_ns, self.client_ns = "thv_bench_s%d" % pid, "thv_bench_c%d" % pid
        self.loopback_ns = "thv_bench_l%d" % pid
        self.wanted = wanted
        self.created = []
        self.place = None
        self.loopback = LOOPBACK
        self.why_not = None

    def __enter__(self):
        try:
            if self._create_loopback():
                self.loopback = Place("loopback", "127.0.0.1", self.loopback_ns, self.loopback_ns)
            self.why_not = self._create() if self.wanted else "skipped on request"
        except BaseException:  # an interrupt half way still removes what exists
            self._remove()
            raise
        if self.why_not is None:
            self.place = Place("netns", SERVER_IP, self.server_ns, self.client_ns)
        else:
            self._remove(keep=self.loopback.server_ns)
        return self

    def _create_loopback(self):
        """Whether the loopback rows' namespace was made, its loopback up."""
        if os.geteuid() != 0 or not shutil.which("ip"):
            return False
        self.created.append(self.loopback_ns)
        for step in (["ip", "netns", "add", self.loopback_ns],
                     ["ip", "-n", self.loopback_ns, "link", "set", "lo", "up"]):
            if subprocess.run(step, stderr=subprocess.DEVNULL).returncode != 0:
                self._remove()
                return False
        return True

    def __exit__(self, *exc):
        self._remove()
        return False

    def _create(self):
        if os.geteuid() != 0 or not shutil.which("ip"):
            return "needs root and iproute2 to create network namespaces"
        s, c = self.server_ns, self.client_ns
        steps = [
            ["ip", "netns", "add", s], ["ip", "netns", "add", c],
            ["ip", "link", "add", "vbs", "netns", s, "type", "veth", "peer", "name", "vbc", "netns", c],
            ["ip", "-n", s, "addr", "add", SERVER_IP + "/24", "dev", "vbs"],
            ["ip", "-n", c, "addr", "add", CLIENT_IP + "/24", "dev", "vbc"],
            ["ip", "-n", s, "link", "set", "lo", "up"], ["ip", "-n", c, "link", "set", "lo", "up"],
            ["ip", "-n", s, "link", "set", "vbs", "up"], ["ip", "-n", c, "link", "set", "vbc", "up"],
        ]
        for step in steps:
            if step[:3] == ["ip", "netns", "add"]:
                self.created.append(step[3])  # before the step: an interrupt may land in it
            if subprocess.run(step, stderr=subprocess.DEVNULL).returncode != 0:
                return "cannot create network namespaces here"
        return None

    def _remove(self, keep=None):
        """Removes what was created, but the namespace `keep`."""
        kept = [ns for ns in self.created if ns == keep]
        while self.created:
            ns = self.created.pop()
            if ns != keep:
                subprocess.run(["ip", "netns", "del", ns], stderr=subprocess.DEVNULL)
        self.created = kept
