#!/usr/bin/env bash
# The pace of several builds of the agent side by side, in one run, each against `lp` of the same
# file on the same queue. Every build gets an agent of its own (its own port, HOME and job store)
# in front of the same private CUPS scheduler and HTTPS backend stub; the parts below interleave
# the builds round by round, so a noisy shared machine weighs on all of them alike.
#
#   latency     until answered (curl), medians of RUNS shuffled rounds (bench/documents/interleave.py):
#               the 67 KB 4 x 6 in label PNG, the 3-page vector label PDF, a 1 KB ZPL label on a raw
#               queue and the 1.3 MB photo JPEG on A4; GET /status beside them (the key check alone).
#               The queues are stopped, so both sides are timed until the scheduler has accepted the
#               job, not while filters run.
#   status      GET /status through each build at 50 connections (wrk, DURATION s, WRK_RUNS rounds;
#               one key for all, then 50 keys of their own) in front of bench/http/delay_backend.py
#               (every answer after 30 ms), against that backend alone.
#   memory      peak resident memory of the agent and its busiest worker above idle while a 20 MB
#               PNG prints (bench/e2e/memory.py), MEMORY_RUNS rounds, the median.
#   bodies      GET /status latency while ten 28 MB bodies arrive (bench/large_body/probe.py).
#   throughput  200 label prints sent by 20 clients at once (xargs -P 20 curl) against 200 `lp`
#               of the same label run 20 at a time, THROUGHPUT_RUNS rounds; afterwards every job
#               name is looked up in the scheduler: each must be there exactly once.
#   profile     perf record of the builds in PROFILE_BUILDS (default: the last) while PDFs and
#               labels print one after another and while wrk asks /status at 50 connections;
#               the top entries of each (perf report --no-children).
#
#   TOLVANE_BENCH_BUILDS="before26:/work/wt-before26/build now:/work/bench-builds/now after:build" \
#       nice -n -10 bench/pace/run.sh
#
# Each build folder holds bin/tolvane and whatever it loads beside it (bin/tolvane-document-worker;
# lib/libtolvane_app.so for a build from before the one program). Default: "this:build/".
# PARTS (default "latency status memory bodies throughput") picks parts; RUNS (20), WRK_RUNS (3),
# DURATION (5), MEMORY_RUNS (3), THROUGHPUT_RUNS (2). Needs root for memory (clear_refs) and
# profile; installs wrk and linux-perf (scripts/packages.sh BENCH_PACKAGES) when missing. The
# results go to standard output and to $OUT (default build/pace-bench-results.md), each part with
# the load average before and after it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
builds=${TOLVANE_BENCH_BUILDS:-this:$root/build}
parts=${PARTS:-latency status memory bodies throughput}
runs=${RUNS:-20}
wrk_runs=${WRK_RUNS:-3}
duration=${DURATION:-5}
memory_runs=${MEMORY_RUNS:-3}
throughput_runs=${THROUGHPUT_RUNS:-2}
out=${OUT:-$root/build/pace-bench-results.md}

source "$root/scripts/packages.sh"
install_missing "${BENCH_PACKAGES[@]}"
names=()
declare -A folder
for entry in $builds; do
    name=${entry%%:*}
    names+=("$name")
    folder[$name]=$(cd "${entry#*:}" && pwd)
    program=${folder[$name]}/bin/tolvane
    [ -x "$program" ] || { echo "no program at $program" >&2; exit 1; }
done
source "$root/bench/fixtures.sh"
bench_require curl lp python3 php wrk pdftoppm ipptool

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Fixtures on free ports (the scheduler's and the stub's own choice).
TOLVANE_BENCH_CUPS_PORT=${TOLVANE_BENCH_CUPS_PORT:-$(free_port)}
TOLVANE_BENCH_BACKEND_PORT=${TOLVANE_BENCH_BACKEND_PORT:-$(free_port)}
bench_start_fixtures pace-bench "$TOLVANE_BENCH_CUPS_PORT" "$TOLVANE_BENCH_BACKEND_PORT"
agents=()
delay_pid=""
pace_cleanup() {
    local pid
    for pid in "${agents[@]}" $delay_pid; do
        kill "$pid" 2>/dev/null || true
    done
    bench_cleanup
}
trap pace_cleanup EXIT INT TERM
/usr/sbin/lpadmin -p Raw_Label -D "Raw Label" -E -v "file://$state/cups/cups/out/Raw_Label" -m raw 2>/dev/null
/usr/sbin/cupsdisable Label_4x6 Office_Laser Raw_Label

# The documents.
python3 "$root/bench/e2e/make_png.py" label "$state/label.png" 376
python3 "$root/bench/documents/make_label_pdf.py" "$state/label.pdf"
python3 "$root/bench/e2e/make_png.py" photo "$state/photo.pdf"
pdftoppm -jpeg -jpegopt quality=80 -r 72 -singlefile "$state/photo.pdf" "$state/photo"
python3 "$root/bench/e2e/make_png.py" noise "$state/big.png" 20
python3 - "$state/label.zpl" <<'PY'
import sys
lines = ["^XA", "^CI28", "^PW812", "^LL1218", "^CF0,40", "^FO40,40^FDSHIP TO: Customer^FS"]
for row in range(12):
    lines.append(f"^FO40,{120 + 60 * row}^A0N,30,30^FDLine {row + 1}: 1234 Example Street, Springfield^FS")
lines += ["^FO40,900^BY3^BCN,120,Y,N,N^FD1Z999AA10123456784^FS", "^XZ"]
open(sys.argv[1], "w").write("\n".join(lines) + "\n")
PY
key=$(php "$root/tests/fixtures/keys/make-key.php" --token=ok-pace-bench)
python3 - "$state" <<'PY'
import base64, json, sys
state = sys.argv[1]
b64 = lambda name: base64.b64encode(open(f"{state}/{name}", "rb").read()).decode()
def write(name, body):
    json.dump(body, open(f"{state}/{name}.json", "w"))
write("label", {"image": b64("label.png"), "printer": "Label Printer 4x6", "width": 101.6, "height": 152.4,
                "jobName": "pace label"})
write("pdf", {"pdf": b64("label.pdf"), "printer": "Label Printer 4x6", "width": 101.6, "height": 152.4,
              "jobName": "pace pdf"})
write("zpl", {"data": b64("label.zpl"), "printer": "Raw Label", "jobName": "pace zpl"})
write("photo", {"image": b64("photo.jpg"), "printer": "Office Laser", "width": 210, "height": 297,
                "jobName": "pace photo"})
write("big", {"image": b64("big.png"), "printer": "Label Printer 4x6", "width": 101.6, "height": 152.4,
              "jobName": "pace 20 MB"})
PY

# One agent per build, each with a HOME (settings, job store) of its own. start_agent NAME
# BACKEND_HOST: sets port[NAME] (or status_port[NAME] for a second agent, see below).
declare -A port status_port pid_of status_pid_of
start_agent() { # name, backend host, "print" or "status"
    local name=$1 at log p
    at=$(free_port)
    log=$state/agent-$name-$3.log
    mkdir -p "$state/home-$name-$3"
    HOME=$state/home-$name-$3 XDG_CONFIG_HOME=$state/home-$name-$3/config XDG_STATE_HOME=$state/home-$name-$3/state \
    XDG_DATA_HOME=$state/home-$name-$3/data TOLVANE_APPLICATION_KEY=$TOLVANE_TEST_APP_KEY \
    TOLVANE_AUTH_BACKEND_HOST=$2 TOLVANE_AUTH_BACKEND_CA_FILE=$TOLVANE_TEST_BACKEND_CA \
        "${folder[$name]}/bin/tolvane" --headless --port "$at" > "$log" 2>&1 &
    p=$!
    agents+=("$p")
    for _ in $(seq 200); do
        grep -q "running on port" "$log" 2>/dev/null && break
        sleep 0.1
    done
    grep -q "running on port $at" "$log" || { echo "$name did not start:" >&2; cat "$log" >&2; exit 1; }
    if [ "$3" = print ]; then port[$name]=$at; pid_of[$name]=$p; else status_port[$name]=$at; status_pid_of[$name]=$p; fi
}
for name in "${names[@]}"; do
    start_agent "$name" "$TOLVANE_TEST_BACKEND_HOST" print
done

post() { # name, route, body file -> the answer
    curl -sS --max-time 300 -H "x-api-key: $key" -H 'Content-Type: application/json' \
        --data-binary "@$3" "http://127.0.0.1:${port[$1]}$2"
}
for name in "${names[@]}"; do
    for route in raw:label pdf:pdf bytes:zpl raw:photo; do
        answer=$(post "$name" "/v1/print/${route%%:*}" "$state/${route#*:}.json")
        [[ $answer == '{"status":"success",'* ]] || { echo "$name: warm-up ${route#*:} failed: $answer" >&2; exit 1; }
    done
done

load() { cut -d' ' -f1-3 /proc/loadavg; }
say() { echo "$@" | tee -a "$out"; }
: > "$out"
say "# Pace: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores; builds: $builds"
say
say "Documents: label PNG $(wc -c <"$state/label.png") bytes (812 x 1218 grey, 4 x 6 in), label PDF" \
    "$(wc -c <"$state/label.pdf") bytes (3 vector pages), ZPL $(wc -c <"$state/label.zpl") bytes," \
    "photo JPEG $(wc -c <"$state/photo.jpg") bytes (3000 x 2000) on A4, big PNG $(wc -c <"$state/big.png") bytes"

part_latency() {
    local commands=() pairs=() name curl_post
    curl_post="curl -sf -o /dev/null -H 'x-api-key: $key' -H 'Content-Type: application/json' --data-binary"
    commands+=("lp label PNG :: lp -d Label_4x6 -o media=Custom.101.6x152.4mm $state/label.png"
               "lp label PDF :: lp -d Label_4x6 -o media=w288h432 -o fit-to-page $state/label.pdf"
               "lp ZPL :: lp -d Raw_Label -o raw $state/label.zpl"
               "lp photo JPEG :: lp -d Office_Laser -o media=A4 $state/photo.jpg")
    for name in "${names[@]}"; do
        local at=http://127.0.0.1:${port[$name]}
        commands+=("$name label PNG :: $curl_post @$state/label.json $at/v1/print/raw"
                   "$name label PDF :: $curl_post @$state/pdf.json $at/v1/print/pdf"
                   "$name ZPL :: $curl_post @$state/zpl.json $at/v1/print/bytes"
                   "$name photo JPEG :: $curl_post @$state/photo.json $at/v1/print/raw"
                   "$name GET /status :: curl -sf -o /dev/null -H 'x-api-key: $key' $at/status")
        pairs+=("$name label PNG vs lp label PNG" "$name label PDF vs lp label PDF" "$name ZPL vs lp ZPL"
                "$name photo JPEG vs lp photo JPEG")
    done
    python3 "$root/bench/documents/interleave.py" "$runs" 3 "${commands[@]}" -- "${pairs[@]}"
}

part_status() {
    local backend_port name i
    backend_port=$(free_port)
    python3 "$root/bench/http/delay_backend.py" --port "$backend_port" --cert "$state/backend/server.pem" \
        --key "$state/backend/server-key.pem" --delay-ms 30 > "$state/delay.log" 2>&1 &
    delay_pid=$!
    for name in "${names[@]}"; do
        [ -n "${status_port[$name]:-}" ] || start_agent "$name" "127.0.0.1:$backend_port" status
    done
    for i in $(seq 50); do
        php "$root/tests/fixtures/keys/make-key.php" --app-key="$TOLVANE_TEST_APP_KEY" --token="ok-many-$i-$RANDOM"
    done > "$state/keys50"
    for name in "${names[@]}"; do
        curl -sf -o /dev/null -H "x-api-key: $key" "http://127.0.0.1:${status_port[$name]}/status" ||
            { echo "$name refused the key before the delaying backend" >&2; exit 1; }
    done
    : > "$state/wrk"
    export BENCH_DIR=$root/bench/http
    for i in $(seq "$wrk_runs"); do
        echo "backend $(BENCH_BODY='{"token":"ok-bench"}' wrk -t2 -c50 -d"${duration}s" --timeout 10s \
            -s "$root/bench/http/report.lua" "https://127.0.0.1:$backend_port/api/v1/auth/me" | grep '^RESULT')" >> "$state/wrk"
        for name in $(printf '%s\n' "${names[@]}" | shuf); do
            local at=http://127.0.0.1:${status_port[$name]}/status
            echo "$name/one-key $(wrk -t2 -c50 -d"${duration}s" --timeout 10s -s "$root/bench/http/report.lua" \
                -H "x-api-key: $key" "$at" | grep '^RESULT')" >> "$state/wrk"
            echo "$name/50-keys $(BENCH_KEYS=$state/keys50 BENCH_THREADS=2 wrk -t2 -c50 -d"${duration}s" --timeout 10s \
                -s "$root/bench/http/keys.lua" "$at" | grep '^RESULT')" >> "$state/wrk"
        done
    done
    python3 - "$state/wrk" "$wrk_runs" <<'PY'
import re, statistics, sys
rows = {}
for line in open(sys.argv[1]):
    name, _, rest = line.partition(" RESULT ")
    fields = dict(kv.split("=") for kv in rest.split())
    rows.setdefault(name, []).append({k: float(v) for k, v in fields.items()})
print(f"wrk -t2 -c50, medians of {sys.argv[2]} rounds; backend answers after 30 ms")
print()
print("| scenario | requests/s | p50 ms | p99 ms | errors | p50 / backend's |")
print("|---|---:|---:|---:|---:|---:|")
backend = statistics.median(r["p50"] for r in rows["backend"])
for name, results in rows.items():
    m = {k: statistics.median(r[k] for r in results) for k in ("rps", "p50", "p99", "errors")}
    print(f"| {name} | {m['rps']:.0f} | {m['p50']:.2f} | {m['p99']:.2f} | {m['errors']:.0f} | {m['p50'] / backend:.2f} |")
PY
}

part_memory() {
    local name i line
    : > "$state/memory"
    for i in $(seq "$memory_runs"); do
        for name in $(printf '%s\n' "${names[@]}" | shuf); do
            line=$(python3 "$root/bench/e2e/memory.py" "${pid_of[$name]}" "$(wc -c <"$state/big.png")" \
                curl -sS --max-time 300 -H "x-api-key: $key" -H 'Content-Type: application/json' \
                --data-binary "@$state/big.json" "http://127.0.0.1:${port[$name]}/v1/print/raw")
            grep -q '"status":"success"' <<<"$line" || { echo "$name: 20 MB print failed: $line" >&2; exit 1; }
            echo "$name $(grep together <<<"$line")" >> "$state/memory"
        done
    done
    python3 - "$state/memory" "$memory_runs" <<'PY'
import re, statistics, sys
rows = {}
for line in open(sys.argv[1]):
    name = line.split()[0]
    agent, worker = (float(x) for x in re.findall(r"\(([0-9.]+) x\)", line))
    total = float(re.search(r"= ([0-9.]+) x", line).group(1))
    rows.setdefault(name, []).append((agent, worker, total))
print(f"20 MB PNG through POST /v1/print/raw, peak above idle as multiples of the image, medians of {sys.argv[2]}")
print()
print("| build | agent | busiest worker | together |")
print("|---|---:|---:|---:|")
for name, values in rows.items():
    print("| %s | %.2f x | %.2f x | %.2f x |" % ((name,) + tuple(statistics.median(v[i] for v in values) for i in range(3))))
PY
}

part_bodies() {
    local name
    for name in $(printf '%s\n' "${names[@]}" | shuf); do
        echo "$name: $(python3 "$root/bench/large_body/probe.py" "${port[$name]}" "$key" 10 | tr '\n' ' ')"
    done
}

# Job names in the scheduler (every queue, every state) that start with a prefix, with counts.
jobs_named() { # prefix
    cat > "$state/get-jobs.test" <<'TEST'
{
    OPERATION Get-Jobs
    GROUP operation-attributes-tag
    ATTR charset attributes-charset utf-8
    ATTR naturalLanguage attributes-natural-language en
    ATTR uri printer-uri $uri
    ATTR keyword which-jobs all
    ATTR keyword requested-attributes job-name
    STATUS successful-ok
    DISPLAY job-name
}
TEST
    ipptool -c "ipp://${CUPS_SERVER}/printers/Label_4x6" "$state/get-jobs.test" | grep "^$1" | sort | uniq -c
}

part_throughput() {
    local i name started ended who seconds
    : > "$state/throughput"
    for i in $(seq "$throughput_runs"); do
        for who in $(printf '%s\n' lp "${names[@]}" | shuf); do
            local prefix="tp$i-$who-"
            if [ "$who" = lp ]; then
                started=$(date +%s.%N)
                seq -w 200 | xargs -P 20 -I{} sh -c 'lp "$@" > /dev/null 2>&1 && echo 200 || echo failed' lp \
                    -d Label_4x6 -o media=Custom.101.6x152.4mm -t "$prefix{}" "$state/label.png" > "$state/answers"
                ended=$(date +%s.%N)
            else
                mkdir -p "$state/tp"
                python3 - "$state/label.json" "$state/tp" "$prefix" <<'PY'
import json, sys
body = json.load(open(sys.argv[1]))
for n in range(1, 201):
    body["jobName"] = f"{sys.argv[3]}{n:03d}"
    json.dump(body, open(f"{sys.argv[2]}/{n:03d}.json", "w"))
PY
                started=$(date +%s.%N)
                seq -w 200 | xargs -P 20 -I{} curl -s -o /dev/null -w '%{http_code}\n' -H "x-api-key: $key" \
                    -H 'Content-Type: application/json' --data-binary "@$state/tp/{}.json" \
                    "http://127.0.0.1:${port[$who]}/v1/print/raw" > "$state/answers"
                ended=$(date +%s.%N)
            fi
            local found once
            found=$(jobs_named "$prefix" | wc -l)
            once=$(jobs_named "$prefix" | awk '$1 == 1' | wc -l)
            seconds=$(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.2f", b - a }')
            echo "$who $seconds $found $once $(grep -cvx 200 "$state/answers")" >> "$state/throughput"
            grep -vx 200 "$state/answers" | sort | uniq -c | sed "s/^/$who: round $i: answers other than success: /" >&2 || true
            [ "$found" = 200 ] && [ "$once" = 200 ] ||
                echo "$who: round $i: $found names in the scheduler, $once of them once (200 each expected)" >&2
        done
    done
    python3 - "$state/throughput" "$throughput_runs" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    who, seconds, found, once, failed = line.split()
    rows.setdefault(who, []).append((float(seconds), int(found), int(once), int(failed)))
print(f"200 label prints, 20 at a time, medians of {sys.argv[2]} rounds")
print()
print("| sender | seconds | prints/s | against lp | jobs found once (each round) | failed calls |")
print("|---|---:|---:|---:|---|---|")
lp = 200 / statistics.median(v[0] for v in rows["lp"])
for who, values in rows.items():
    seconds = statistics.median(v[0] for v in values)
    print(f"| {who} | {seconds:.2f} | {200 / seconds:.1f} | {200 / seconds / lp:.2f} x | "
          + ", ".join(f"{v[2]}/200" for v in values) + " | " + ", ".join(str(v[3]) for v in values) + " |")
PY
}

top_entries() { # perf data file: its 25 largest entries by process, library and function
    perf report -i "$1" --no-children --sort comm,dso,symbol -g none --stdio 2>/dev/null |
        grep -E '^ +[0-9]' | sed 's/ *$//' | head -25 || true
}

part_profile() {
    local name profiled=${PROFILE_BUILDS:-${names[-1]}} what
    command -v perf >/dev/null || { echo "perf is not installed" >&2; return 1; }
    for name in $profiled; do
        local at=http://127.0.0.1:${port[$name]}
        for what in pdf label; do
            local route=raw body=label
            [ "$what" = pdf ] && route=pdf body=pdf
            perf record -e cpu-clock -F 999 -g -p "${pid_of[$name]}" -o "$state/perf-$name-$what.data" -- sleep 8 \
                2>/dev/null &
            local perf_pid=$!
            sleep 0.5
            local end=$((SECONDS + 7))
            while [ $SECONDS -lt $end ]; do
                post "$name" "/v1/print/$route" "$state/$body.json" > /dev/null
            done
            wait "$perf_pid" || true
            echo "### $name: $what prints one after another (the agent and the workers it started)"
            top_entries "$state/perf-$name-$what.data"
        done
        if [ -n "${status_port[$name]:-}" ]; then
            perf record -e cpu-clock -F 999 -g -p "${status_pid_of[$name]}" -o "$state/perf-$name-status.data" \
                -- sleep 6 2>/dev/null &
            local perf_pid=$!
            sleep 0.5
            BENCH_DIR=$root/bench/http BENCH_KEYS=$state/keys50 BENCH_THREADS=2 wrk -t2 -c50 -d5s --timeout 10s \
                -s "$root/bench/http/keys.lua" "http://127.0.0.1:${status_port[$name]}/status" | grep '^RESULT'
            wait "$perf_pid" || true
            echo "### $name: GET /status, 50 connections, 50 keys"
            top_entries "$state/perf-$name-status.data"
        fi
    done
}

for part in $parts; do
    say
    say "## $part (load average before: $(load))"
    say
    # Not in a pipe: a part's agents and backend must stay known to the parts after it and to the
    # clean-up.
    "part_$part" > >(tee -a "$out") 2>&1
    sleep 0.2
    say
    say "load average after: $(load)"
done
