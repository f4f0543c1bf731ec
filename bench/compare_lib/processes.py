"""Child processes and what they cost: CPU seconds from the kernel's
accounting, peak resident memory sampled from /proc, and the UDP stack's
datagram counters."""

import dataclasses
import os
import re
import select
import signal
import subprocess
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


@dataclasses.dataclass(frozen=True)
class Usage:
    user: float = 0.0     # CPU seconds in user space
    system: float = 0.0   # CPU seconds in the kernel
    peak_kib: int = 0     # peak resident memory

    @property
    def cpu(self):
        return self.user + self.system

    def since(self, start):
        """The CPU time spent after `start`; the peak is this one's."""
        return Usage(self.user - start.user, self.system - start.system, self.peak_kib)


def pinned_to(cpu):
    """A preexec_fn that puts the child on `cpu`, or None to leave it be."""
    return (lambda: os.sched_setaffinity(0, {cpu})) if cpu is not None else None


class Proc:
    """A child process whose CPU time we read while it runs (from /proc) and
    after it ends (from wait4), and whose peak memory we sample from /proc
    while it runs: the kernel's own peak for a child includes the memory of
    the Python process it was forked from. Started by Processes.start."""

    def __init__(self, argv, ns=None, cpu=None):
        if ns:
            argv = ["ip", "netns", "exec", ns] + argv
        self.popen = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                      preexec_fn=pinned_to(cpu))
        self.output = b""
        self.usage = None
        self.peak = 0

    def touch(self):
        """Updates the peak resident memory, while the program runs."""
        try:
            with open("/proc/%d/status" % self.popen.pid) as f:
                self.peak = max(self.peak, int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1)))
        except (OSError, AttributeError):
            pass

    def sample(self):
        """The Usage so far."""
        if self.usage:
            return self.usage
        self.touch()
        try:
            with open("/proc/%d/stat" % self.popen.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if fields[0] == "Z":
                return self.reap()
            return Usage(int(fields[11]) / CLOCK_TICKS, int(fields[12]) / CLOCK_TICKS, self.peak)
        except OSError:
            return self.reap()

    def reap(self):
        if self.usage is None:
            _, status, ru = os.wait4(self.popen.pid, 0)
            self.popen.returncode = status
            self.usage = Usage(ru.ru_utime, ru.ru_stime, self.peak)
        return self.usage

    def read_until(self, text, timeout, companion=None):
        """Reads output until `text` has appeared or the output ends,
        sampling the peak memory of this process and `companion` meanwhile."""
        deadline = time.time() + timeout
        fd = self.popen.stdout.fileno()
        while text.encode() not in self.output and time.time() < deadline:
            self.touch()
            if companion:
                companion.touch()
            ready, _, _ = select.select([fd], [], [], min(0.25, max(0.0, deadline - time.time())))
            if not ready:
                continue
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            self.output += chunk
        return text.encode() in self.output

    def finish(self, timeout, companion=None):
        self.read_until("\0never\0", timeout, companion)
        return self.reap()

    def stop(self):
        usage = self.sample()
        if self.popen.poll() is None and self.usage is None:
            self.popen.send_signal(signal.SIGINT)
            try:
                self.popen.wait(5)
            except subprocess.TimeoutExpired:
                self.popen.kill()
        return usage


class Processes:
    """Starts the run's processes and, on leaving the with block however it
    is left, kills every one still running."""

    def __init__(self):
        self._started = []

    def start(self, argv, ns=None, cpu=None):
        proc = Proc(argv, ns, cpu)
        self._started.append(proc)
        return proc

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for proc in self._started:
            if proc.popen.poll() is None:
                proc.popen.kill()
                proc.popen.wait()
            proc.popen.stdout.close()
        return False


@dataclasses.dataclass(frozen=True)
class Counters:
    """One UDP stack's datagram counters."""
    sent: int      # OutDatagrams
    received: int  # InDatagrams


def parse_snmp(text):
    """The UDP Counters from the text of /proc/net/snmp."""
    udp = [line.split() for line in text.splitlines() if line.startswith("Udp:")]
    names, values = udp[0], udp[1]
    return Counters(int(values[names.index("OutDatagrams")]), int(values[names.index("InDatagrams")]))


def udp_counters(ns):
    """The Counters of a namespace's UDP stack, or of this host's for
    loopback (ns None)."""
    if ns:
        text = subprocess.run(["ip", "netns", "exec", ns, "cat", "/proc/net/snmp"],
                              capture_output=True, text=True).stdout
    else:
        with open("/proc/net/snmp") as f:
            text = f.read()
    return parse_snmp(text)
