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
bench_start_agent

echo "program $program, CUPS_SERVER=$CUPS_SERVER, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$here/soak.py" --port "$agent_port" --key "$key" --pid "$agent_pid" --spool "$TOLVANE_TEST_CUPS_DIR/spool" \
    --count "$count" "$@"
