#!/usr/bin/env python3
"""Prints N labels through a running agent at a given concurrency and reports what came of them.

  soak.py --port P --key KEY --pid PID --spool DIR --count N [--concurrency 40] [--printer NAME] [--image PNG]
          [--fresh-connections] [--every 1000]

Each print is a POST /v1/print/raw with its own job name ("soak <run> <i>"), on keep-alive
connections, one per worker (or a new connection for each print with --fresh-connections). Every 1,000 answers it notes the agent's resident memory (VmRSS of
PID). At the end it reads the job names from the scheduler's job control files and counts: lost (answered success, no job), doubled (more than one job), and
jobs without a success answer.
"""
import argparse
import base64
import http.client
import json
import os
import re
import struct
import sys
import threading
import time
import zlib


def small_label_png():
    """A 4 x 6 inch label at 50 dpi, greyscale: a frame and bars. A few hundred bytes."""
    width, height = 200, 300
    rows = []
    for y in range(height):
        row = bytearray(b"\xff" * width)
        for x in range(width):
            if x < 4 or y < 4 or x >= width - 4 or y >= height - 4 or (100 <= y < 160 and (x // 6) % 2 == 0):
                row[x] = 0
        rows.append(b"\x00" + bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def job_names(spool, run):
    """The print numbers of this run's jobs in the scheduler's spool, each as often as a job holds it.

    Read from the jobs' control files rather than asked of the scheduler: a Get-Jobs answer is
    cut short by the scheduler's own limits on a spool of thousands."""
    pattern = re.compile(rb"soak " + run.encode() + rb" (\d+)")
    counts = {}
    for name in os.listdir(spool):
        # cNNNNN only: the scheduler writes cNNNNN.N first and renames it.
        if name.startswith("c") and name[1:].isdigit():
            try:
                with open(os.path.join(spool, name), "rb") as control:
                    data = control.read()
            except FileNotFoundError:  # a job purged while we read
                continue
            for i in set(pattern.findall(data)):
                counts[int(i)] = counts.get(int(i), 0) + 1
    return counts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--concurrency", type=int, default=40)
    parser.add_argument("--printer", default="Label Printer 4x6")
    parser.add_argument("--image", help="a PNG to print instead of the built-in small label")
    parser.add_argument("--every", type=int, default=1000, help="note RSS every this many answers")
    parser.add_argument("--fresh-connections", action="store_true",
                        help="open a new connection for every print instead of keeping one per worker")
    parser.add_argument("--spool", required=True, help="the scheduler's RequestRoot, with its job control files")
    args = parser.parse_args()

    image = open(args.image, "rb").read() if args.image else small_label_png()
    run = f"{int(time.time()) % 100000}"
    head, tail = json.dumps({"image": base64.b64encode(image).decode(), "printer": args.printer,
                             "jobName": "@"}).split('"@"')

    lock = threading.Lock()
    state = {"next": 0, "done": 0}
    answers = {}  # i -> "success" or the answer's text
    samples = [(0, 0.0, rss_kib(args.pid))]
    start = time.monotonic()

    def worker():
        connection = http.client.HTTPConnection("127.0.0.1", args.port, timeout=300)
        while True:
            with lock:
                i = state["next"]
                if i >= args.count:
                    break
                state["next"] = i + 1
            name = f"soak {run} {i}"
            body = (head + json.dumps(name) + tail).encode()
            try:
                connection.request("POST", "/v1/print/raw", body,
                                   {"x-api-key": args.key, "Content-Type": "application/json"})
                response = connection.getresponse()
                text = response.read().decode("utf-8", "replace")
                ok = response.status == 200 and json.loads(text).get("status") == "success"
                outcome = "success" if ok else f"{response.status} {text[:200]}"
            except Exception as error:  # a dropped connection: note it and open another
                outcome = f"no answer: {error}"
                connection.close()
                connection = http.client.HTTPConnection("127.0.0.1", args.port, timeout=300)
            if args.fresh_connections:
                connection.close()
                connection = http.client.HTTPConnection("127.0.0.1", args.port, timeout=300)
            with lock:
                answers[i] = outcome
                state["done"] += 1
                if state["done"] % args.every == 0:
                    samples.append((state["done"], time.monotonic() - start, rss_kib(args.pid)))
                    done, seconds, rss = samples[-1]
                    print(f"  {done:6d} prints  {seconds:7.1f} s  RSS {rss / 1024:7.1f} MiB", flush=True)
        connection.close()

    threads = [threading.Thread(target=worker) for _ in range(args.concurrency)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    elapsed = time.monotonic() - start

    # The scheduler writes control files in batches (DirtyCleanInterval, 30 s by default): wait for
    # the last ones before calling anything lost.
    succeeded = [i for i, outcome in answers.items() if outcome == "success"]
    waited = time.monotonic()
    while True:
        jobs = job_names(args.spool, run)
        lost = [i for i in succeeded if jobs.get(i, 0) == 0]
        if not lost or time.monotonic() - waited > 90:
            break
        time.sleep(5)
    doubled = [i for i in range(args.count) if jobs.get(i, 0) > 1]
    unanswered_jobs = [i for i, outcome in answers.items() if outcome != "success" and jobs.get(i, 0) > 0]
    failures = {}
    for outcome in answers.values():
        if outcome != "success":
            failures[outcome] = failures.get(outcome, 0) + 1

    print(f"prints {args.count}, concurrency {args.concurrency}, {elapsed:.1f} s, "
          f"{args.count / elapsed:.1f} prints/s")
    print(f"success {len(succeeded)}, lost {len(lost)}, doubled {len(doubled)}, "
          f"printed without a success answer {len(unanswered_jobs)}")
    for outcome, n in sorted(failures.items(), key=lambda item: -item[1])[:5]:
        print(f"  failed x{n}: {outcome}")
    print("RSS per 1,000 prints (MiB): " + " ".join(f"{rss / 1024:.1f}" for _, _, rss in samples))
    if len(samples) > 2:
        warm = samples[1]
        last = samples[-1]
        growth = last[2] - warm[2]
        per_print = growth / max(1, last[0] - warm[0])
        print(f"after the first {warm[0]}: RSS {warm[2] / 1024:.1f} -> {last[2] / 1024:.1f} MiB over "
              f"{last[0] - warm[0]} prints ({growth / 1024:+.2f} MiB, {per_print * 1024:+.1f} bytes a print)")
    sys.exit(0 if not lost and not doubled and len(succeeded) == args.count else 1)


if __name__ == "__main__":
    main()
