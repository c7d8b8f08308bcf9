#!/usr/bin/env bash
# Load test of the HTTP server and the API-key check, with wrk, in one run:
#   agent          GET /status with a valid key on the headless agent, which asks the backend stub
#                  (over its kept-alive HTTPS connections; bench/http/pace.sh for a backend with a delay);
#   stub           the backend stub alone, POST /api/v1/auth/me over kept-alive HTTPS connections;
#   stub-fresh     the stub alone with a new HTTPS connection per request (what the agent does).
# Each scenario runs RUNS times (interleaved); the medians are printed as a Markdown table.
#
# Every scenario runs at each count of connections in CONNECTIONS (default "1 50").
#
#   bench/http/run.sh            (TOLVANE_BENCH_BUILD: build folder with bin/tolvane, default build/)
#   CONNECTIONS="1 50" DURATION=10s RUNS=3 THREADS=2 bench/http/run.sh
# wrk counts every connection that the server closes as a read error; in stub-fresh each request
# ends that way, so its error column counts closed connections, not failed requests.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${TOLVANE_BENCH_BUILD:-$root/build}
program=$build/bin/tolvane
connection_counts=${CONNECTIONS:-1 50}
duration=${DURATION:-10s}
runs=${RUNS:-3}
threads=${THREADS:-2}
agent_port=${AGENT_PORT:-14545}
stub_port=${STUB_PORT:-18643}

source "$here/common.sh"
require_tools

state=$(mktemp -d /tmp/tolvane-http-bench.XXXXXX)
agent_pid=""
cleanup() {
    [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null || true
    "$root/tests/fixtures/backend/stop.sh" "$state/backend" >/dev/null 2>&1 || true
    rm -rf "$state"
}
trap cleanup EXIT INT TERM

mkdir -p "$state/backend"
exports=$(TOLVANE_TEST_BACKEND_PORT=$stub_port "$root/tests/fixtures/backend/start.sh" "$state/backend")
eval "$exports"
key=$(php "$root/tests/fixtures/keys/make-key.php" --app-key="$TOLVANE_TEST_APP_KEY" --token=ok-bench)

start_agent "$agent_port" "$TOLVANE_TEST_BACKEND_HOST" "$state/agent.log" "$key"

run() { # name, connections, then wrk arguments
    local name=$1 connections=$2
    shift 2
    local line
    line=$(wrk -t"$(( threads < connections ? threads : connections ))" -c"$connections" -d"$duration" --latency \
        -s "$here/report.lua" "$@" | grep '^RESULT')
    echo "$name c$connections $line" >> "$state/results"
    echo "$name c$connections $line"
}

for i in $(seq "$runs"); do
    for c in $connection_counts; do
        run agent "$c" -H "x-api-key: $key" "http://127.0.0.1:$agent_port/status"
        BENCH_BODY='{"token":"ok-bench"}' run stub "$c" "https://127.0.0.1:$stub_port/api/v1/auth/me"
        BENCH_BODY='{"token":"ok-bench"}' run stub-fresh "$c" -H "Connection: close" "https://127.0.0.1:$stub_port/api/v1/auth/me"
    done
done

echo
echo "wrk -d$duration, medians of $runs runs ($(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $(date -u +%Y-%m-%d))"
echo
echo "| scenario | connections | requests/s | p50 ms | p99 ms | errors |"
echo "|---|---|---|---|---|---|"
for c in $connection_counts; do
    for name in agent stub stub-fresh; do
        median() { grep "^$name c$c " "$state/results" | sed -n "s/.* $1=\([0-9.]*\).*/\1/p" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
        echo "| $name | $c | $(median rps) | $(median p50) | $(median p99) | $(median errors) |"
    done
done
