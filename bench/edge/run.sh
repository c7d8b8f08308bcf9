#!/usr/bin/env bash
# The request edge and the scheduler deadline against the real program, by hand:
#   bench/edge/run.sh            (after scripts/build; TOLVANE_BENCH_BUILD names another build dir)
# Prints the figures of docs/reliability.md ("Deadlines at the edge and at the scheduler").
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
program=${TOLVANE_BENCH_BUILD:-$root/build}/bin/tolvane
source "$root/bench/fixtures.sh"
bench_require python3 php curl
bench_start_fixtures edge 16691 18491

port=${TOLVANE_BENCH_PORT:-14545}
key=$(php "$root/tests/fixtures/keys/make-key.php" --token=ok-bench-edge)
TOLVANE_APPLICATION_KEY=$TOLVANE_TEST_APP_KEY TOLVANE_AUTH_BACKEND_HOST=$TOLVANE_TEST_BACKEND_HOST \
TOLVANE_AUTH_BACKEND_CA_FILE=$TOLVANE_TEST_BACKEND_CA TOLVANE_REQUEST_TIMEOUT_MS=3000 \
TOLVANE_MAX_CONNECTIONS=200 \
    "$program" --headless --port "$port" >"$state/agent.log" 2>&1 &
agent_pid=$!
for _ in $(seq 100); do
    grep -q "running on port" "$state/agent.log" 2>/dev/null && break
    sleep 0.1
done
python3 "$root/bench/edge/edge.py" "$port" "$key" "$(cat "$state/cups/cups/cupsd.pid")"
