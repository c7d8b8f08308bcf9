#!/usr/bin/env bash
# Many labels at once: 100 4 x 6 inch label PNGs printed
#   1. as one batch call (POST /v1/print/batch, one job),
#   2. as 100 single calls through the agent (POST /v1/print/raw, each waiting for its answer, as a
#      caller that needs the order must),
#   3. as one `lp` command of the 100 files (one job of 100 documents),
#   4. as 100 `lp` calls,
# timed until the answer (the last one) and until CUPS reports every job of the round completed
# on the label queue, whose device is a file. The four run in turn, the order rotating each round;
# medians of the rounds and ratios to the batch.
#
#   bench/batch/run.sh   (TOLVANE_BENCH_BUILD: folder with bin/tolvane, default build/; RUNS
#                         rounds, default 5; COUNT labels, default 100)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${TOLVANE_BENCH_BUILD:-$root/build}
program=$build/bin/tolvane
agent_port=${AGENT_PORT:-14577}
runs=${RUNS:-5}
count=${COUNT:-100}

source "$root/bench/fixtures.sh"
bench_require curl lp lpstat python3 php
bench_start_fixtures batch-bench 16647 18447
key=$(php "$root/tests/fixtures/keys/make-key.php" --token=ok-batch-bench)
bench_start_agent

mkdir -p "$state/labels"
for i in $(seq "$count"); do
    python3 "$root/bench/e2e/make_png.py" label "$state/labels/label$i.png"
done
python3 "$here/bodies.py" "$state/labels" "$state" "$count"
echo "CUPS_SERVER=$CUPS_SERVER; $count labels of $(stat -c %s "$state/labels/label1.png") bytes; $runs rounds"
python3 "$here/rounds.py" "$runs" "$state" "$count" "http://127.0.0.1:$agent_port" "$key"
