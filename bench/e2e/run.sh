#!/usr/bin/env bash
# End-to-end benchmarks of the agent, in one run:
#   1. latency of POST /v1/print/raw for a 4 x 6 inch label PNG of about 100 KB (curl, API key
#      checked by the backend stub, the print service, until CUPS has accepted the job) against
#      `lp` of the same file, with hyperfine; GET /status beside them shows what the key check costs;
#   2. peak memory of the agent while it prints a 20 MB PNG, from /proc/PID/status (VmHWM), above
#      its footprint after a warm-up print.
# Private fixtures on ports of their own: a CUPS scheduler (label queue stopped, so both sides are
# timed until the scheduler accepts the job, not while filters run) and the HTTPS backend stub.
#
#   bench/e2e/run.sh [hyperfine options...]   (TOLVANE_BENCH_BUILD: folder with bin/tolvane, default build/)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${TOLVANE_BENCH_BUILD:-$root/build}
program=$build/bin/tolvane
agent_port=${AGENT_PORT:-14555}
runs=${RUNS:-20}
out=${OUT:-$build/e2e-bench-results.md}

for tool in hyperfine curl lp python3 php; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
[ -x "$program" ] || { echo "no program at $program (build first, or set TOLVANE_BENCH_BUILD)" >&2; exit 1; }

state=$(mktemp -d /tmp/tolvane-e2e-bench.XXXXXX)
chmod 755 "$state"
agent_pid=""
cleanup() {
    [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null || true
    "$root/tests/fixtures/backend/stop.sh" "$state/backend" >/dev/null 2>&1 || true
    "$root/tests/fixtures/cups/stop.sh" "$state/cups" >/dev/null 2>&1 || true
    rm -rf "$state"
}
trap cleanup EXIT INT TERM

mkdir -p "$state/cups" "$state/backend" "$state/home"
eval "$(TOLVANE_CUPS_PORT=${TOLVANE_BENCH_CUPS_PORT:-16651} "$root/tests/fixtures/cups/start.sh" "$state/cups")"
eval "$(TOLVANE_TEST_BACKEND_PORT=${TOLVANE_BENCH_BACKEND_PORT:-18653} "$root/tests/fixtures/backend/start.sh" "$state/backend")"
export HOME="$state/home" CUPS_SERVERROOT="$state/home" QT_QPA_PLATFORM=offscreen
unset LPDEST PRINTER
/usr/sbin/cupsdisable Label_4x6

python3 "$here/make_png.py" label "$state/label.png"
python3 "$here/make_png.py" noise "$state/big.png" 20
key=$(php "$root/tests/fixtures/keys/make-key.php" --token=ok-e2e-bench)
body() { # PNG, job name -> JSON body file
    python3 - "$1" "$2" "$3" <<'PY'
import base64, json, sys
image = base64.b64encode(open(sys.argv[1], "rb").read()).decode()
json.dump({"image": image, "printer": "Label Printer 4x6", "jobName": sys.argv[2]}, open(sys.argv[3], "w"))
PY
}
body "$state/label.png" "bench label" "$state/label.json"
body "$state/big.png" "bench 20 MB" "$state/big.json"

TOLVANE_APPLICATION_KEY=$TOLVANE_TEST_APP_KEY TOLVANE_AUTH_BACKEND_HOST=$TOLVANE_TEST_BACKEND_HOST \
TOLVANE_AUTH_BACKEND_CA_FILE=$TOLVANE_TEST_BACKEND_CA \
    "$program" --headless --port "$agent_port" > "$state/agent.log" 2>&1 &
agent_pid=$!
for _ in $(seq 200); do
    grep -q "running on port" "$state/agent.log" 2>/dev/null && break
    sleep 0.1
done
grep -q "running on port $agent_port" "$state/agent.log" || { cat "$state/agent.log" >&2; exit 1; }

print() { # JSON body file -> the agent's answer
    curl -sS --max-time 300 -H "x-api-key: $key" -H 'Content-Type: application/json' \
        --data-binary "@$1" "http://127.0.0.1:$agent_port/v1/print/raw"
}
answer=$(print "$state/label.json")
[[ $answer == '{"status":"success","jobName":"bench label"}' ]] || { echo "warm-up print failed: $answer" >&2; exit 1; }

echo "CUPS_SERVER=$CUPS_SERVER; label $(wc -c <"$state/label.png") bytes, 4 x 6 in, 203 dpi greyscale"
hyperfine --warmup 3 --runs "$runs" --export-markdown "$out" "$@" \
    -n "agent: POST /v1/print/raw (curl)" \
    "curl -sf -o /dev/null -H 'x-api-key: $key' -H 'Content-Type: application/json' --data-binary @$state/label.json http://127.0.0.1:$agent_port/v1/print/raw" \
    -n "lp of the same PNG" "lp -d Label_4x6 -o media=w288h432 $state/label.png" \
    -n "agent: GET /status (the key check alone)" \
    "curl -sf -o /dev/null -H 'x-api-key: $key' http://127.0.0.1:$agent_port/status"

# Peak memory: VmHWM is the process's high-water mark of resident memory.
kib() { awk -v k="$1" '$1 == k":" {print $2}' "/proc/$agent_pid/status"; }
idle_rss=$(kib VmRSS)
idle_hwm=$(kib VmHWM)
start=$(date +%s.%N)
answer=$(print "$state/big.json")
end=$(date +%s.%N)
peak=$(kib VmHWM)
after=$(kib VmRSS)
image=$(wc -c <"$state/big.png")
echo
echo "20 MB print: answer $answer in $(python3 -c "print(f'{$end - $start:.1f}')") s"
python3 - "$idle_rss" "$idle_hwm" "$peak" "$after" "$image" <<'PY'
import sys
idle, idle_hwm, peak, after, image = (int(v) for v in sys.argv[1:])
mib = lambda kib: kib / 1024
print(f"image {image / 2**20:.1f} MiB; agent RSS before {mib(idle):.0f} MiB (high-water mark {mib(idle_hwm):.0f} MiB), "
      f"peak {mib(peak):.0f} MiB, after {mib(after):.0f} MiB")
above = (peak - idle) * 1024
print(f"peak above the footprint before: {above / 2**20:.0f} MiB = {above / image:.1f} x the image (goal: under 5 x)")
PY
