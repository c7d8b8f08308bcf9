#!/usr/bin/env python3
"""Peak resident memory of the agent and its document workers while one print runs.

  memory.py AGENT_PID DOCUMENT_BYTES COMMAND...

Resets the high-water marks of the agent and every child (document workers) through
/proc/PID/clear_refs, notes their resident memory, runs COMMAND (a curl that prints and waits for the
answer) while reading the workers' high-water marks every few milliseconds (a worker may end after
its job), then prints the agent's and the workers' peaks above their resident memory before, and
their sum against the document's size. The sum of both peaks is an upper bound of the peak of the
sum. Needs root (clear_refs).
"""
import subprocess
import sys
import time


def status(pid, key):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def reset(pid):
    try:
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        pass


agent = int(sys.argv[1])
document = int(sys.argv[2])
command = sys.argv[3:]
workers = children(agent)
for pid in [agent] + workers:
    reset(pid)
idle = {pid: status(pid, "VmRSS") or 0 for pid in [agent] + workers}
peaks = {}
process = subprocess.Popen(command, stdout=subprocess.PIPE)
while process.poll() is None:
    for pid in children(agent):
        hwm = status(pid, "VmHWM")
        if hwm is not None:
            peaks[pid] = max(peaks.get(pid, 0), hwm)
    time.sleep(0.002)
answer = process.stdout.read().decode(errors="replace")
agent_above = (status(agent, "VmHWM") - idle[agent]) * 1024
# A worker started during the print has no "before": its whole peak counts.
worker_above = max([(peaks[pid] - idle.get(pid, 0)) * 1024 for pid in peaks] or [0])
total = agent_above + worker_above
mib = 2**20
print(f"answer: {answer[:160]}")
print(f"document {document / mib:.1f} MiB; agent +{agent_above / mib:.0f} MiB ({agent_above / document:.2f} x), "
      f"busiest worker +{worker_above / mib:.0f} MiB ({worker_above / document:.2f} x); "
      f"together {total / mib:.0f} MiB = {total / document:.2f} x the document")
