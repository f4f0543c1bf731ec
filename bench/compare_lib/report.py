"""The run's files (rows.csv, results.csv, machine.txt) and its tables."""

import csv
import dataclasses
import os
import re
import statistics

ROW_COLUMNS = ["section", "proto", "size", "direction", "tool", "round", "MiB_s", "loss_pct",
               "sent_dg_s", "received_dg_s", "client_user_s", "client_sys_s", "client_peak_kib",
               "server_user_s", "server_sys_s", "server_peak_kib"]


def write_csvs(out_dir, measurements, summary):
    """rows.csv: every measurement; results.csv: the summary."""
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "rows.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(ROW_COLUMNS)
        for row, runs in measurements.items():
            for i, m in enumerate(runs):
                w.writerow(list(dataclasses.astuple(row)) + [
                    i + 1, "%.2f" % m.rate, m.loss, m.sent, m.received,
                    m.client.user, m.client.system, m.client.peak_kib,
                    m.server.user, m.server.system, m.server.peak_kib])
    with open(os.path.join(out_dir, "results.csv"), "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=[field.name for field in dataclasses.fields(summary[0])])
        w.writeheader()
        for r in summary:
            w.writerow({k: ("%.4g" % v if isinstance(v, float) else v)
                        for k, v in dataclasses.asdict(r).items()})


def write_machine(out_dir, rounds, placement):
    with open("/proc/cpuinfo") as f:
        model = re.search(r"model name\s*:\s*(.*)", f.read())
    with open(os.path.join(out_dir, "machine.txt"), "w") as f:
        f.write("CPU: %s, %d cores; kernel %s; %d rounds; %s\n" % (
            model.group(1) if model else "?", os.cpu_count() or 0, os.uname().release, rounds,
            placement))


def print_table(summary):
    print("%-8s %-3s %5s %-3s %-11s %9s %17s %6s %8s %8s %6s %6s %6s %6s %11s %11s"
          % ("where", "", "size", "dir", "tool", "MiB/s", "(min-max)", "ratio", "cCPU/GiB", "sCPU/GiB",
             "cUsr%", "sUsr%", "cMiB", "sMiB", "sent dg/s", "recv dg/s"))
    for r in summary:
        print("%-8s %-3s %5d %-3s %-11s %9.1f %17s %6s %8.3f %8.3f %6.2f %6.2f %6.1f %6.1f %11s %11s" % (
            r.section, r.proto, r.size, r.direction, r.tool, r.MiB_s, "(%.1f-%.1f)" % (r.min, r.max),
            "%.2f" % r.ratio_to_best_peer if r.ratio_to_best_peer else "",
            r.client_cpu_s_per_GiB, r.server_cpu_s_per_GiB, r.client_user_pct, r.server_user_pct,
            r.client_peak_kib / 1024, r.server_peak_kib / 1024,
            "%.0f" % r.sent_dg_s if r.sent_dg_s is not None else "",
            "%.0f" % r.received_dg_s if r.received_dg_s is not None else ""))


def print_udp_table(summary, best):
    """UDP rows: datagrams per second, loss, CPU per million received
    datagrams, and THROVA's received datagrams against `best`, the best
    peer's by (section, size, direction)."""
    print("%-8s %5s %-3s %-7s %11s %11s %6s %9s %9s %7s" % (
        "where", "size", "dir", "tool", "sent dg/s", "recv dg/s", "loss%", "cCPU/Mdg", "sCPU/Mdg",
        "x best"))
    for r in summary:
        if r.proto != "UDP":
            continue
        peer = best.get((r.section, r.size, r.direction))
        print("%-8s %5d %-3s %-7s %11s %11.0f %6s %9.3f %9.3f %7s" % (
            r.section, r.size, r.direction, r.tool,
            "%.0f" % r.sent_dg_s if r.sent_dg_s else "", r.received_dg_s or 0,
            "%.0f" % r.loss_pct if r.loss_pct is not None else "",
            r.client_cpu_s_per_M_dg, r.server_cpu_s_per_M_dg,
            "%.2f" % ((r.received_dg_s or 0) / peer) if r.tool == "throva" and peer else ""))


def print_standings(ratios):
    """`ratios`: each tool's sorted ratios to the best of the others. With
    run-to-run noise larger than the differences, no tool reaches the best
    of the others in most rows."""
    print("Each tool against the best of the others, row by row:")
    for tool, values in ratios.items():
        print("  %-7s at or above it in %2d of %2d rows; ratio min %.2f, median %.2f" % (
            tool, sum(1 for x in values if x >= 1.0), len(values), values[0], statistics.median(values)))
