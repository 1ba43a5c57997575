"""What the benchmark scripts share: a virtual X server driven with xdotool, a process's
resident memory, and the way a script gives up."""

import os
import re
import subprocess
import sys
import time


def fail(message):
    print("%s: %s" % (os.path.splitext(os.path.basename(sys.argv[0]))[0], message), file=sys.stderr)
    sys.exit(1)


class X:
    """A virtual X server and xdotool on it."""

    def __init__(self):
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        number = self.server.stdout.readline().strip()
        if not number:
            fail("Xvfb did not start")
        self.display = ":" + number.decode()

    def xdo(self, *args, check=True):
        result = subprocess.run(["xdotool", *map(str, args)], env=dict(os.environ, DISPLAY=self.display),
                                capture_output=True, text=True, timeout=60)
        if check and result.returncode != 0:
            fail("xdotool %s: %s" % (" ".join(map(str, args)), result.stderr.strip()))
        return result.stdout.strip()

    def window(self, title, timeout=30.0):
        pattern = "^" + re.sub(r"([.\[\]()*+?{}|^$\\])", r"\\\1", title) + "$"
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            found = self.xdo("search", "--onlyvisible", "--name", pattern, check=False).split()
            if found:
                return found[-1]
            time.sleep(0.1)
        return None

    def click(self, window, at):
        self.xdo("mousemove", "--window", window, at[0], at[1], "click", "1")

    def stop(self):
        self.server.terminate()
        self.server.wait(10)


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


# A KT5820 run's header block and data line, as kt5820log writes them without --wall-clock.
KT5820_HEADER = b"\r\nKT5820 Log File,\r\n\r\nTime,Temp \xb0C,T High \xb0C,T Low \xb0C\r\n"
KT5820_LINE = re.compile(
    rb"^(-?[0-9]*\.?[0-9]*),( [0-9.]+|-[0-9.]+),( [0-9]+|-[0-9]+),( [0-9]+|-[0-9]+),$")


def log_times(path):
    """The time column of a log file of one KT5820 run; gives up unless the file holds one
    header block and whole lines of the KT5820's form only."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(KT5820_HEADER) or data.count(b"Log File") != 1:
        fail("not one header")
    lines = data[len(KT5820_HEADER):].split(b"\r\n")
    if lines[-1] != b"":
        fail("the last line is not whole")
    times = []
    for line in lines[:-1]:
        match = KT5820_LINE.match(line)
        if not match:
            fail("a line of another form: %r" % line)
        times.append(float(match.group(1) or 0))
    return times
