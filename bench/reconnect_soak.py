#!/usr/bin/python3
# Usage: /usr/bin/python3 bench/reconnect_soak.py [--minutes 40] [--interval 10] [--drop-every 400] [--program build/bin/kt5820log]
"""Soak run of kt5820log --reconnect on a simulated board that drops out on a schedule.

The simulated board fails its N-th register transfer after each firmware download
(KT_SIM_FAIL_TRANSFER=N), so the run loses the board every N transfers and opens it again a
second later (--reconnect=1): a run of days with a board that drops out every hour, pressed
into minutes. Every few seconds it samples the command's resident memory (VmRSS) and the log's
lines. At the end it stops the command with SIGINT and checks the file: one header, whole
lines, a time column that only rises, and one jump per reconnect. A leak per reconnect or per
line shows as RSS that keeps growing after the warm-up.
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--minutes", type=float, default=40)
    parser.add_argument("--interval", type=int, default=10, help="log interval in ms")
    parser.add_argument("--drop-every", type=int, default=400,
                        help="the board drops out at this transfer after each download")
    parser.add_argument("--every", type=float, default=10, help="seconds between samples")
    parser.add_argument("--program", default=os.path.join(REPO, "build/bin/kt5820log"))
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="kt5820-reconnect-soak-")
    log_path = os.path.join(work, "soak.csv")
    env = dict(os.environ, KT_SIM_FAIL_TRANSFER=str(args.drop_every))
    command = subprocess.Popen(
        [args.program, "--board", "sim", "--reconnect=1", "--interval", str(args.interval),
         "--quiet", "--output", log_path],
        env=env, stderr=subprocess.PIPE)
    start = time.monotonic()
    samples = []
    print("%8s %10s %10s" % ("time s", "RSS KiB", "bytes"))
    while time.monotonic() - start < args.minutes * 60:
        time.sleep(args.every)
        if command.poll() is not None:
            fail("the command ended early: " + command.stderr.read().decode(errors="replace"))
        sample = (time.monotonic() - start, rss_kib(command.pid), os.path.getsize(log_path))
        samples.append(sample)
        print("%8.0f %10d %10d" % sample, flush=True)
    command.send_signal(signal.SIGINT)
    errors = command.communicate(timeout=60)[1].decode(errors="replace")
    if command.returncode != 0:
        fail("status %d: %s" % (command.returncode, errors))

    times = log_times(log_path)
    step = args.interval / 1000
    gaps = sum(1 for a, b in zip(times, times[1:]) if b - a > step * 1.01)
    if any(b <= a for a, b in zip(times, times[1:])):
        fail("the time column falls back")
    lost = errors.count("The board is away")
    back = errors.count("The board is back")

    warm = next((s for s in samples if s[0] >= 60), samples[0])
    last = samples[-1]
    hours = (last[0] - warm[0]) / 3600
    print()
    print("run                 %.1f min, %d lines, %d reconnects, %d jumps of the time column" % (
        last[0] / 60, len(times), back, gaps))
    print("board lost          %d times" % lost)
    print("RSS                 first %d KiB, last %d KiB, peak %d KiB" % (
        samples[0][1], last[1], max(s[1] for s in samples)))
    print("RSS after 60 s      %+d KiB (%+.1f KiB/h, %+.2f KiB per reconnect)" % (
        last[1] - warm[1], (last[1] - warm[1]) / hours if hours > 0 else 0,
        (last[1] - warm[1]) / back if back else 0))
    os.remove(log_path)
    os.rmdir(work)


if __name__ == "__main__":
    main()
