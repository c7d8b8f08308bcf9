#!/usr/bin/env bash
# What recording a job costs a print's answer, through HTTP: 1,000 label prints (POST
# /v1/print/bytes, 1 KB of ZPL, to a stopped queue, so each is timed until the scheduler has
# accepted the job) to each of two agents of the same build side by side, one with its job store
# on disk (the default place, WAL, synchronous=NORMAL) and one with its store in memory
# (jobStoreFile=:memory:, nothing written to disk), in interleaved blocks of 10 whose order
# alternates. Each request is timed by one client on a kept connection; medians, quartiles and
# the difference. Private fixtures on ports of their own: a CUPS scheduler and the HTTPS backend
# stub.
#
#   bench/job_store/http.sh   (TOLVANE_BENCH_BUILD: folder with bin/tolvane, default build/; PRINTS, default 1000)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${TOLVANE_BENCH_BUILD:-$root/build}
program=$build/bin/tolvane
prints=${PRINTS:-1000}

source "$root/bench/fixtures.sh"
bench_require python3 php lpadmin
bench_start_fixtures job-store-http 16751 18753
/usr/sbin/lpadmin -p Store_Bench -D "Store Bench" -E -v "file://$state/cups/cups/out/Store_Bench.prn" \
    -m drv:///sample.drv/generic.ppd 2>/dev/null
/usr/sbin/cupsdisable Store_Bench
key=$(php "$root/tests/fixtures/keys/make-key.php" --token=ok-job-store-bench)

# The second agent, beside the one bench_start_agent starts: its store in memory.
agent_port=16761
bench_start_agent
disk_pid=$agent_pid
disk_port=$agent_port
agent_port=16762
TOLVANE_JOB_STORE_FILE=:memory: bench_start_agent
memory_pid=$agent_pid
agent_pid=""
trap 'kill $disk_pid $memory_pid 2>/dev/null; bench_cleanup' EXIT INT TERM

echo "CUPS_SERVER=$CUPS_SERVER; $prints prints to each agent; store on disk: $HOME/.local/state/tolvane/jobs.sqlite"
python3 - "$prints" "$key" "$disk_port" "$agent_port" <<'PY'
import base64, http.client, json, statistics, sys, time
prints, key, disk_port, memory_port = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
zpl = b"^XA" + b"^FO50,50^A0N,40,40^FDTolvane job store bench^FS" * 20 + b"^XZ"
body = json.dumps({"printer": "Store Bench", "jobName": "store bench",
                   "data": base64.b64encode(zpl).decode()}).encode()
headers = {"x-api-key": key, "Content-Type": "application/json"}
agents = {"store on disk": http.client.HTTPConnection("127.0.0.1", disk_port),
          "store in memory": http.client.HTTPConnection("127.0.0.1", memory_port)}
times = {name: [] for name in agents}
def one(name):
    connection = agents[name]
    start = time.perf_counter()
    connection.request("POST", "/v1/print/bytes", body, headers)
    answer = connection.getresponse().read()
    elapsed = (time.perf_counter() - start) * 1000
    if not answer.startswith(b'{"status":"success"'):
        sys.exit(f"{name}: {answer[:200]!r}")
    return elapsed
for name in agents:  # warm: the first key check and connection
    for _ in range(5):
        one(name)
order = list(agents)
for block in range(prints // 10):
    for name in order:
        times[name] += [one(name) for _ in range(10)]
    order.reverse()
print(f"| Agent | Median [ms] | Q1 [ms] | Q3 [ms] | 90th [ms] |")
print(f"|---|---:|---:|---:|---:|")
for name, values in times.items():
    q = statistics.quantiles(values, n=20)
    print(f"| {name} | {statistics.median(values):.2f} | {q[4]:.2f} | {q[14]:.2f} | {q[17]:.2f} |")
difference = statistics.median(times["store on disk"]) - statistics.median(times["store in memory"])
print(f"Recording on disk adds {difference:.2f} ms at the median")
PY
