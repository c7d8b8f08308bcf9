#!/usr/bin/env bash
# Printer listing against the shell, in one run, with 10, 100 and 500 queues:
#   1. GET /v1/printers (curl; the API key checked by the backend stub, then the listing) against
#      the shell listing `lpstat -lp` followed by `lpoptions -p Q -l` for each queue, in
#      interleaved pairs (the order inside a pair alternates); medians, their ratio, and the time
#      per queue. The first listing after the queues were added (every driver read) is shown on
#      its own;
#   2. how many requests the scheduler receives for one listing of unchanged queues (counted in
#      its access log);
#   3. GET /v1/printers/paper-sizes?printer=Office+Laser against `lpoptions -p Office_Laser -l`
#      (with 500 queues installed), interleaved the same way.
# Private fixtures on ports of their own: a CUPS scheduler whose extra queues use the generic
# PostScript sample driver (13 sizes each), and the HTTPS backend stub.
#
#   bench/listing/run.sh   (TOLVANE_BENCH_BUILD: folder with bin/tolvane, default build/; RUNS pairs, default 15;
#                           PAPER_ONLY=1: add the queues but time only the paper sizes, 3.)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${TOLVANE_BENCH_BUILD:-$root/build}
program=$build/bin/tolvane
agent_port=${AGENT_PORT:-14575}
runs=${RUNS:-15}

source "$root/bench/fixtures.sh"
bench_require curl lpstat lpoptions python3 php
bench_start_fixtures listing-bench 16646 18446
key=$(php "$root/tests/fixtures/keys/make-key.php" --token=ok-listing-bench)
bench_start_agent

queues() { lpstat -p | awk '/^printer /{print $2}'; }
# The generic driver's PPD, made once: lpadmin copies a file much faster than the driver
# daemon compiles one.
ppd=$TOLVANE_TEST_CUPS_DIR/etc/ppd/Office_Laser.ppd
grow_to() { # total number of queues
    local have i
    have=$(queues | wc -l)
    for ((i = have + 1; i <= $1; i++)); do
        /usr/sbin/lpadmin -p "Bench_$i" -D "Bench Printer $i" -E -v file:///dev/null -P "$ppd" 2>/dev/null
    done
}
access_log=$TOLVANE_TEST_CUPS_DIR/log/access_log
get() { curl -sf -o /dev/null -H "x-api-key: $key" "http://127.0.0.1:$agent_port$1"; }

echo "CUPS_SERVER=$CUPS_SERVER; $runs interleaved pairs per size"
for size in 10 100 500; do
    grow_to "$size"
    queues >"$state/queues"
    [ "$(wc -l <"$state/queues")" -eq "$size" ] || { echo "expected $size queues" >&2; exit 1; }
    [ -n "${PAPER_ONLY:-}" ] && { get /v1/printers; continue; }
    start=$(date +%s%N)
    get /v1/printers
    first_ms=$((($(date +%s%N) - start) / 1000000))
    before=$(wc -l <"$access_log")
    get /v1/printers
    after=$(wc -l <"$access_log")
    echo
    echo "== $size queues: first listing after adding them ${first_ms} ms;" \
         "one listing of unchanged queues made $((after - before)) request(s) to the scheduler:"
    tail -n $((after - before)) "$access_log" | sed 's/^/   /'
    python3 "$here/interleave.py" "$runs" "$size" \
        "GET /v1/printers" "curl -sf -o /dev/null -H x-api-key:$key http://127.0.0.1:$agent_port/v1/printers" \
        "lpstat -lp + lpoptions -l per queue" \
        "lpstat -lp >/dev/null; for q in \$(cat $state/queues); do lpoptions -p \$q -l >/dev/null; done"
done

echo
echo "== paper sizes of one printer, 500 queues installed"
python3 "$here/interleave.py" "$runs" 0 \
    "GET /v1/printers/paper-sizes" \
    "curl -sf -o /dev/null -H x-api-key:$key 'http://127.0.0.1:$agent_port/v1/printers/paper-sizes?printer=Office+Laser'" \
    "lpoptions -p Office_Laser -l" "lpoptions -p Office_Laser -l >/dev/null"
