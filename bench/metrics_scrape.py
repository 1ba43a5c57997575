#!/usr/bin/python3
# Usage: /usr/bin/python3 bench/metrics_scrape.py [--program build/bin/kt5820log] [--scrapes 20000]
#        [--idle 64]
"""The cost of one scrape of kt5820log --metrics.

Starts the logging command on the simulated board with --metrics on a free port of
127.0.0.1, lets it settle, and measures its CPU time (user + system, from /proc/PID/stat)
over a quiet spell of the same length as the scrapes take, then while this script scrapes
/metrics as fast as it can, one connection after another. The cost of a scrape is the CPU time
of the scraping spell less that of the quiet one (at the same wall time), divided by the
scrapes. Also gives the wall time of a scrape as this client sees it (median and 99th
percentile) and the size of the answer. With --idle N, N idle connections from another
loopback address (127.0.0.2) are held open for the whole of the scrapes, as a bad client or a
port scanner would: every half second those that the server let go (a peer's limit, the head's
deadline) are opened again.
"""

import argparse
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def scrape(port):
    with socket.create_connection(("127.0.0.1", port)) as connection:
        connection.sendall(b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        answer = b""
        while chunk := connection.recv(65536):
            answer += chunk
    if not answer.startswith(b"HTTP/1.1 200 "):
        sys.exit("metrics_scrape: unexpected answer: " + answer[:80].decode("latin-1"))
    return answer


def hold(port):
    """An idle connection from another loopback address."""
    connection = socket.socket()
    connection.bind(("127.0.0.2", 0))
    connection.connect(("127.0.0.1", port))
    connection.setblocking(False)
    return connection


def alive(connection):
    try:
        return connection.recv(1) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default=os.path.join(REPO, "build/bin/kt5820log"))
    parser.add_argument("--scrapes", type=int, default=20000)
    parser.add_argument("--idle", type=int, default=0)
    args = parser.parse_args()

    env = dict(os.environ, KT_SIM_CONVERSION_MS="0")
    with tempfile.TemporaryDirectory() as folder:
        command = subprocess.Popen(
            [args.program, "--board", "sim", "--metrics", "127.0.0.1:0",
             "--output", os.path.join(folder, "run.csv")],
            env=env, stderr=subprocess.PIPE, text=True)
        try:
            port = None
            for line in command.stderr:
                match = re.search(r"Metrics at http://127\.0\.0\.1:(\d+)/metrics", line)
                if match:
                    port = int(match.group(1))
                    break
            if port is None:
                sys.exit("metrics_scrape: the command told no address")
            # What it prints from now on is a line a minute; the pipe can't fill.
            time.sleep(2)

            idle = [hold(port) for _ in range(args.idle)]
            start_cpu, start = cpu_seconds(command.pid), time.monotonic()
            walls = []
            size = 0
            held_at = time.monotonic()
            for _ in range(args.scrapes):
                before = time.perf_counter()
                size = len(scrape(port))
                walls.append(time.perf_counter() - before)
                if idle and time.monotonic() - held_at > 0.5:
                    idle = [s if alive(s) else hold(port) for s in idle]
                    held_at = time.monotonic()
            busy_cpu, busy = cpu_seconds(command.pid) - start_cpu, time.monotonic() - start

            start_cpu = cpu_seconds(command.pid)
            time.sleep(busy)
            quiet_cpu = cpu_seconds(command.pid) - start_cpu
        finally:
            command.terminate()
            command.wait()

    walls.sort()
    per_scrape = (busy_cpu - quiet_cpu) / args.scrapes
    print(f"scrapes:                  {args.scrapes} in {busy:.1f} s")
    print(f"CPU while scraping:       {busy_cpu:.2f} s; over a quiet spell as long: {quiet_cpu:.2f} s")
    print(f"CPU time per scrape:      {per_scrape * 1e6:.0f} µs")
    print(f"wall time per scrape:     median {statistics.median(walls) * 1e6:.0f} µs, "
          f"99th percentile {walls[int(len(walls) * 0.99)] * 1e6:.0f} µs (this client's view)")
    print(f"answer:                   {size} bytes with its head")
    print(f"idle connections held:    {args.idle}")


if __name__ == "__main__":
    main()
