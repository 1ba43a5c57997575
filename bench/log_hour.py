#!/usr/bin/python3
# Usage: /usr/bin/python3 bench/log_hour.py [--minutes 60] [--interval 100] [--every 10] [--program build/bin/kt5820log]
"""A long run of kt5820log on the simulated board: its CPU share and resident memory.

Starts `kt5820log --board sim --interval MS` (10 readings a second by default) into a file of
its own and, every few seconds, samples the process's CPU time (utime + stime of
/proc/PID/stat, all threads), its resident memory (VmRSS), the lines in the file and the
machine's load average. At the end it stops the command with SIGTERM and checks the file:
one header, whole lines, a time column that runs on one interval at a time.

Reported: the CPU share of one core over the whole run and over each tenth of it, RSS at the
start, after the first minute, at the end and at its peak, and the growth after the first
minute per hour. A leak shows as RSS or CPU share that keep growing in the later tenths.
"""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchkit import fail, log_times, rss_kib  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--minutes", type=float, default=60)
    parser.add_argument("--interval", type=int, default=100, help="log interval in ms")
    parser.add_argument("--every", type=float, default=10, help="seconds between samples")
    parser.add_argument("--program", default=os.path.join(REPO, "build/bin/kt5820log"))
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="kt5820-log-hour-")
    log_path = os.path.join(work, "hour.csv")
    command = subprocess.Popen(
        [args.program, "--board", "sim", "--interval", str(args.interval), "--quiet",
         "--output", log_path], stderr=subprocess.PIPE)
    start = time.monotonic()
    samples = []  # (seconds, cpu seconds, RSS KiB, bytes, load)
    print("%8s %10s %10s %12s %6s" % ("time s", "CPU s", "RSS KiB", "bytes", "load"))
    while time.monotonic() - start < args.minutes * 60:
        time.sleep(args.every)
        if command.poll() is not None:
            fail("the command ended early: " + command.stderr.read().decode(errors="replace"))
        size = os.path.getsize(log_path) if os.path.exists(log_path) else 0
        sample = (time.monotonic() - start, cpu_seconds(command.pid), rss_kib(command.pid), size,
                  load_average())
        samples.append(sample)
        print("%8.0f %10.2f %10d %12d %6.2f" % sample, flush=True)
    command.send_signal(signal.SIGTERM)
    errors = command.communicate(timeout=60)[1].decode(errors="replace")
    if command.returncode != 0:
        fail("status %d: %s" % (command.returncode, errors))

    times = log_times(log_path)
    step = args.interval / 1000
    gaps = sum(1 for a, b in zip(times, times[1:]) if abs(b - a - step) > step / 100)

    first, last = samples[0], samples[-1]
    warm = next((s for s in samples if s[0] >= 60), first)
    hours = (last[0] - warm[0]) / 3600
    print()
    print("run            %.1f min, %d lines, %d steps of the time column off the interval" % (
        last[0] / 60, len(times), gaps))
    print("CPU            %.3f %% of one core over the run (%.2f s of CPU time)" % (
        100 * last[1] / last[0], last[1]))
    tenths = []
    for k in range(10):
        a = samples[len(samples) * k // 10]
        b = samples[min(len(samples) - 1, len(samples) * (k + 1) // 10)]
        if b[0] > a[0]:
            tenths.append("%.3f" % (100 * (b[1] - a[1]) / (b[0] - a[0])))
    print("CPU by tenths  %s %%" % " ".join(tenths))
    print("RSS            first %d KiB, after 60 s %d KiB, last %d KiB, peak %d KiB" % (
        first[2], warm[2], last[2], max(s[2] for s in samples)))
    print("RSS growth     %+d KiB after 60 s (%+.1f KiB/h)" % (
        last[2] - warm[2], (last[2] - warm[2]) / hours if hours > 0 else 0))
    loads = [s[4] for s in samples]
    print("load average   min %.2f, mean %.2f, max %.2f (%d cores)" % (
        min(loads), sum(loads) / len(loads), max(loads), os.cpu_count()))
    os.remove(log_path)
    os.rmdir(work)


if __name__ == "__main__":
    main()
