#!/usr/bin/env bash
# API-key confirmations at the backend's pace: wrk against the headless agent in front of a backend
# whose every answer takes DELAY_MS (default 30) over kept-alive HTTPS (bench/http/delay_backend.py).
# Scenarios, interleaved, RUNS times each (medians printed as a Markdown table, then the ratios):
#   backend     the delaying backend alone, POST /api/v1/auth/me, 50 connections
#   one-key     GET /status through the agent, 50 connections, one key for all
#   keys        the same with 50 keys (the requests in flight carry keys of their own)
#   fast        46 connections with 46 keys of their own, alone
#   fast+slow   those 46 while 4 more connections send keys the backend answers after 2 s
# With each result: the CPU time the agent and the backend spent per request meanwhile.
#
#   bench/http/pace.sh         (TOLVANE_BENCH_BUILD: build folder with bin/tolvane, default build/)
#   RUNS=3 DURATION=10 DELAY_MS=30 bench/http/pace.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${TOLVANE_BENCH_BUILD:-$root/build}
program=$build/bin/tolvane
duration=${DURATION:-10}
runs=${RUNS:-3}
delay_ms=${DELAY_MS:-30}
agent_port=${AGENT_PORT:-14546}
stub_port=${STUB_PORT:-18644}
backend_port=${BACKEND_PORT:-18645}

source "$here/common.sh"
export BENCH_DIR=$here
require_tools

state=$(mktemp -d /tmp/tolvane-pace-bench.XXXXXX)
agent_pid=""
backend_pid=""
cleanup() {
    [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null || true
    [ -n "$backend_pid" ] && kill "$backend_pid" 2>/dev/null || true
    "$root/tests/fixtures/backend/stop.sh" "$state/backend" >/dev/null 2>&1 || true
    rm -rf "$state"
}
trap cleanup EXIT INT TERM

# The stub fixture makes the CA, the server certificate and the application key; the delaying
# backend serves with that certificate.
mkdir -p "$state/backend"
eval "$(TOLVANE_TEST_BACKEND_PORT=$stub_port "$root/tests/fixtures/backend/start.sh" "$state/backend")"
"$root/tests/fixtures/backend/stop.sh" "$state/backend" >/dev/null 2>&1 || true
python3 "$here/delay_backend.py" --port "$backend_port" --cert "$state/backend/server.pem" \
    --key "$state/backend/server-key.pem" --delay-ms "$delay_ms" > "$state/delay.log" 2>&1 &
backend_pid=$!

make_keys() { # file, token prefix, count
    for i in $(seq "$3"); do
        php "$root/tests/fixtures/keys/make-key.php" --app-key="$TOLVANE_TEST_APP_KEY" --token="$2$i-$RANDOM"
    done > "$1"
}
make_keys "$state/one-key" ok-one- 1
make_keys "$state/keys50" ok-many- 50
make_keys "$state/keys46" ok-fast- 46
make_keys "$state/slow4" slow- 4
key=$(cat "$state/one-key")

start_agent "$agent_port" "127.0.0.1:$backend_port" "$state/agent.log" "$key"

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
ticks=$(getconf CLK_TCK)
record() { # name, wrk output; also the agent's and the backend's CPU per request since the last record
    local line requests agent_now backend_now
    line=$(grep '^RESULT' <<<"$2")
    requests=$(sed -n 's/.* requests=\([0-9]*\).*/\1/p' <<<"$line")
    agent_now=$(cpu_ticks "$agent_pid")
    backend_now=$(cpu_ticks "$backend_pid")
    line="$line agent_cpu_ms=$(awk -v t=$((agent_now - agent_cpu)) -v n="$requests" -v h="$ticks" 'BEGIN { printf "%.3f", t * 1000 / h / n }')"
    line="$line backend_cpu_ms=$(awk -v t=$((backend_now - backend_cpu)) -v n="$requests" -v h="$ticks" 'BEGIN { printf "%.3f", t * 1000 / h / n }')"
    agent_cpu=$agent_now
    backend_cpu=$backend_now
    echo "$1 $line" >> "$state/results"
    echo "$1 $line"
}
agent_cpu=$(cpu_ticks "$agent_pid")
backend_cpu=$(cpu_ticks "$backend_pid")
agent=http://127.0.0.1:$agent_port/status
for i in $(seq "$runs"); do
    record backend "$(BENCH_BODY='{"token":"ok-bench"}' wrk -t2 -c50 -d"${duration}s" --timeout 10s --latency \
        -s "$here/report.lua" "https://127.0.0.1:$backend_port/api/v1/auth/me")"
    record one-key "$(wrk -t2 -c50 -d"${duration}s" --timeout 10s -s "$here/report.lua" -H "x-api-key: $key" "$agent")"
    record keys "$(BENCH_KEYS=$state/keys50 BENCH_THREADS=2 wrk -t2 -c50 -d"${duration}s" --timeout 10s -s "$here/keys.lua" "$agent")"
    record fast "$(BENCH_KEYS=$state/keys46 BENCH_THREADS=2 wrk -t2 -c46 -d"${duration}s" --timeout 10s -s "$here/keys.lua" "$agent")"
    # The slow clients start first and outlast the fast run.
    BENCH_KEYS=$state/slow4 BENCH_THREADS=1 wrk -t1 -c4 -d"$((duration + 3))s" --timeout 10s -s "$here/keys.lua" "$agent" \
        > "$state/slow.out" &
    slow_pid=$!
    sleep 1
    record fast+slow "$(BENCH_KEYS=$state/keys46 BENCH_THREADS=2 wrk -t2 -c46 -d"${duration}s" --timeout 10s -s "$here/keys.lua" "$agent")"
    wait "$slow_pid"
    record slow "$(cat "$state/slow.out")"
done

median() { # scenario, field
    grep "^$1 " "$state/results" | sed -n "s/.* $2=\([0-9.]*\).*/\1/p" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}
echo
echo "wrk -d${duration}s, backend delay ${delay_ms} ms, medians of $runs runs ($(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $(date -u +%Y-%m-%d))"
echo
echo "| scenario | connections | requests/s | p50 ms | p99 ms | errors | agent CPU ms/request | backend CPU ms/request |"
echo "|---|---|---|---|---|---|---|---|"
for name in backend one-key keys fast fast+slow; do
    case $name in fast|fast+slow) c=46 ;; *) c=50 ;; esac
    echo "| $name | $c | $(median "$name" rps) | $(median "$name" p50) | $(median "$name" p99) | $(median "$name" errors) |" \
        "$(median "$name" agent_cpu_ms) | $(median "$name" backend_cpu_ms) |"
done
echo "| slow (beside fast+slow) | 4 | $(median slow rps) | $(median slow p50) | $(median slow p99) | $(median slow errors) | | |"
echo
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "one key, agent p50 / backend p50: $(ratio "$(median one-key p50)" "$(median backend p50)") (goal <= 1.2)"
echo "50 keys, agent p50 / backend p50: $(ratio "$(median keys p50)" "$(median backend p50)") (goal <= 1.5)"
echo "fast clients' p99 with / without four 2 s keys: $(ratio "$(median fast+slow p99)" "$(median fast p99)") (goal <= 1.2)"
