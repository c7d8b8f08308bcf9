# Shared by the HTTP benchmarks (sourced): the tools they need and the headless agent under test.
# Expects $program (the agent) to be set.

require_tools() {
    command -v wrk >/dev/null || { echo "wrk is not installed (apt-get install wrk)" >&2; exit 1; }
    [ -x "$program" ] || { echo "no program at $program (build first, or set TOLVANE_BENCH_BUILD)" >&2; exit 1; }
}

# start_agent PORT BACKEND_HOST LOG KEY: the headless agent with the test application key, trusting
# the stub's CA, asking BACKEND_HOST; waits until it listens and accepts KEY. Sets agent_pid.
start_agent() {
    TOLVANE_APPLICATION_KEY=$TOLVANE_TEST_APP_KEY TOLVANE_AUTH_BACKEND_HOST=$2 \
    TOLVANE_AUTH_BACKEND_CA_FILE=$TOLVANE_TEST_BACKEND_CA QT_QPA_PLATFORM=offscreen \
        "$program" --headless --port "$1" > "$3" 2>&1 &
    agent_pid=$!
    for _ in $(seq 100); do
        grep -q "running on port" "$3" 2>/dev/null && break
        sleep 0.1
    done
    grep -q "running on port $1" "$3" || { cat "$3" >&2; exit 1; }
    curl -sf -o /dev/null -H "x-api-key: $4" "http://127.0.0.1:$1/status" || { echo "the agent refused the key" >&2; exit 1; }
}
