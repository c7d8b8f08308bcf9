#!/bin/sh
# Times the print service against the plain CUPS tools, with hyperfine, in one run:
#   - "printerlist" for 10 queues against `lpstat -lp` plus one `lpoptions -p Q -l` per queue;
#   - one 4 x 6 inch label print against `lp` of the same PNG.
# The agent is a running process, so each side repeats its work $REPEAT times per timed command
# (the service in one process, the shell in a loop): the per-call cost is the mean over REPEAT,
# and the service's start-up is timed on its own.
# A private scheduler (the tests' fixture, on its own port) serves both sides. Its label queue is
# stopped, so both sides are timed until the scheduler has accepted the job, not while filters
# run. Results go to standard output and to $OUT (default: the build directory).
#
#   bench/print_service/run.sh [hyperfine options...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${TOLVANE_BENCH_BUILD:-$root/build/print-bench}
out=${OUT:-$build/print-bench-results.md}
json=${out%.md}.json
repeat=${REPEAT:-5}

cmake -G Ninja -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" -j2 print_bench >/dev/null
bench=$build/print_bench

state=$(mktemp -d /tmp/tolvane-print-bench.XXXXXX)
chmod 755 "$state"
cleanup() {
    "$root/tests/fixtures/cups/stop.sh" "$state/cups-fixture" >/dev/null 2>&1 || true
    rm -rf "$state"
}
trap cleanup EXIT INT TERM

mkdir -p "$state/cups-fixture" "$state/home"
eval "$(TOLVANE_CUPS_PORT=${TOLVANE_BENCH_CUPS_PORT:-16641} "$root/tests/fixtures/cups/start.sh" "$state/cups-fixture")"
export HOME="$state/home" QT_QPA_PLATFORM=offscreen
unset LPDEST PRINTER

# Ten queues: the fixture's six and four more.
for i in 1 2 3 4; do
    /usr/sbin/lpadmin -p "Bench_$i" -D "Bench Printer $i" -E -v "file:///dev/null" -m drv:///sample.drv/generic.ppd 2>/dev/null
done
queues=$(lpstat -p | awk '/^printer /{print $2}' | tr '\n' ' ')
count=$(echo $queues | wc -w)
[ "$count" -eq 10 ] || { echo "expected 10 queues, found $count: $queues" >&2; exit 1; }
/usr/sbin/cupsdisable Label_4x6

"$bench" makelabel "$state/label.png"
"$bench" printerlist # fails loudly if the service cannot list
"$bench" print "Label Printer 4x6" "$state/label.png"

echo "CUPS_SERVER=$CUPS_SERVER, queues: $queues"
echo "label: $(wc -c <"$state/label.png") bytes"
hyperfine --warmup 2 --runs 10 --export-markdown "$out" --export-json "$json" "$@" \
    -n "service printerlist x$repeat (10 queues)" "'$bench' printerlist --repeat $repeat" \
    -n "shell lpstat -lp + 10 lpoptions -l x$repeat" \
    "sh -c 'for i in \$(seq $repeat); do lpstat -lp >/dev/null; for q in $queues; do lpoptions -p \$q -l >/dev/null; done; done'" \
    -n "service print 4x6 label x$repeat" "'$bench' print 'Label Printer 4x6' '$state/label.png' --repeat $repeat" \
    -n "lp 4x6 label x$repeat" "sh -c 'for i in \$(seq $repeat); do lp -d Label_4x6 -o media=w288h432 $state/label.png >/dev/null; done'" \
    -n "service start-up only" "'$bench' startup"

# Medians, and the per-call ratios with the service's start-up taken out.
python3 - "$json" "$repeat" <<'PY'
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
repeat = int(sys.argv[2])
names = list(results)
start = results[names[4]]
print("\nmedians (s):")
for name in names:
    print(f"  {results[name]:8.3f}  {name}")
per = lambda name, service: ((results[name] - start) if service else results[name]) / repeat
for service, shell, what in ((names[0], names[1], "printerlist"), (names[2], names[3], "4x6 print")):
    a, b = per(service, True), per(shell, False)
    print(f"{what}: service {a * 1000:.0f} ms per call, shell {b * 1000:.0f} ms per call, ratio {a / b:.2f}")
PY
