#!/usr/bin/python3
# Usage: /usr/bin/python3 bench/desktop.py [--bin build-bench/bin] [--starts 7] [--seconds 60] [--runs 1]
"""The evaluation program's start-up time and CPU use on the desktop, on the simulated board.

Start-up: under a virtual X server of its own, the program and a bare Qt window of the same
size (bench/bare_window.cpp) are started the same way, in turns, by bench/startup_probe.cpp,
which times each from its start until its window is mapped on the X server. The program's part
is its time less the bare window's, less the waits that the board's start-up must make (one
bus enable and the wait after it).

CPU: the program runs on the simulated board; on each tab in turn (General, Readings,
Settings, switched with Ctrl+Tab as a user does) the script takes the process's own CPU time
(utime + stime of /proc/PID/stat, every thread) over a stretch of wall time, so that other
load on the machine changes the figure little. The first reading of each tab is taken after a
few seconds' rest.

The machine may be busy with other work: start-ups are repeated and the quietest (shortest)
is the one to read, CPU runs likewise (--runs). Needs Xvfb and xdotool.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchkit import X, fail  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MAIN_TITLE = "KT5820 / KTT5821 Evaluatiton Software"
BARE_TITLE = "bare window"
TABS = ["General", "Readings", "Settings"]
# What the simulated board's start-up waits for in any program: one bus enable and the wait
# after it, ms.
BOARD_WAITS_MS = 200
TICKS = os.sysconf("SC_CLK_TCK")


class Started:
    """A program started by the probe, running until stop()."""

    def __init__(self, probe, title, command, env, cwd):
        self.probe = subprocess.Popen([probe, title, *command], env=env, cwd=cwd,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.probe.stdout.readline().split()
        if len(line) != 4 or line[0] != "mapped":
            self.probe.wait(30)
            fail("%s did not show its window: %s" % (command[0], self.probe.stderr.read().strip()))
        self.mapped_ms = float(line[1])
        self.pid = int(line[2])
        self.cpu_ms = float(line[3])

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.pid) as f:
            # The fields after the name, which is in parentheses and may hold spaces.
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime

    def stop(self):
        os.kill(self.pid, signal.SIGTERM)
        try:
            self.probe.wait(10)
        except subprocess.TimeoutExpired:
            os.kill(self.pid, signal.SIGKILL)
            self.probe.wait(10)


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=os.path.join(REPO, "build-bench", "bin"),
                        help="the folder of the built program, its board library, bare_window and "
                             "startup_probe (default build-bench/bin)")
    parser.add_argument("--starts", type=int, default=7, help="start-ups of each (default 7)")
    parser.add_argument("--seconds", type=float, default=60, help="CPU time taken over, per tab (default 60)")
    parser.add_argument("--settle", type=float, default=5, help="rest before each tab's CPU time (default 5)")
    parser.add_argument("--runs", type=int, default=1, help="CPU runs over the three tabs (default 1)")
    args = parser.parse_args()
    folder = os.path.abspath(args.bin)
    program = os.path.join(folder, "kt5820eval")
    bare = os.path.join(folder, "bare_window")
    probe = os.path.join(folder, "startup_probe")
    for path in (program, bare, probe):
        if not os.access(path, os.X_OK):
            fail("no %s (build it first)" % path)

    work = tempfile.mkdtemp(prefix="kt5820-desktop-")
    x = X()
    env = {k: v for k, v in os.environ.items() if not k.startswith(("KT_", "QT_"))}
    env.update(DISPLAY=x.display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=work)
    try:
        print("load average at the start: %s" % load())
        if args.starts > 0:
            times = {"program": [], "bare": []}
            cpu = {"program": [], "bare": []}
            for _ in range(args.starts):
                for name, title, command in (("bare", BARE_TITLE, [bare, BARE_TITLE]),
                                             ("program", MAIN_TITLE, [program])):
                    started = Started(probe, title, command, env, work)
                    times[name].append(started.mapped_ms)
                    cpu[name].append(started.cpu_ms)
                    started.stop()
            print("\nStart-up until the window is mapped, ms (%d each): wall time, and the CPU time "
                  "the process used by then" % args.starts)
            print("%-14s %8s %8s   %s" % ("", "shortest", "median", "every run"))
            for name in ("bare", "program"):
                for what, figures in (("wall", times), ("CPU", cpu)):
                    t = figures[name]
                    print("%-14s %8.0f %8.0f   %s" % (name + " " + what, min(t), statistics.median(t),
                                                       " ".join("%.0f" % v for v in t)))
            own = min(times["program"]) - min(times["bare"]) - BOARD_WAITS_MS
            print("program less bare window less the board's waits (%d ms), shortest: %.0f ms"
                  % (BOARD_WAITS_MS, own))
            print("program's CPU less bare window's, medians: %.0f ms"
                  % (statistics.median(cpu["program"]) - statistics.median(cpu["bare"])))

        if args.runs > 0:
            print("\nCPU: %% of one core over %.0f s on each tab (%d run(s))" % (args.seconds, args.runs))
            figures = {tab: [] for tab in TABS}
            for _ in range(args.runs):
                started = Started(probe, MAIN_TITLE, [program], env, work)
                try:
                    window = x.xdo("search", "--onlyvisible", "--name", "^" + MAIN_TITLE + "$").split()[-1]
                    x.xdo("windowfocus", "--sync", window)
                    x.xdo("mousemove", 1000, 750)  # the pointer off the window
                    for k, tab in enumerate(TABS):
                        if k > 0:
                            x.xdo("key", "ctrl+Tab")
                        time.sleep(args.settle)
                        cpu0, t0 = started.cpu_seconds(), time.monotonic()
                        time.sleep(args.seconds)
                        cpu1, t1 = started.cpu_seconds(), time.monotonic()
                        figures[tab].append(100 * (cpu1 - cpu0) / (t1 - t0))
                        print("  %-9s %6.2f %%" % (tab, figures[tab][-1]), flush=True)
                finally:
                    started.stop()
            print("%-10s %8s %8s" % ("tab", "lowest", "median"))
            for tab in TABS:
                print("%-10s %7.2f%% %7.2f%%" % (tab, min(figures[tab]), statistics.median(figures[tab])))
        print("\nload average at the end: %s" % load())
    finally:
        x.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
