"""Writes a KT5820 log file as kt5820log --wall-clock writes it: a day at 20 readings a second
(1,728,000 lines, about 90 MB with the wall clock, 40 MB without), a temperature that wanders
across the power-on limits of 30 and 10 degrees now and then.

    python3 bench/day_log.py OUT [--lines N] [--no-wall-clock] [--interval MS]
"""

import argparse
import datetime
import math
import random


def number(v):
    # The log's number text: " 25.25", "-.5", " 0": no zero before the point, no trailing zeros.
    text = ("%.3f" % v).rstrip("0").rstrip(".")
    if text in ("", "-0"):
        text = "0"
    if text.startswith("0."):
        text = text[1:]
    elif text.startswith("-0."):
        text = "-" + text[2:]
    return text if text.startswith("-") else " " + text


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--lines", type=int, default=1_728_000)
    ap.add_argument("--interval", type=int, default=50)
    ap.add_argument("--no-wall-clock", action="store_true")
    a = ap.parse_args()
    wall = not a.no_wall_clock
    rng = random.Random(5)
    start = datetime.datetime(2026, 12, 13, 8, 0, 0, tzinfo=datetime.timezone(datetime.timedelta(hours=1)))
    head = "\r\nKT5820 Log File,\r\n\r\nTime,Temp \xb0C,T High \xb0C,T Low \xb0C" + (",Date Time" if wall else "") + "\r\n"
    with open(a.out, "wb") as f:
        f.write(head.encode("cp1252"))
        chunk = []
        for i in range(a.lines):
            ms = i * a.interval
            # A slow day's swing, a faster wobble and quarter-degree steps with noise.
            t = 20 + 12 * math.sin(ms / 3.6e6 * 0.9) + 3 * math.sin(ms / 4.1e5) + rng.uniform(-0.2, 0.2)
            t = round(t * 4) / 4
            line = "%s,%s, 30, 10," % (number(ms / 1000).strip(), number(t))
            if wall:
                stamp = start + datetime.timedelta(milliseconds=ms)
                line += stamp.isoformat(timespec="milliseconds") + ","
            chunk.append(line + "\r\n")
            if len(chunk) >= 10000:
                f.write("".join(chunk).encode("cp1252"))
                chunk = []
        f.write("".join(chunk).encode("cp1252"))


if __name__ == "__main__":
    main()
