#!/usr/bin/env bash
# End-to-end benchmarks of the agent, in one run:
#   1. latency of POST /v1/print/raw until the answer arrives (curl; API key checked by the backend
#      stub, the print service, until CUPS has accepted the job) against `lp -d QUEUE -o
#      media=Custom.WxHmm FILE` of the same file on the same queue, in interleaved pairs (the order
#      inside a pair alternates), for a 4 x 6 inch label PNG of about 100 KB and a 2 MB JPEG photo
#      on A4; GET /status in the same rotation shows what the key check alone costs. Medians and
#      their ratio;
#   2. peak memory of the agent while it prints a 20 MB PNG, from /proc/PID/status (VmHWM), above
#      its footprint after a warm-up print.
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

bench_start_agent

print() { # JSON body file -> the agent's answer
    curl -sS --max-time 300 -H "x-api-key: $key" -H 'Content-Type: application/json' \
        --data-binary "@$1" "http://127.0.0.1:$agent_port/v1/print/raw"
}
for warm in label photo; do
    answer=$(print "$state/$warm.json")
    [[ $answer =~ ^\{\"status\":\"success\",\"jobName\":\"bench\ $warm\",\"jobId\":[0-9]+\}$ ]] ||
        { echo "warm-up print failed: $answer" >&2; exit 1; }
done

echo "CUPS_SERVER=$CUPS_SERVER; label $(wc -c <"$state/label.png") bytes (4 x 6 in, 203 dpi grey PNG);" \
     "photo $(wc -c <"$state/photo.jpg") bytes (3000 x 2000 JPEG) on A4; $runs interleaved pairs"
curl_print="curl -sf -o /dev/null -H x-api-key:$key -H Content-Type:application/json http://127.0.0.1:$agent_port/v1/print/raw --data-binary"
python3 - "$runs" \
    "label: POST /v1/print/raw" "$curl_print @$state/label.json" \
    "label: lp" "lp -d Label_4x6 -o media=Custom.101.6x152.4mm $state/label.png" \
    "photo: POST /v1/print/raw" "$curl_print @$state/photo.json" \
    "photo: lp" "lp -d Office_Laser -o media=Custom.210x297mm $state/photo.jpg" \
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
for what in ("label", "photo"):
    agent = statistics.median(times[f"{what}: POST /v1/print/raw"])
    lp = statistics.median(times[f"{what}: lp"])
    print(f"{what}: agent / lp = {agent / lp:.2f} (goal: at most 1.2)")
PY

# Peak memory: VmHWM is the process's high-water mark of resident memory.
kib() { awk -v k="$1" '$1 == k":" {print $2}' "/proc/$agent_pid/status"; }
idle_rss=$(kib VmRSS)
idle_hwm=$(kib VmHWM)
start=$(date +%s.%N)
answer=$(print "$state/big.json")
end=$(date +%s.%N)
peak=$(kib VmHWM)
after=$(kib VmRSS)
image=$(wc -c <"$state/big.png")
echo
echo "20 MB print: answer $answer in $(python3 -c "print(f'{$end - $start:.1f}')") s"
python3 - "$idle_rss" "$idle_hwm" "$peak" "$after" "$image" <<'PY'
import sys
idle, idle_hwm, peak, after, image = (int(v) for v in sys.argv[1:])
mib = lambda kib: kib / 1024
print(f"image {image / 2**20:.1f} MiB; agent RSS before {mib(idle):.0f} MiB (high-water mark {mib(idle_hwm):.0f} MiB), "
      f"peak {mib(peak):.0f} MiB, after {mib(after):.0f} MiB")
above = (peak - idle) * 1024
print(f"peak above the footprint before: {above / 2**20:.0f} MiB = {above / image:.1f} x the image (goal: at most 3 x)")
PY
