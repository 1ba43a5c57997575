#!/usr/bin/python3
# Usage: /usr/bin/python3 bench/stop_away.py [--runs 10] [--program build/bin/kt5820log]
"""How long kt5820log takes to end on SIGTERM while the simulated board is away.

Two cases, each run a few times:
- opening: the board is being opened again, its bus enable failing (KT_SIM_FAIL_BUS_ENABLES=19
  after KT_SIM_FAIL_TRANSFER=5 took it away), so an opening is 20 attempts 200 ms apart; the
  signal goes in the middle of them (after the tenth attempt is told);
- unplugged: the board is gone (KT_SIM_AWAY), each attempt fails at the firmware download; the
  signal goes while the command waits for its next attempt.
The time is from the signal to the command's end (its exit seen by waitpid), wall clock.
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchkit import fail  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def one_run(program, case, work):
    env = dict(os.environ, KT_SIM_TEMPERATURE="21.5", KT_SIM_CONVERSION_MS="0")
    if case == "opening":
        env.update(KT_SIM_FAIL_BUS_ENABLES="19", KT_SIM_FAIL_TRANSFER="5")
        wait_for, times = b"attempt 10 of 20", 2
    else:
        env.update(KT_SIM_AWAY="1 3600")
        wait_for, times = b"Still away", 1
    path = os.path.join(work, case + ".csv")
    if os.path.exists(path):
        os.remove(path)
    command = subprocess.Popen(
        [program, "--board", "sim", "--device", "kt5821", "--interval", "100", "--reconnect=1",
         "--output", path], env=env, stderr=subprocess.PIPE)
    seen = b""
    while seen.count(wait_for) < times:
        line = command.stderr.readline()
        if not line:
            fail("the command ended early: " + seen.decode(errors="replace"))
        seen += line
    if case == "unplugged":
        time.sleep(0.5)  # half way to the next attempt
    start = time.monotonic()
    command.send_signal(signal.SIGTERM)
    command.wait(60)
    elapsed = time.monotonic() - start
    command.stderr.read()
    if command.returncode != 0:
        fail("status %d" % command.returncode)
    return elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--program", default=os.path.join(REPO, "build/bin/kt5820log"))
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="kt5820-stop-away-")
    with open("/proc/loadavg") as f:
        load = f.read().split()[0]
    print("load average %s, %d cores" % (load, os.cpu_count()))
    for case in ("opening", "unplugged"):
        times = [one_run(args.program, case, work) for _ in range(args.runs)]
        print("%-10s SIGTERM to exit: median %.0f ms, max %.0f ms over %d runs" % (
            case, 1000 * statistics.median(times), 1000 * max(times), len(times)))
    for name in os.listdir(work):
        os.remove(os.path.join(work, name))
    os.rmdir(work)


if __name__ == "__main__":
    main()
