#!/usr/bin/env bash
# The Debian package as a user gets it: made by scripts/package from the suite's own build
# (argument BUILD_DIR; the product is not compiled again), holding the product's files only (no
# test or fuzz program), built with Debian's hardening flags, clean under lintian --pedantic (no
# error, no warning), no maintainer scripts, installed with apt-get, its manual page saying what --help
# says, the installed program answering /status headless, the user unit accepted by systemd, and
# `dpkg -r` leaving none of its files behind.
# It installs into /usr, so it runs only as root and only when TOLVANE_PACKAGE_TEST=1 (scripts/test
# sets it); it always removes the package again.
set -euo pipefail
root=$1
build=${2:?"test_package.sh SOURCE_DIR BUILD_DIR"}
if [ "${TOLVANE_PACKAGE_TEST:-}" != 1 ] || [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: installs into /usr; runs as root from scripts/test (TOLVANE_PACKAGE_TEST=1)"
    exit 77
fi
if dpkg-query -W -f='${Status}' tolvane 2>/dev/null | grep -q "ok installed"; then
    echo "FAIL: a tolvane package is installed already; not touching it" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-package.XXXXXX")
agent=""
cleanup() {
    set +e
    [ -n "$agent" ] && kill "$agent" 2>/dev/null && wait "$agent" 2>/dev/null
    dpkg-query -W -f='${Status}' tolvane 2>/dev/null | grep -q "ok installed" && dpkg --purge tolvane >/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

deb=$("$root/scripts/package" --from "$build" "$work/package" 2>"$work/package.log" | tail -n1) ||
    { cat "$work/package.log" >&2; fail "scripts/package"; }
[ -f "$deb" ] || fail "scripts/package made no .deb"
echo "package: $deb"
# Built from the tree that holds the test programs: none of them may come along.
programs=$(dpkg-deb -c "$deb" | awk '$1 ~ /^-..x/ { print $NF }' | sed 's|^\./||' | sort | tr '\n' ' ')
[ "$programs" = "usr/bin/tolvane usr/libexec/tolvane/tolvane-document-worker " ] ||
    fail "the package's programs are not the agent and its worker alone: $programs"

# Built with Debian's hardening, its notes stripped: what lintian's hardening tags look for.
mkdir "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
# (Each tool's whole output is read first: grep -q stopping early would fail the pipe.)
for program in usr/bin/tolvane usr/libexec/tolvane/tolvane-document-worker; do
    file="$work/unpacked/$program"
    dynamic=$(readelf -dW "$file")
    grep -Eq 'BIND_NOW|FLAGS_1.* NOW' <<<"$dynamic" || fail "$program is not linked with -z now"
    grep -Eq 'FLAGS_1.* PIE' <<<"$dynamic" || fail "$program is not a position-independent executable"
    grep -q GNU_RELRO <<<"$(readelf -lW "$file")" || fail "$program has no read-only relocations (relro)"
    grep -q '\.comment' <<<"$(readelf -SW "$file")" && fail "$program still has its .comment section"
    grep -q '__stack_chk_fail' <<<"$(readelf --dyn-syms -W "$file")" || fail "$program has no stack protector"
done
grep -Eq '__[a-z]+_chk@' <<<"$(readelf --dyn-syms -W "$work/unpacked/usr/bin/tolvane")" ||
    fail "usr/bin/tolvane calls no fortified function (_FORTIFY_SOURCE)"

# What Debian checks first. Tags of info and pedantic level (suggestions) are shown but do not fail.
lintian --fail-on error,warning --display-info --pedantic "$deb" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log" >&2; fail "lintian found errors or warnings"; }
grep -q "" "$work/lintian.log" && { echo "lintian notes:"; cat "$work/lintian.log"; }
# Its libraries are private: nothing to run at install or removal (no ldconfig).
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' ')
[ "$control" = "control md5sums " ] || fail "control archive holds more than control and md5sums: $control"

# Libraries come from dpkg-shlibdeps, the rest from the run-time list.
depends=$(dpkg-deb -f "$deb" Depends)
for need in libqt6core6 libqt6quick6 libcups2 libssl3 cups-client fonts-inter qml6-module-qtquick-controls qt6-qpa-plugins; do
    grep -qw -- "$need" <<<"$depends" || fail "Depends lacks $need: $depends"
done

DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; fail "apt-get install $deb"; }
dpkg-query -L tolvane >"$work/files"

# The installed program alone: no build tree in its environment.
clean_env=(env -i PATH=/usr/bin:/bin HOME="$work/home" CUPS_SERVER="${CUPS_SERVER:-}")
mkdir -p "$work/home"
version=$("${clean_env[@]}" tolvane --version)
[ "$version" = "tolvane $(dpkg-deb -f "$deb" Version)" ] || fail "--version said: $version"

# The documents as the package holds them (a minimal image's dpkg may be told to skip /usr/share/doc
# and /usr/share/man when installing).
dpkg-deb -x "$deb" "$work/root"
for doc in copyright changelog.gz; do
    [ -s "$work/root/usr/share/doc/tolvane/$doc" ] || fail "no /usr/share/doc/tolvane/$doc"
done
zcat "$work/root/usr/share/doc/tolvane/changelog.gz" | head -n1 | grep -q "^tolvane ($(dpkg-deb -f "$deb" Version)) " ||
    fail "the changelog's first entry is not this version"

# The manual page is --help: every option line of --help, flags and words, is in it.
"${clean_env[@]}" tolvane --help >"$work/help.txt"
head -n1 "$work/help.txt" | grep -q "^Usage: tolvane \[options\]$" || fail "--help begins: $(head -n1 "$work/help.txt")"
man_text=$(MANWIDTH=1000 LC_ALL=C.UTF-8 man -E ascii -l "$work/root/usr/share/man/man1/tolvane.1.gz" 2>"$work/man.err" | tr -s ' \n' ' ')
[ ! -s "$work/man.err" ] || { cat "$work/man.err" >&2; fail "man reported problems in tolvane(1)"; }
grep -q "tolvane - silent print agent" <<<"$man_text" || fail "tolvane(1) has no NAME line: ${man_text:0:300}"
# The description (from the second line to the blank one), then each option with its wrapped text.
description=$(sed -n '2,/^$/p' "$work/help.txt" | tr -s ' \n' ' ')
grep -qF -- "DESCRIPTION ${description% }" <<<"$man_text" || fail "tolvane(1) lacks the description: $description"
options=$(awk '/^Options:$/ { on = 1; next } on && /^  -/ { if (o) print o; o = $0; next } on { o = o " " $0 }
               END { print o }' "$work/help.txt" | tr -s ' ' | sed 's/^ //')
[ "$(grep -c -- '^-' <<<"$options")" -ge 6 ] || fail "--help lists too few options: $options"
while read -r option; do
    grep -qF -- "$option" <<<"$man_text" || fail "tolvane(1) lacks the --help entry: $option"
done <<<"$options"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("0.0.0.0", 0)); print(s.getsockname()[1])')
"${clean_env[@]}" /usr/bin/tolvane --headless --port "$port" >"$work/agent.log" 2>&1 &
agent=$!
for _ in $(seq 150); do
    grep -q "running on port $port" "$work/agent.log" && break
    kill -0 "$agent" 2>/dev/null || break
    sleep 0.1
done
grep -q "running on port $port" "$work/agent.log" || { cat "$work/agent.log" >&2; fail "the installed agent did not start"; }
answer=$(curl -s -i --max-time 10 "http://127.0.0.1:$port/status" | tr -d '\r')
grep -q "^HTTP/1.1 401" <<<"$answer" || fail "/status answered: $answer"
grep -qi "^X-Vornik-Engine: v1.0.0" <<<"$answer" || fail "/status lacks the engine header: $answer"
grep -q '"Missing API Key"' <<<"$answer" || fail "/status body: $answer"
# One program: nothing of the agent's own is loaded besides it (no private libraries).
! grep -q "tolvane.*\.so" "/proc/$agent/maps" || fail "the agent loaded a private library: $(grep tolvane "/proc/$agent/maps")"
kill "$agent" && wait "$agent" || true
agent=""

unit=/usr/lib/systemd/user/tolvane.service
[ -f "$unit" ] || fail "no user unit at $unit"
systemd-analyze verify "$unit" >"$work/verify.log" 2>&1 || { cat "$work/verify.log" >&2; fail "systemd-analyze verify $unit"; }
grep -q "^ExecStart=/usr/bin/tolvane --headless$" "$unit" || fail "the unit does not run tolvane --headless"
grep -q "^Restart=on-failure$" "$unit" || fail "the unit does not restart on failure"
grep -q "^Exec=tolvane$" /usr/share/tolvane/autostart/tolvane.desktop || fail "no autostart entry to copy"
[ ! -e /etc/xdg/autostart/tolvane.desktop ] || fail "the agent starts for every user"

dpkg -r tolvane >"$work/remove.log" 2>&1 || { cat "$work/remove.log" >&2; fail "dpkg -r tolvane"; }
left=()
while read -r path; do
    if [ -f "$path" ] || [ -L "$path" ] || { [ -d "$path" ] && [[ "$path" == *tolvane* ]]; }; then
        left+=("$path")
    fi
done <"$work/files"
[ ${#left[@]} -eq 0 ] || fail "dpkg -r left: ${left[*]}"
# Its maintainer scripts keep a record after -r; purge it so the machine is as before.
dpkg --purge tolvane >/dev/null 2>&1 || fail "dpkg --purge tolvane"
echo "PASS: installed, answered /status on port $port, unit verified, removed cleanly ($(wc -l <"$work/files") paths)"
