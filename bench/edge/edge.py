"""Figures for the request edge and the scheduler deadline (run by bench/edge/run.sh)."""
import json
import os
import signal
import socket
import statistics
import sys
import time

port, key, cupsd = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])


def connect():
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(30)
    return s


def read_answer(s):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            return data
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    while len(body) < length:
        chunk = s.recv(65536)
        if not chunk:
            break
        body += chunk
    return head + b"\r\n\r\n" + body


def timed(fn, runs):
    times = []
    for _ in range(runs):
        t = time.monotonic()
        fn()
        times.append((time.monotonic() - t) * 1000)
    return statistics.median(times), max(times)


def head_without_key():
    s = connect()
    s.sendall(b"POST /v1/print/raw HTTP/1.1\r\nHost: localhost\r\nContent-Length: 50000000\r\n\r\n")
    answer = read_answer(s)
    assert answer.startswith(b"HTTP/1.1 401"), answer[:40]
    s.close()


median, worst = timed(head_without_key, 20)
print(f"POST head without a key, 50 MB body announced, none sent: 401 after {median:.1f} ms median, {worst:.1f} ms worst (20 runs)")

# A body trickled at one byte a second; requestTimeoutMs=3000.
s = connect()
s.sendall(b"POST /v1/print/raw HTTP/1.1\r\nHost: localhost\r\nx-api-key: " + key.encode() + b"\r\nContent-Length: 100\r\n\r\n")
t = time.monotonic()
status = b""
while time.monotonic() - t < 30:
    try:
        s.sendall(b"x")
    except OSError:
        break
    s.settimeout(1)
    try:
        got = s.recv(4096)
        if got:
            status = got.split(b"\r\n")[0]
            break
    except socket.timeout:
        pass
print(f"body trickled at 1 byte/s (requestTimeoutMs=3000): {status.decode()} after {time.monotonic() - t:.1f} s")
s.close()

# The cap: 200 connections held open, then 100 more.
kept = connect()
held = [connect() for _ in range(199)]
time.sleep(0.5)
refused = 0
for _ in range(100):
    extra = connect()
    extra.settimeout(2)
    try:
        if extra.recv(1) == b"":
            refused += 1
    except (socket.timeout, ConnectionResetError):
        refused += 1 if True else 0
    extra.close()
status_request = b"GET /status HTTP/1.1\r\nHost: localhost\r\nx-api-key: " + key.encode() + b"\r\n\r\n"


def status_on_kept():
    kept.sendall(status_request)
    assert b" 200 " in read_answer(kept)[:20]


median, worst = timed(status_on_kept, 20)
print(f"maxConnections=200, 200 open: {refused} of 100 new connections closed at once; /status on an open keep-alive connection {median:.1f} ms median, {worst:.1f} ms worst (20 runs)")
for h in held:
    h.close()
kept.close()
time.sleep(0.5)


def request(method, path, body=b""):
    s = connect()
    s.settimeout(60)
    head = f"{method} {path} HTTP/1.1\r\nHost: localhost\r\nx-api-key: {key}\r\nContent-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n"
    t = time.monotonic()
    s.sendall(head.encode() + body)
    answer = read_answer(s)
    s.close()
    status = int(answer.split(b" ")[1])
    return status, answer.partition(b"\r\n\r\n")[2], (time.monotonic() - t) * 1000


status, body, _ = request("POST", "/v1/print/bytes", json.dumps({"data": "XlhBXlha", "printer": "Office Laser"}).encode())
job = json.loads(body).get("jobId")
print(f"a print before the pause: {status} job {job}")
os.kill(cupsd, signal.SIGSTOP)
try:
    for method, path in (("GET", f"/v1/jobs/{job}"), ("DELETE", f"/v1/jobs/{job}"), ("GET", "/v1/printers")):
        status, body, ms = request(method, path)
        print(f"scheduler paused (cupsTimeoutMs 5000): {method} {path} -> {status} {body.decode()[:70]} after {ms / 1000:.1f} s")
    _, _, ms = request("GET", "/status")
    print(f"scheduler paused: /status {ms:.1f} ms")
finally:
    os.kill(cupsd, signal.SIGCONT)
