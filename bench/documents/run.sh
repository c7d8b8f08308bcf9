#!/usr/bin/env bash
# Documents through the agent against lp, in one run of interleaved rounds (interleave.py):
#   1. a 3-page vector 4 x 6 in label PDF through POST /v1/print/pdf (placed on 101.6 x 152.4 mm)
#      against `lp -o media=w288h432 -o fit-to-page` of the same file on the same queue;
#   2. a ZPL label through POST /v1/print/bytes against `lp -o raw` of the same bytes on the same
#      raw queue;
#   GET /status beside them shows what the API-key check alone costs.
# Private fixtures on ports of their own (a CUPS scheduler and the HTTPS backend stub). Both queues
# are stopped, so both sides are timed until the scheduler has accepted the job, not while filters
# run.
#
#   RUNS=60 bench/documents/run.sh   (TOLVANE_BENCH_BUILD: folder with bin/tolvane, default build/)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${TOLVANE_BENCH_BUILD:-$root/build}
program=$build/bin/tolvane
agent_port=${AGENT_PORT:-14565}
runs=${RUNS:-60}
out=${OUT:-$build/documents-bench-results.md}

source "$root/bench/fixtures.sh"
bench_require curl lp python3 php
bench_start_fixtures documents-bench 16661 18663
/usr/sbin/lpadmin -p Raw_Label -D "Raw Label" -E -v "file://$state/cups/cups/out/Raw_Label" -m raw 2>/dev/null
/usr/sbin/cupsdisable Label_4x6 Raw_Label

python3 "$here/make_label_pdf.py" "$state/label.pdf"
printf '^XA^CF0,40^FO40,40^FDSHIP TO: Customer^FS^FO40,100^BY3^BCN,120,Y,N,N^FD1Z999AA10123456784^FS^XZ\n' > "$state/label.zpl"
key=$(php "$root/tests/fixtures/keys/make-key.php" --token=ok-documents-bench)
python3 - "$state" <<'PY'
import base64, json, sys
state = sys.argv[1]
b64 = lambda name: base64.b64encode(open(f"{state}/{name}", "rb").read()).decode()
json.dump({"pdf": b64("label.pdf"), "printer": "Label Printer 4x6", "width": 101.6, "height": 152.4,
           "jobName": "bench pdf"}, open(f"{state}/pdf.json", "w"))
json.dump({"data": b64("label.zpl"), "printer": "Raw Label", "jobName": "bench zpl"}, open(f"{state}/zpl.json", "w"))
PY

bench_start_agent

post() { # route, JSON body file
    curl -sS --max-time 60 -H "x-api-key: $key" -H 'Content-Type: application/json' \
        --data-binary "@$2" "http://127.0.0.1:$agent_port$1"
}
for route in pdf:pdf.json bytes:zpl.json; do
    answer=$(post "/v1/print/${route%%:*}" "$state/${route#*:}")
    [[ $answer == '{"status":"success",'* ]] || { echo "warm-up print failed: $answer" >&2; exit 1; }
done

echo "CUPS_SERVER=$CUPS_SERVER; label PDF $(wc -c <"$state/label.pdf") bytes (3 pages), ZPL $(wc -c <"$state/label.zpl") bytes"
curl_post="curl -sf -o /dev/null -H 'x-api-key: $key' -H 'Content-Type: application/json' --data-binary"
python3 "$here/interleave.py" "$runs" 3 \
    "agent: POST /v1/print/pdf :: $curl_post @$state/pdf.json http://127.0.0.1:$agent_port/v1/print/pdf" \
    "lp -o media=w288h432 -o fit-to-page :: lp -d Label_4x6 -o media=w288h432 -o fit-to-page $state/label.pdf" \
    "agent: POST /v1/print/bytes :: $curl_post @$state/zpl.json http://127.0.0.1:$agent_port/v1/print/bytes" \
    "lp -o raw :: lp -d Raw_Label -o raw $state/label.zpl" \
    "agent: GET /status (the key check alone) :: curl -sf -o /dev/null -H 'x-api-key: $key' http://127.0.0.1:$agent_port/status" \
    -- "agent: POST /v1/print/pdf vs lp -o media=w288h432 -o fit-to-page" "agent: POST /v1/print/bytes vs lp -o raw" | tee "$out"
