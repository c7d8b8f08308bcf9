#!/bin/sh
# Documents through the document-worker pool: median time of ROUNDS runs (default 5) and each
# worker's peak resident memory, for ordinary and hostile documents, and the label PDF placed
# in-process for comparison. Needs no scheduler: it stops at the prepared PDF.
#
#   bench/document_worker/run.sh [ROUNDS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${TOLVANE_BENCH_BUILD:-$root/build/worker-bench}
cmake -G Ninja -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" -j2 worker_bench >/dev/null
QT_QPA_PLATFORM=offscreen "$build/bin/worker_bench" "${1:-5}"
