#!/usr/bin/env bash
# scripts/bootstrap.sh against stand-ins for dpkg-query, apt-get, sudo and id, on a copy of
# apt's folder: each purpose installs its own missing packages and nothing else, says so in one
# line (and nothing when all is there), adds deb-src entries only for the Windows build, leaves
# the system's services alone, and without root fails its target's first step saying what is
# missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bootstrap=$root/scripts/bootstrap.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/lorv-bootstrap-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "bootstrap_test: $*" >&2; failures=$((failures + 1)); }

# Only the commands the bootstrap runs, so that no real apt-get, sudo or systemctl is in reach.
tools=$work/tools
mkdir -p "$tools"
for c in bash env sed grep sort tee cat; do ln -s "$(command -v "$c")" "$tools/$c"; done
for c in apt-get systemctl service invoke-rc.d sudo; do
    printf '#!/bin/sh\necho "%s $*" >>"$CALLS"\n' "$c" >"$tools/$c.stub"
done
# dpkg-query: every package installed but those in MISSING.
cat >"$tools/dpkg-query" <<'EOF'
#!/bin/bash
package=${*: -1}
case " $MISSING " in *" $package "*) exit 1 ;; esac
printf installed
EOF
# id -u: UID_IS.
printf '#!/bin/sh\necho "${UID_IS:-0}"\n' >"$tools/id"
chmod +x "$tools"/*
for c in apt-get systemctl service invoke-rc.d; do mv "$tools/$c.stub" "$tools/$c"; done

# run NAME UID SUDO(yes|no) MISSING PURPOSE...: the bootstrap's status, output and calls in
# $work/NAME.{out,err,calls}; apt's folder holds deb entries, and deb-src ones when WITH_SRC
# is set.
run() {
    local name=$1 uid=$2 sudo=$3 missing=$4 status=0
    shift 4
    rm -rf "$work/etc" && mkdir -p "$work/etc/sources.list.d"
    printf 'Types: deb\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\n' \
        >"$work/etc/sources.list.d/debian.sources"
    [ -z "${WITH_SRC:-}" ] || printf 'deb-src http://deb.debian.org/debian bookworm main\n' >"$work/etc/sources.list"
    rm -f "$tools/sudo"
    [ "$sudo" = no ] || cp "$tools/sudo.stub" "$tools/sudo"
    : >"$work/$name.calls"
    env -i PATH="$tools" CALLS="$work/$name.calls" MISSING="$missing" UID_IS="$uid" \
        LORV_APT_ETC="$work/etc" bash "$bootstrap" "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
    echo "$status"
}
expect_status() { [ "$2" = "$3" ] || fail "$1: exit status $2, expected $3 ($(cat "$work/$1.err"))"; }

# Everything there: silent, no apt, for every purpose.
for purpose in demo test windows lint sanitizers bench; do
    status=$(WITH_SRC=1 run "all-$purpose" 0 no "" "$purpose")
    expect_status "all-$purpose" "$status" 0
    [ ! -s "$work/all-$purpose.out" ] && [ ! -s "$work/all-$purpose.err" ] ||
        fail "$purpose with everything installed said something: $(cat "$work/all-$purpose.out" "$work/all-$purpose.err")"
    [ ! -s "$work/all-$purpose.calls" ] || fail "$purpose with everything installed ran: $(cat "$work/all-$purpose.calls")"
done

# purpose | missing | what it installs (empty: nothing)
cases=(
    "demo|nginx xdotool wine lintian|nginx xdotool"
    "test|nginx wine lintian|lintian nginx wine"
    "lint|nginx clang-tidy|clang-tidy"
    "windows|nginx nsis|nsis"
    "sanitizers|wine clang|clang"
    "bench|aria2 wine|aria2"
    "demo|wine lintian clang-tidy|"
)
for c in "${cases[@]}"; do
    IFS='|' read -r purpose missing installs <<<"$c"
    name="root-$purpose-${missing// /-}"
    status=$(run "$name" 0 no "$missing" "$purpose")
    expect_status "$name" "$status" 0
    target="make $purpose"
    [ "$purpose" != sanitizers ] || target="make test-sanitize"
    if [ -n "$installs" ]; then
        count=$(wc -w <<<"$installs")
        [ "$count" -eq 1 ] && count="1 package" || count="$count packages"
        grep -qx "bootstrap: installing $count for $target: $installs" "$work/$name.out" ||
            fail "$purpose missing '$missing' said: $(cat "$work/$name.out")"
        grep -q "^apt-get install .* $installs\$" "$work/$name.calls" ||
            fail "$purpose missing '$missing' asked apt for: $(grep install "$work/$name.calls")"
    else
        [ ! -s "$work/$name.out" ] && [ ! -s "$work/$name.calls" ] ||
            fail "$purpose missing only others' packages installed something: $(cat "$work/$name.out" "$work/$name.calls")"
    fi
    # The lines it says are the one before the install and the deb-src one (Windows only).
    [ "$(grep -vc 'deb-src' "$work/$name.out")" -le 1 ] || fail "$purpose said more than one line: $(cat "$work/$name.out")"
    ! grep -qE '^(systemctl|service|invoke-rc.d)' "$work/$name.calls" ||
        fail "$purpose touched a system service: $(cat "$work/$name.calls")"
    if [ "$purpose" = windows ]; then
        grep -qx 'Types: deb-src' "$work/etc/sources.list.d/lorvonline-deb-src.sources" 2>/dev/null ||
            fail "make windows added no deb-src entries"
    else
        [ ! -e "$work/etc/sources.list.d/lorvonline-deb-src.sources" ] || fail "$purpose added deb-src entries"
    fi
done

# Without root: sudo installs; without sudo, the first step fails and says what is missing.
status=$(run user-sudo 1000 yes "nginx" demo)
expect_status user-sudo "$status" 0
grep -q '^sudo env DEBIAN_FRONTEND=noninteractive apt-get install .* nginx$' "$work/user-sudo.calls" || fail "without root, no sudo apt-get install: $(cat "$work/user-sudo.calls")"
status=$(run user 1000 no "nginx xdotool" demo)
expect_status user "$status" 1
grep -q 'make demo needs 2 packages that are not installed.*nginx xdotool' "$work/user.err" ||
    fail "without root the message was: $(cat "$work/user.err")"
[ ! -s "$work/user.calls" ] || fail "without root it ran: $(cat "$work/user.calls")"
status=$(run user-windows 1000 no "" windows)
expect_status user-windows "$status" 1
grep -q 'make windows needs deb-src entries' "$work/user-windows.err" || fail "without root, windows said: $(cat "$work/user-windows.err")"

# --check lists what the purpose misses, and only that.
status=$(run check-test 0 no "wine nginx aria2" --check test)
expect_status check-test "$status" 1
[ "$(cat "$work/check-test.out")" = "$(printf 'nginx\nwine')" ] || fail "--check test listed: $(cat "$work/check-test.out")"
grep -q 'make test needs 2 packages' "$work/check-test.err" || fail "--check test said: $(cat "$work/check-test.err")"
status=$(run check-demo 0 no "wine aria2" --check demo)
expect_status check-demo "$status" 0
[ ! -s "$work/check-demo.calls" ] || fail "--check ran: $(cat "$work/check-demo.calls")"

status=$(run unknown 0 no "" demos)
expect_status unknown "$status" 2

[ "$failures" -eq 0 ] || exit 1
echo "bootstrap_test: every purpose installs its own and nothing else"
