"""Sends large print bodies while another connection times GET /status; prints the latencies."""
import base64
import http.client
import json
import os
import statistics
import sys
import threading
import time

port, key, rounds = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
body = json.dumps({"image": base64.b64encode(os.urandom(20 * 1024 * 1024)).decode(),
                   "printer": "No Such Printer", "jobName": "large body"}).encode()
busy = threading.Event()
stop = threading.Event()
during, idle = [], []


def probe():
    connection = http.client.HTTPConnection("127.0.0.1", port)
    while not stop.is_set():
        started = time.perf_counter()
        connection.request("GET", "/status", headers={"x-api-key": key})
        answer = connection.getresponse()
        answer.read()
        elapsed = (time.perf_counter() - started) * 1000
        assert answer.status == 200, answer.status
        (during if busy.is_set() else idle).append(elapsed)
        time.sleep(0.005)


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


prober = threading.Thread(target=probe)
prober.start()
time.sleep(1.0)
sender = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
answers = set()
for _ in range(rounds):
    busy.set()
    sender.request("POST", "/v1/print/raw", body=body,
                   headers={"x-api-key": key, "Content-Type": "application/json"})
    answer = sender.getresponse()
    answers.add((answer.status, answer.read()[:80]))
    busy.clear()
    time.sleep(0.3)
stop.set()
prober.join()
print(f"body {len(body) / 1e6:.1f} MB x {rounds}; answers: {answers}")
for name, values in (("with a large body in flight", during), ("without", idle)):
    print(f"GET /status {name}: n={len(values)} median={statistics.median(values):.1f} ms "
          f"p99={percentile(values, 0.99):.1f} ms max={max(values):.1f} ms")
