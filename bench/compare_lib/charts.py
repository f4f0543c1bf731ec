"""The gnuplot charts: throughput.svg (TCP over loopback) and udp.svg
(received datagrams per second), drawn by one helper."""

import dataclasses
import os
import shutil
import subprocess
from typing import List, Optional, Tuple

from .tools import BY_NAME, TOOLS

DIRECTIONS = {"c2s": "client to server", "s2c": "server to client"}


@dataclasses.dataclass
class Series:
    tool: str
    direction: str
    points: List[Tuple[int, float]]
    place: str = ""                   # in the title, when the chart shows both places
    point_type: Optional[int] = None


def plot(out_dir, data_name, svg_name, title, xlabel, ylabel, series, y_format, log_y=False):
    """Writes the points to data_name and draws svg_name with gnuplot: one
    line per Series, one colour per tool, client to server solid and server
    to client dashed, THROVA's line thicker. Series without points are left
    out."""
    data = os.path.join(out_dir, data_name)
    series = [s for s in series if s.points]
    if not series:
        return
    with open(data, "w") as f:
        for s in series:
            f.write("# %s\n" % " ".join(x for x in (s.tool, s.place, s.direction) if x))
            for x, y in s.points:
                f.write(("%d " + y_format + "\n") % (x, y))
            f.write("\n\n")
    plots = []
    for index, s in enumerate(series):
        style = "lc rgb '%s' dt %d" % (BY_NAME[s.tool].colour, 1 if s.direction == "c2s" else 2)
        if s.point_type is not None:
            style += " pt %d" % s.point_type
        style += " lw %d" % (3 if BY_NAME[s.tool].role == "subject" else 1)
        label = " ".join(x for x in (s.tool, s.place, DIRECTIONS[s.direction]) if x)
        plots.append("'%s' index %d with linespoints %s title '%s'" % (data, index, style, label))
    script = [
        "set terminal svg size 900,560 dynamic",
        "set output '%s'" % os.path.join(out_dir, svg_name),
        "set title '%s'" % title,
        "set logscale x 2"] + (["set logscale y"] if log_y else []) + [
        "set xlabel '%s'" % xlabel, "set ylabel '%s'" % ylabel, "set key outside right", "set grid",
        "plot " + ", ".join(plots)]
    subprocess.run(["gnuplot"], input="\n".join(script), text=True, check=False)


def udp_series(summary):
    """Received datagrams per second against the size, one line per tool,
    place and direction."""
    series = []
    for section, place in (("loopback", "loopback"), ("netns", "veth")):
        for direction in DIRECTIONS:
            for tool in TOOLS:
                points = [(r.size, r.received_dg_s or 1) for r in summary
                          if r.proto == "UDP" and r.section == section and r.direction == direction
                          and r.tool == tool.name]
                series.append(Series(tool.name, direction, points, place,
                                     7 if section == "netns" else 5))
    return series


def tcp_series(summary):
    """MiB/s over loopback against the block size, one line per tool and
    direction."""
    return [Series(tool.name, direction,
                   [(r.size, r.MiB_s) for r in summary if r.proto == "TCP" and r.section == "loopback"
                    and r.tool == tool.name and r.direction == direction])
            for direction in DIRECTIONS for tool in TOOLS]


def charts(out_dir, summary):
    if not shutil.which("gnuplot"):
        print("gnuplot missing: no chart")
        return
    plot(out_dir, "udp_chart.dat", "udp.svg",
         "UDP: datagrams received per second (THROVA from its own count)",
         "datagram size (bytes)", "received datagrams/s", udp_series(summary), "%.0f", log_y=True)
    plot(out_dir, "chart.dat", "throughput.svg",
         "TCP over loopback, 128 KiB socket buffers (iperf3-auto, iperf2-auto: autotuned)",
         "block size (bytes)", "MiB/s", tcp_series(summary), "%.2f")
