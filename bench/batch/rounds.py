"""Runs the rounds of the batch benchmark (see run.sh) and prints medians and ratios.

    rounds.py RUNS STATE COUNT AGENT_URL KEY
"""
import glob
import os
import statistics
import subprocess
import sys
import time

runs, state, count, url, key = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
queue = "Label_4x6"
labels = [os.path.join(state, "labels", f"label{i}.png") for i in range(1, count + 1)]
curl = ["curl", "-sf", "-o", "/dev/null", "-H", f"x-api-key: {key}", "-H", "Content-Type: application/json"]


def batch():
    subprocess.run(curl + ["--data-binary", f"@{state}/batch.json", f"{url}/v1/print/batch"], check=True)


def singles():
    for i in range(1, count + 1):
        subprocess.run(curl + ["--data-binary", f"@{state}/single/{i}.json", f"{url}/v1/print/raw"], check=True)


def lp_one():
    subprocess.run(["lp", "-d", queue, "-o", "media=w288h432"] + labels, check=True, stdout=subprocess.DEVNULL)


def lp_many():
    for label in labels:
        subprocess.run(["lp", "-d", queue, "-o", "media=w288h432", label], check=True, stdout=subprocess.DEVNULL)


def unfinished():
    out = subprocess.run(["lpstat", "-W", "not-completed", "-o", queue], capture_output=True, text=True).stdout
    return bool(out.strip())


sides = [("batch call", batch), ("100 single calls", singles), ("lp of the files, one command", lp_one),
         ("100 lp calls", lp_many)]
answered = {name: [] for name, _ in sides}
completed = {name: [] for name, _ in sides}
for run in range(runs):
    order = sides[run % len(sides):] + sides[:run % len(sides)]
    for name, action in order:
        while unfinished():
            time.sleep(0.05)
        start = time.perf_counter()
        action()
        answered[name].append(time.perf_counter() - start)
        while unfinished():
            time.sleep(0.02)
        completed[name].append(time.perf_counter() - start)
base_answer = statistics.median(answered["batch call"])
base_done = statistics.median(completed["batch call"])
print(f"   {'':32} {'answer [s]':>11} {'completed [s]':>14} {'answer / batch':>15} {'completed / batch':>18}")
for name, _ in sides:
    a, c = statistics.median(answered[name]), statistics.median(completed[name])
    print(f"   {name:32} {a:11.3f} {c:14.3f} {a / base_answer:15.2f} {c / base_done:18.2f}")
