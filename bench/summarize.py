#!/usr/bin/env python3
"""Turns the JSON of one benchmark run into the tables of docs/PERFORMANCE.md."""
import json
import sys


def main(path):
    with open(path) as f:
        run = json.load(f)
    median = {}
    counters = {}
    for b in run["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        parts = b["run_name"].split("/")
        key = tuple(p for p in parts if not p.startswith(("min_time", "iterations", "repeats")))
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        median[key] = b["real_time"] * scale  # ms
        for counter in ("bytes_per_value", "frames_per_reading"):
            if counter in b:
                counters[key] = b[counter]

    def ms(key):
        return median.get(key)

    def fmt(v, digits=3):
        if v is None:
            return "skipped"
        return f"{v:.{digits}g}" if v < 100 else f"{v:.0f}"

    floor = ms(("frame", "floor"))
    sizes = ["1000", "10000", "100000", "1000000"]
    views = [("last_minute", "last minute"), ("whole_run", "whole run")]
    print("| Readings | View | Strip chart (ms) | QCustomPlot (ms) | Qt Charts (ms) |"
          " QCustomPlot ÷ strip | Qt Charts ÷ strip | Strip ÷ floor | Bytes per value |")
    print("|---:|---|---:|---:|---:|---:|---:|---:|---:|")
    for size in sizes:
        for view, label in views:
            s = ms(("frame", "strip", view, size))
            c = ms(("frame", "qcustomplot", view, size))
            q = ms(("frame", "qtcharts", view, size))
            ratio = lambda peer: f"{peer / s:.0f}×" if peer and s else "–"
            bpv = counters.get(("frame", "strip", view, size))
            print(f"| {int(size):,} | {label} | {fmt(s)} | {fmt(c)} | {fmt(q)} | {ratio(c)} |"
                  f" {ratio(q)} | {s / floor:.2f}× | {bpv:.2f} |" if s and floor else "")
    append_ns = ms(("append",))
    print()
    print(f"Painting floor (three 930-point polylines): {fmt(floor)} ms.  ")
    print(f"Appending one reading to the history and telling the hidden chart: {append_ns * 1e6:.0f} ns.")
    print()
    print("| Readings | View | Read cycle (ms) | Frames per reading | Frame every reading (ms) |")
    print("|---:|---|---:|---:|---:|")
    for size in ("1000", "1000000"):
        for view, label in views:
            r = ms(("read_cycle", "strip", view, size))
            f = counters.get(("read_cycle", "strip", view, size))
            if r is not None and f is not None:
                print(f"| {int(size):,} | {label} | {fmt(r)} | {f:.2f} |"
                      f" {fmt(ms(('frame', 'strip', view, size)))} |")
    print()

    # The targets.
    def check(ok, text):
        print(f"- {'met' if ok else 'MISSED'}: {text}")

    whole = ms(("frame", "strip", "whole_run", "1000000"))
    check(whole <= 3 * floor, f"whole-run frame at 1e6 within 3× the floor: {whole / floor:.2f}×")
    c = ms(("frame", "qcustomplot", "whole_run", "1000000"))
    if c:
        check(c / whole >= 20, f"≥20× faster than QCustomPlot at 1e6, whole run: {c / whole:.0f}×")
    q = ms(("frame", "qtcharts", "whole_run", "1000000"))
    if q:
        check(q / whole >= 1000, f"≥1000× faster than Qt Charts at 1e6, whole run: {q / whole:.0f}×")
    for view, label in views:
        r = ms(("frame", "strip", view, "1000000")) / ms(("frame", "strip", view, "1000"))
        check(r <= 2.5, f"{label}: frame at 1e6 within 2.5× of the frame at 1e3: {r:.2f}×")
    bpv = counters.get(("frame", "strip", "whole_run", "1000000"))
    check(bpv <= 8, f"≤8 bytes per stored value at 1e6: {bpv:.2f}")
    check(append_ns * 1e6 < 1000, f"appending a reading under 1 µs: {append_ns * 1e6:.0f} ns")


if __name__ == "__main__":
    main(sys.argv[1])
