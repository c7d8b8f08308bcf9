# Shared by the benchmarks that run the real program against private fixtures. Source it after
# setting `root` (the checkout) and `program` (bin/tolvane).
#
#   bench_require TOOL...
#       exits with a message unless every tool and the program are there
#   bench_start_fixtures NAME CUPS_PORT BACKEND_PORT
#       makes $state (removed at exit together with the agent $agent_pid, when set, and both
#       fixtures), starts a private CUPS scheduler and the HTTPS backend stub on the given ports
#       (TOLVANE_BENCH_CUPS_PORT and TOLVANE_BENCH_BACKEND_PORT win), exports what they print, and
#       gives the agent and the CUPS tools a private HOME.

bench_require() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
    done
    [ -x "$program" ] || { echo "no program at $program (build first, or set TOLVANE_BENCH_BUILD)" >&2; exit 1; }
}

bench_cleanup() {
    [ -n "${agent_pid:-}" ] && kill "$agent_pid" 2>/dev/null || true
    "$root/tests/fixtures/backend/stop.sh" "$state/backend" >/dev/null 2>&1 || true
    "$root/tests/fixtures/cups/stop.sh" "$state/cups" >/dev/null 2>&1 || true
    rm -rf "$state"
}

bench_start_fixtures() {
    state=$(mktemp -d "/tmp/tolvane-$1.XXXXXX")
    chmod 755 "$state"
    agent_pid=""
    trap bench_cleanup EXIT INT TERM
    mkdir -p "$state/cups" "$state/backend" "$state/home"
    local exports
    exports=$(TOLVANE_CUPS_PORT=${TOLVANE_BENCH_CUPS_PORT:-$2} "$root/tests/fixtures/cups/start.sh" "$state/cups")
    eval "$exports"
    exports=$(TOLVANE_TEST_BACKEND_PORT=${TOLVANE_BENCH_BACKEND_PORT:-$3} "$root/tests/fixtures/backend/start.sh" "$state/backend")
    eval "$exports"
    export HOME="$state/home" CUPS_SERVERROOT="$state/home" QT_QPA_PLATFORM=offscreen
    unset LPDEST PRINTER
}

#   bench_start_agent
#       starts the program headless on $agent_port with the fixtures' key and backend, sets
#       $agent_pid, and waits until it listens (exits with its log when it does not)
bench_start_agent() {
    TOLVANE_APPLICATION_KEY=$TOLVANE_TEST_APP_KEY TOLVANE_AUTH_BACKEND_HOST=$TOLVANE_TEST_BACKEND_HOST \
    TOLVANE_AUTH_BACKEND_CA_FILE=$TOLVANE_TEST_BACKEND_CA \
        "$program" --headless --port "$agent_port" > "$state/agent.log" 2>&1 &
    agent_pid=$!
    for _ in $(seq 200); do
        grep -q "running on port" "$state/agent.log" 2>/dev/null && break
        sleep 0.1
    done
    grep -q "running on port $agent_port" "$state/agent.log" || { cat "$state/agent.log" >&2; exit 1; }
}
