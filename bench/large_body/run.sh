#!/usr/bin/env bash
# How long GET /status takes while the agent takes in large print bodies: ROUNDS times, a 27 MB
# POST /v1/print/raw body (JSON with 20 MB of Base64; the printer does not exist, so the answer
# comes right after the decoding) is sent while a second connection asks /status every 5 ms.
# Prints the /status latencies (median, p99, max) with the bodies in flight and without.
# Private fixtures on ports of their own: a CUPS scheduler and the HTTPS backend stub.
#
#   bench/large_body/run.sh   (TOLVANE_BENCH_BUILD: folder with bin/tolvane, default build/; ROUNDS, default 10)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${TOLVANE_BENCH_BUILD:-$root/build}
program=$build/bin/tolvane
agent_port=${AGENT_PORT:-14556}
source "$root/bench/fixtures.sh"
bench_require python3 php
bench_start_fixtures large-body 16652 18654
key=$(php "$root/tests/fixtures/keys/make-key.php" --token=ok-large-body-bench)

bench_start_agent

python3 "$here/probe.py" "$agent_port" "$key" "${ROUNDS:-10}"
