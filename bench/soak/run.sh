#!/usr/bin/env bash
# Soak run: prints N small labels at concurrency 40 through the real headless program and reports
# lost and doubled prints, prints per second, and the agent's resident memory every 1,000 prints.
# Private fixtures on ports of their own: a CUPS scheduler (the label queue stopped, so jobs are
# held rather than filtered: the agent is what is measured, not Ghostscript) and the HTTPS backend
# stub.
#
#   bench/soak/run.sh [N] [soak.py options...]   (default N = 11000: a warm-up of 1,000, then 10,000)
#   TOLVANE_BENCH_BUILD: folder with bin/tolvane (default build/);
#   TOLVANE_BENCH_CUPS_PORT, TOLVANE_BENCH_BACKEND_PORT, AGENT_PORT: ports (16661, 18661, 14561)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${TOLVANE_BENCH_BUILD:-$root/build}
program=$build/bin/tolvane
agent_port=${AGENT_PORT:-14561}
count=${1:-11000}
shift || true

source "$root/bench/fixtures.sh"
bench_require python3 php
bench_start_fixtures soak 16661 18661
/usr/sbin/cupsdisable Label_4x6

key=$(php "$root/tests/fixtures/keys/make-key.php" --token=ok-soak)
TOLVANE_APPLICATION_KEY=$TOLVANE_TEST_APP_KEY TOLVANE_AUTH_BACKEND_HOST=$TOLVANE_TEST_BACKEND_HOST \
TOLVANE_AUTH_BACKEND_CA_FILE=$TOLVANE_TEST_BACKEND_CA \
    "$program" --headless --port "$agent_port" > "$state/agent.log" 2>&1 &
agent_pid=$!
for _ in $(seq 200); do
    grep -q "running on port" "$state/agent.log" 2>/dev/null && break
    sleep 0.1
done
grep -q "running on port $agent_port" "$state/agent.log" || { cat "$state/agent.log" >&2; exit 1; }

echo "program $program, CUPS_SERVER=$CUPS_SERVER, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$here/soak.py" --port "$agent_port" --key "$key" --pid "$agent_pid" --spool "$TOLVANE_TEST_CUPS_DIR/spool" \
    --count "$count" "$@"
