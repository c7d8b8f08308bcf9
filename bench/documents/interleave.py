#!/usr/bin/env python3
"""Times shell commands interleaved (round after round, each command once per round, in a new
order each round), so a noisy shared machine weighs on all of them alike; prints the median, the
quartiles and the ratios of the medians of the named pairs.

  interleave.py RUNS WARMUP 'name :: command' ... -- 'name A vs name B' ...
"""
import random
import shlex
import statistics
import subprocess
import sys
import time

runs, warmup = int(sys.argv[1]), int(sys.argv[2])
rest = sys.argv[3:]
split = rest.index("--") if "--" in rest else len(rest)
commands = [entry.split(" :: ", 1) for entry in rest[:split]]
pairs = [entry.split(" vs ", 1) for entry in rest[split + 1:]]

times = {name: [] for name, _ in commands}
for round_number in range(warmup + runs):
    order = commands[:]
    random.shuffle(order)
    for name, command in order:
        start = time.perf_counter()
        done = subprocess.run(command, shell=True, stdout=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        if done.returncode != 0:
            sys.exit(f"{name} failed ({done.returncode}): {command}")
        if round_number >= warmup:
            times[name].append(elapsed * 1000)

print(f"{runs} interleaved rounds after {warmup} warm-up rounds")
print("| Command | Median [ms] | Q1 [ms] | Q3 [ms] |")
print("|---|---:|---:|---:|")
for name, _ in commands:
    q1, median, q3 = statistics.quantiles(times[name], n=4)
    print(f"| {name} | {statistics.median(times[name]):.1f} | {q1:.1f} | {q3:.1f} |")
print()
for a, b in pairs:
    print(f"{a} / {b}: {statistics.median(times[a]) / statistics.median(times[b]):.2f}")
