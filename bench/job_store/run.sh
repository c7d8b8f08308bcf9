#!/bin/sh
# Times the job store alone (no scheduler): recording a print, a state update, the newest 50 of
# 10,000 jobs, and the size of the file. One run; results to standard output.
#
#   bench/job_store/run.sh [FOLDER]   # FOLDER: where the store is made (default /tmp)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${TOLVANE_BENCH_BUILD:-$root/build/job-store-bench}
cmake -G Ninja -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" -j"${TOLVANE_BUILD_JOBS:-2}" job_store_bench >/dev/null
"$build/job_store_bench" "$@"
