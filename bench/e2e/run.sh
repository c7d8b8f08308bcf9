#!/usr/bin/env bash
# End-to-end benchmarks of the agent, in one run:
#   1. latency of POST /v1/print/raw until the answer arrives (curl; API key checked by the backend
#      stub, the print service, until CUPS has accepted the job) against `lp -d QUEUE -o
#      media=...` of the same file on the same queue, in interleaved pairs (the order inside a pair
#      alternates), for a 4 x 6 inch label PNG of about 100 KB (media=Custom.101.6x152.4mm) and a
#      2 MB 3000 x 2000 JPEG photo on A4 (media=A4); GET /status in the same rotation shows what
#      the key check alone costs. Medians and their ratio;
#   2. peak memory of the agent and its document workers (memory.py) above their footprint while
#      each of a 20 MB PNG, a 20 MB JPEG (both through POST /v1/print/raw) and a 20 MB PDF (POST
#      /v1/print/pdf on A4) prints.
# Private fixtures on ports of their own: a CUPS scheduler (the two queues stopped, so both sides
# are timed until the scheduler accepts the job, not while filters run) and the HTTPS backend stub.
#
#   bench/e2e/run.sh   (TOLVANE_BENCH_BUILD: folder with bin/tolvane, default build/; RUNS pairs, default 20)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${TOLVANE_BENCH_BUILD:-$root/build}
program=$build/bin/tolvane
agent_port=${AGENT_PORT:-14555}
runs=${RUNS:-20}

source "$root/bench/fixtures.sh"
bench_require curl lp python3 php pdftoppm
bench_start_fixtures e2e-bench 16651 18653
/usr/sbin/cupsdisable Label_4x6 Office_Laser

python3 "$here/make_png.py" label "$state/label.png"
python3 "$here/make_png.py" noise "$state/big.png" 20
python3 "$here/make_png.py" photo "$state/photo.pdf"
pdftoppm -jpeg -jpegopt quality=96 -r 72 -singlefile "$state/photo.pdf" "$state/photo"
python3 "$here/make_png.py" noisepdf "$state/noise.pdf" 40 3200
pdftoppm -jpeg -jpegopt quality=100 -r 72 -singlefile "$state/noise.pdf" "$state/big"
python3 "$here/make_png.py" noisepdf "$state/big.pdf" 20 595
key=$(php "$root/tests/fixtures/keys/make-key.php" --token=ok-e2e-bench)
body() { # image, printer, job name, width mm, height mm -> JSON body on standard output
    python3 - "$@" <<'PY'
import base64, json, sys
image = base64.b64encode(open(sys.argv[1], "rb").read()).decode()
json.dump({"image": image, "printer": sys.argv[2], "jobName": sys.argv[3],
           "width": float(sys.argv[4]), "height": float(sys.argv[5])}, sys.stdout)
PY
}
body "$state/label.png" "Label Printer 4x6" "bench label" 101.6 152.4 >"$state/label.json"
body "$state/photo.jpg" "Office Laser" "bench photo" 210 297 >"$state/photo.json"
body "$state/big.png" "Label Printer 4x6" "bench 20 MB" 101.6 152.4 >"$state/big.json"
body "$state/big.jpg" "Office Laser" "bench 20 MB JPEG" 210 297 >"$state/bigjpeg.json"
python3 - "$state/big.pdf" >"$state/bigpdf.json" <<'PY'
import base64, json, sys
json.dump({"pdf": base64.b64encode(open(sys.argv[1], "rb").read()).decode(), "printer": "Office Laser",
           "jobName": "bench 20 MB PDF", "width": 210, "height": 297}, sys.stdout)
PY

bench_start_agent

print() { # JSON body file -> the agent's answer
    curl -sS --max-time 300 -H "x-api-key: $key" -H 'Content-Type: application/json' \
        --data-binary "@$1" "http://127.0.0.1:$agent_port/v1/print/raw"
}
for warm in label photo; do
    answer=$(print "$state/$warm.json")
    [[ $answer =~ ^\{\"status\":\"success\",\"jobName\":\"bench\ $warm\",\"jobId\":[0-9]+[,}] ]] ||
        { echo "warm-up print failed: $answer" >&2; exit 1; }
done

echo "CUPS_SERVER=$CUPS_SERVER; label $(wc -c <"$state/label.png") bytes (4 x 6 in, 203 dpi grey PNG);" \
     "photo $(wc -c <"$state/photo.jpg") bytes (3000 x 2000 JPEG) on A4; $runs interleaved pairs"
curl_print="curl -sf -o /dev/null -H x-api-key:$key -H Content-Type:application/json http://127.0.0.1:$agent_port/v1/print/raw --data-binary"
python3 - "$runs" \
    "label: POST /v1/print/raw" "$curl_print @$state/label.json" \
    "label: lp" "lp -d Label_4x6 -o media=Custom.101.6x152.4mm $state/label.png" \
    "photo: POST /v1/print/raw" "$curl_print @$state/photo.json" \
    "photo: lp" "lp -d Office_Laser -o media=A4 $state/photo.jpg" \
    "GET /status (the key check alone)" "curl -sf -o /dev/null -H x-api-key:$key http://127.0.0.1:$agent_port/status" <<'PY'
import shlex, statistics, subprocess, sys, time
runs = int(sys.argv[1])
named = list(zip(sys.argv[2::2], sys.argv[3::2]))
times = {name: [] for name, _ in named}
def timed(name, command):
    start = time.perf_counter()
    subprocess.run(shlex.split(command), check=True, stdout=subprocess.DEVNULL)
    times[name].append((time.perf_counter() - start) * 1000)
pairs = [named[0:2], named[2:4]]
for i in range(runs):
    for pair in pairs:
        for name, command in (pair if i % 2 == 0 else pair[::-1]):
            timed(name, command)
    timed(*named[4])
print("| Command | Median [ms] | Min [ms] | Max [ms] |")
print("|---|---:|---:|---:|")
for name, _ in named:
    t = times[name]
    print(f"| {name} | {statistics.median(t):.1f} | {min(t):.1f} | {max(t):.1f} |")
for what, goal in (("label", 0.9), ("photo", 1.0)):
    agent = statistics.median(times[f"{what}: POST /v1/print/raw"])
    lp = statistics.median(times[f"{what}: lp"])
    print(f"{what}: agent / lp = {agent / lp:.2f} (goal: at most {goal})")
PY

# Peak memory of the agent and its document workers above their footprint, one print each.
echo
for what in "big.json raw big.png" "bigjpeg.json raw big.jpg" "bigpdf.json pdf big.pdf"; do
    set -- $what
    echo "$3 through POST /v1/print/$2:"
    python3 "$here/memory.py" "$agent_pid" "$(wc -c <"$state/$3")" \
        curl -sS --max-time 300 -H "x-api-key: $key" -H 'Content-Type: application/json' \
        --data-binary "@$state/$1" "http://127.0.0.1:$agent_port/v1/print/$2"
done
