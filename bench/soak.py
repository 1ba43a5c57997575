#!/usr/bin/python3
# Usage: /usr/bin/python3 bench/soak.py [--minutes 3] [--interval 10] [--every 5] [--program build/bin/kt5820eval]
"""Soak run of the evaluation program on the simulated board.

Starts the program under a virtual X server of its own, switches logging on through its own
interval box, "Log Data" button and file dialog (with xdotool, like a user), and lets it run.
Every few seconds it samples the program's resident memory (VmRSS), counts the log lines
written and the read cycles in the board's trace, and takes the drift of the log: when the
newest line was written (the file's modification time), after the start of logging, less that
line's time column. At the end it stops logging
through the button and checks every log line: its form, and that the time column runs on
without a gap. A leak shows as RSS that keeps growing after the warm-up; a lost line as a gap
in the times or as fewer lines than the interval asks for; a late schedule as a drift that
grows with the run.

Needs Xvfb and xdotool. Leaves nothing behind but what --keep asks for.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchkit import X, fail, rss_kib  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MAIN_TITLE = "KT5820 / KTT5821 Evaluatiton Software"
DIALOG_TITLE = "Log Data"
# Places in the main window, pixels from its client area's top-left corner.
TAB_SETTINGS = (167, 12)
LOG_DATA = (196, 228)
LOG_INTERVAL = (220, 265)

HEADER = b"\r\nKT5820 Log File,\r\n\r\nTime,Temp \xb0C,T High \xb0C,T Low \xb0C\r\n"
DATA_LINE = re.compile(rb"^(-?[0-9]*\.?[0-9]*),( [0-9.]+|-[0-9.]+),( [0-9]+|-[0-9]+),( [0-9]+|-[0-9]+),$")
POLL = b"VendorIORequest DC 4A 0000 1 2 -> 0"


class Counter:
    """Counts whole lines matching a test in a growing file, reading only what is new."""

    def __init__(self, path, separator, accept):
        self.path, self.separator, self.accept = path, separator, accept
        self.offset, self.count, self.rest, self.last = 0, 0, b"", None

    def update(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return self.count
        self.offset += len(data)
        parts = (self.rest + data).split(self.separator)
        self.rest = parts.pop()
        accepted = [part for part in parts if self.accept(part)]
        self.count += len(accepted)
        if accepted:
            self.last = accepted[-1]
        return self.count


def time_text(seconds):
    # The log's time: no zero before the point, no trailing zeros ("0", ".25", "-.005").
    text = ("%.6f" % abs(seconds)).rstrip("0").rstrip(".")
    if text.startswith("0."):
        text = text[1:]
    return ("-" if seconds < 0 and text != "0" else "") + (text or "0")


def check_log(path, interval_ms):
    """Checks the whole log; returns (data lines, malformed lines, lines out of time order)."""
    with open(path, "rb") as f:
        content = f.read()
    if not content.startswith(HEADER):
        fail("the log does not start with its header block")
    if not content.endswith(b"\r\n"):
        fail("the log does not end after a whole line")
    lines = content[len(HEADER):].split(b"\r\n")[:-1]
    malformed = sum(1 for line in lines if not DATA_LINE.match(line))
    gaps = 0
    for k, line in enumerate(lines):
        if line.split(b",")[0].decode("latin-1") != time_text(k * interval_ms / 1000):
            gaps += 1
    return len(lines), malformed, gaps


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--minutes", type=float, default=3, help="length of the run (default 3)")
    parser.add_argument("--interval", type=int, default=10,
                        help="log interval typed into the program, ms (default 10: a line every tick)")
    parser.add_argument("--every", type=float, default=5, help="seconds between samples (default 5)")
    parser.add_argument("--program", default=os.path.join(REPO, "build", "bin", "kt5820eval"),
                        help="the built program; its board library and firmware sit beside it")
    parser.add_argument("--keep", metavar="FOLDER", help="keep the log and the trace in this folder")
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    if not os.access(args.program, os.X_OK):
        fail("no program at %s (build it first)" % args.program)

    work = tempfile.mkdtemp(prefix="kt5820-soak-")
    log_path = os.path.join(work, "soak.csv")
    trace_path = os.path.join(work, "trace.txt")
    x = X()
    program = None
    try:
        env = {k: v for k, v in os.environ.items() if not k.startswith(("KT_", "QT_"))}
        env.update(DISPLAY=x.display, QT_QPA_PLATFORM="xcb", KT_SIM_TRACE=trace_path)
        program = subprocess.Popen([args.program], env=env, cwd=work,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        window = x.window(MAIN_TITLE)
        if window is None:
            fail("the main window did not appear")
        x.xdo("windowfocus", window)

        # Logging on, the way a user does it.
        x.click(window, TAB_SETTINGS)
        x.click(window, LOG_INTERVAL)
        x.xdo("key", "ctrl+a", "BackSpace")
        x.xdo("type", "--delay", "20", "--", str(args.interval))
        x.click(window, LOG_DATA)
        dialog = x.window(DIALOG_TITLE)
        if dialog is None:
            fail("the file dialog did not open")
        x.xdo("windowfocus", dialog)
        x.xdo("type", "--delay", "5", "--", log_path)
        x.xdo("key", "Return")
        # Logging starts when the header block is written; its first line comes a tick later.
        end = time.monotonic() + 10
        while not os.path.exists(log_path) and time.monotonic() < end:
            time.sleep(0.005)
        logging_started = time.time()
        if not os.path.exists(log_path):
            fail("logging did not start")

        lines = Counter(log_path, b"\r\n", lambda line: DATA_LINE.match(line) is not None)
        polls = Counter(trace_path, b"\n", lambda line: line.startswith(POLL))
        start = time.monotonic()
        samples = []
        print("%8s %10s %9s %9s %9s %8s %8s %8s" % ("time s", "RSS KiB", "dRSS KiB", "lines", "polls",
                                                     "lines/s", "polls/s", "drift s"))
        duration = args.minutes * 60
        while True:
            now = time.monotonic() - start
            if program.poll() is not None:
                fail("the program ended after %.0f s with status %s: %s"
                     % (now, program.returncode, program.stderr.read().decode(errors="replace")))
            # When the newest whole line was written, after the start of logging, less its time;
            # read again if a line came between the file's time and its content.
            for _ in range(20):
                written_at = os.stat(log_path).st_mtime
                count = lines.update()
                if os.stat(log_path).st_mtime == written_at:
                    break
            stamp = float(lines.last.split(b",")[0] or 0) if lines.last else 0.0
            drift = (written_at - logging_started) - stamp
            sample = (now, rss_kib(program.pid), count, polls.update(), drift)
            if samples:
                previous = samples[-1]
                span = sample[0] - previous[0]
                print("%8.0f %10d %+9d %9d %9d %8.1f %8.1f %8.3f" % (
                    sample[0], sample[1], sample[1] - previous[1], sample[2], sample[3],
                    (sample[2] - previous[2]) / span, (sample[3] - previous[3]) / span, drift),
                      flush=True)
            else:
                print("%8.0f %10d %9s %9d %9d %8s %8s %8.3f" % (
                    sample[0], sample[1], "", sample[2], sample[3], "", "", drift), flush=True)
            samples.append(sample)
            if now >= duration:
                break
            time.sleep(min(args.every, max(0.0, duration - now)))

        # Logging off through the button; the file must not grow afterwards.
        x.click(window, TAB_SETTINGS)
        x.click(window, LOG_DATA)
        time.sleep(1.0)
        size = os.path.getsize(log_path)
        time.sleep(1.0)
        still = os.path.getsize(log_path) == size
        written, malformed, gaps = check_log(log_path, args.interval)
        total_polls = polls.update()

        first, last = samples[0], samples[-1]
        warm = next((s for s in samples if s[0] >= 30), first)
        growth = (last[1] - warm[1]) / max(1e-9, (last[0] - warm[0]) / 60) if last is not warm else 0
        print()
        print("run                 %.0f s, log interval %d ms" % (last[0], args.interval))
        print("RSS                 first %d KiB, last %d KiB, peak %d KiB" % (
            first[1], last[1], max(s[1] for s in samples)))
        print("RSS after 30 s      %+d KiB (%+.1f KiB/min)" % (last[1] - warm[1], growth))
        print("log lines           %d written, %d malformed, %d out of time order" % (written, malformed, gaps))
        cycles = total_polls - first[3]
        ticks = (last[0] - first[0]) / 0.05
        print("read cycles         %d while logging (trace), %.2f log lines per read cycle" % (
            cycles, (last[2] - first[2]) / max(1, cycles)))
        print("lines per tick      %.3f (a 50 ms timer; every line due by a tick is written on it)" % (
            (last[2] - first[2]) / max(1.0, ticks)))
        print("lines per second    %.2f, asked for %.2f" % (
            (last[2] - first[2]) / max(1e-9, last[0] - first[0]), 1000.0 / args.interval))
        print("drift               %.3f s after %.1f min (largest %.3f s; when the newest line was "
              "written, after the start, less its time)" % (
                  last[4], last[0] / 60, max(s[4] for s in samples)))
        print("logging stopped     %s" % ("yes, the file no longer grows" if still else "NO, the file still grows"))
        print("program             %s" % ("running" if program.poll() is None else "ended"))
        ok = still and malformed == 0 and gaps == 0 and program.poll() is None
        if args.keep:
            os.makedirs(args.keep, exist_ok=True)
            shutil.copy(log_path, args.keep)
            shutil.copy(trace_path, args.keep)
        return 0 if ok else 1
    finally:
        if program is not None and program.poll() is None:
            program.send_signal(signal.SIGTERM)
            program.wait(10)
        x.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
