#!/usr/bin/env bash
# The strict Base64 decoder's throughput (20 MiB, three rounds, beside Qt's decoder), by hand:
#   bench/base64/run.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# The decoder is compiled here on its own, optimised as the release build is (-O2); its export
# macro (generated in the build folder otherwise) means nothing in one program.
echo '#define APP_EXPORT' >"$out/app_export.h"
g++ -O2 -std=c++20 -fPIC -I"$out" -I"$root" $(pkg-config --cflags Qt6Core) \
    "$root/bench/base64/base64_bench.cpp" "$root/app/printing/base64_strict.cpp" \
    $(pkg-config --libs Qt6Core) -o "$out/base64_bench"
"$out/base64_bench"
