#!/usr/bin/env python3
"""Prints N labels through a running agent at a given concurrency and reports what came of them.

  soak.py --port P --key KEY --pid PID --count N [--concurrency 40] [--printer NAME] [--image PNG]

Each print is a POST /v1/print/raw with its own job name ("soak <run> <i>"), on keep-alive
connections, one per worker. Every 1,000 answers it notes the agent's resident memory (VmRSS of
PID). At the end it asks the scheduler (libcups, CUPS_SERVER) for every job it holds and counts,
for the names this run used: lost (answered success, no job), doubled (more than one job), and
jobs without a success answer.
"""
import argparse
import base64
import ctypes
import ctypes.util
import http.client
import json
import os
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


class CupsJob(ctypes.Structure):
    _fields_ = [("id", ctypes.c_int), ("dest", ctypes.c_char_p), ("title", ctypes.c_char_p),
                ("user", ctypes.c_char_p), ("format", ctypes.c_char_p), ("state", ctypes.c_int),
                ("size", ctypes.c_int), ("priority", ctypes.c_int), ("completed_time", ctypes.c_long),
                ("creation_time", ctypes.c_long), ("processing_time", ctypes.c_long)]


def job_titles():
    """Every job the scheduler holds, whatever its state: title -> count."""
    cups = ctypes.CDLL(ctypes.util.find_library("cups"))
    cups.cupsGetJobs2.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.POINTER(CupsJob)), ctypes.c_char_p,
                                  ctypes.c_int, ctypes.c_int]
    cups.cupsFreeJobs.argtypes = [ctypes.c_int, ctypes.POINTER(CupsJob)]
    jobs = ctypes.POINTER(CupsJob)()
    count = cups.cupsGetJobs2(None, ctypes.byref(jobs), None, 0, -1)  # CUPS_WHICHJOBS_ALL
    if count < 0:
        sys.exit("could not list the scheduler's jobs")
    titles = {}
    for i in range(count):
        title = (jobs[i].title or b"").decode("utf-8", "replace")
        titles[title] = titles.get(title, 0) + 1
    cups.cupsFreeJobs(count, jobs)
    return titles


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

    titles = job_titles()
    succeeded = [i for i, outcome in answers.items() if outcome == "success"]
    lost = [i for i in succeeded if titles.get(f"soak {run} {i}", 0) == 0]
    doubled = [i for i in range(args.count) if titles.get(f"soak {run} {i}", 0) > 1]
    unanswered_jobs = [i for i, outcome in answers.items() if outcome != "success"
                       and titles.get(f"soak {run} {i}", 0) > 0]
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
