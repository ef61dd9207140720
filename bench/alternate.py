#!/usr/bin/env python3
"""Times shell commands against each other, alternating.

    python3 bench/alternate.py RUNS NAME=COMMAND [NAME=COMMAND ...]

Each round runs every command once, in the order given, from the current
folder; the first round is a warm-up. Prints, for each command, the median
wall time and the median user+system time of the rounds after it. A
command that ends with a status other than 0 is named each time. Commands
run through /bin/sh, so that a step such as removing a cache file can come
before the program in the same timed command (time one such step alone as
its own command to see what it costs).
"""

import os
import statistics
import subprocess
import sys
import time


def main():
    if len(sys.argv) < 3 or not sys.argv[1].isdigit():
        sys.exit(__doc__)
    runs = int(sys.argv[1])
    commands = [arg.split("=", 1) for arg in sys.argv[2:]]
    if any(len(c) != 2 for c in commands):
        sys.exit("every command is NAME=COMMAND")
    times = {name: [] for name, _ in commands}
    for round_ in range(runs + 1):
        for name, command in commands:
            start = time.perf_counter()
            p = subprocess.Popen(command, shell=True, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
            _, status, usage = os.wait4(p.pid, 0)
            wall = time.perf_counter() - start
            if status != 0:
                print(f"{name} ended with status {os.waitstatus_to_exitcode(status)}")
            if round_ > 0:
                times[name].append((wall, usage.ru_utime + usage.ru_stime))
    for name, _ in commands:
        walls = [w for w, _ in times[name]]
        cpus = [c for _, c in times[name]]
        print(f"{name:14s} wall {statistics.median(walls) * 1000:8.2f} ms"
              f"  cpu {statistics.median(cpus) * 1000:8.2f} ms  ({runs} runs)")


if __name__ == "__main__":
    main()
