"""Times two shell commands in interleaved pairs (the order inside a pair alternates) and prints
their medians, the ratio of the first to the second, and, given a queue count, the time per queue.

    interleave.py RUNS QUEUES NAME_A COMMAND_A NAME_B COMMAND_B
"""
import statistics
import subprocess
import sys
import time

runs, queues = int(sys.argv[1]), int(sys.argv[2])
sides = [(sys.argv[3], sys.argv[4]), (sys.argv[5], sys.argv[6])]


def timed(command):
    start = time.perf_counter()
    subprocess.run(["bash", "-c", command], check=True)
    return time.perf_counter() - start


times = {name: [] for name, _ in sides}
for run in range(runs):
    for name, command in sides if run % 2 == 0 else reversed(sides):
        times[name].append(timed(command))
medians = {name: statistics.median(values) for name, values in times.items()}
for name, _ in sides:
    per = f", {medians[name] / queues * 1000:.2f} ms per queue" if queues else ""
    print(f"   {medians[name] * 1000:9.1f} ms  median of {runs}  {name}{per}")
(a, _), (b, _) = sides
print(f"   ratio {medians[a] / medians[b]:.3f}  ({a} / {b})")
