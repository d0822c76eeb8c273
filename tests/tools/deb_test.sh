#!/usr/bin/env bash
# Builds the Debian package of this build with CPack, inspects it, unpacks it into a scratch
# root (never installs it onto this machine) and starts the unpacked launcher briefly, with no
# network at all, to see it start, find its icon and end cleanly.
#   deb_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "${1:?build folder}")
work=$(mktemp -d "${TMPDIR:-/tmp}/lorv-deb-XXXXXX")
pid=
cleanup() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "deb_test: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work"/out/lorvonline_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then fail "expected one lorvonline_*.deb, found: ${debs[*]}"; fi
deb=${debs[0]}

info=$(dpkg-deb -I "$deb")
field() { sed -n "s/^ $1: //p" <<<"$info"; }
[ "$(field Package)" = lorvonline ] || fail "package name: $(field Package)"
[ "$(field Version)" = 2.1.0 ] || fail "version: $(field Version)"
depends=$(field Depends)
for dep in libqt6widgets6 libqt6gui6 libcurl4 libssl3 libfmt9 qt6-image-formats-plugins; do
    grep -q "\b$dep\b" <<<"$depends" || fail "Depends lacks $dep: $depends"
done

contents=$(dpkg-deb -c "$deb")
for f in ./opt/lorvonline/bin/LorvOnline ./opt/lorvonline/bin/lorv.ico ./opt/lorvonline/bin/lorv-manifest; do
    grep -q " $f\$" <<<"$contents" || fail "$f is not in the package: $contents"
done
grep -q -- '-rwxr-xr-x .* ./opt/lorvonline/bin/LorvOnline$' <<<"$contents" || fail "LorvOnline is not executable"

root=$work/root
dpkg -x "$deb" "$root"
bin=$root/opt/lorvonline/bin
if ldd "$bin/LorvOnline" | grep -q 'not found'; then fail "unresolved libraries: $(ldd "$bin/LorvOnline")"; fi
cmp -s "$bin/lorv.ico" "$(dirname "$0")/../../resources/lorv.ico" || fail "lorv.ico differs from the shipped icon"
"$bin/lorv-manifest" --help | grep -q '^Usage: lorv-manifest' || fail "lorv-manifest --help"

# The unpacked launcher, off every network, in a folder of its own.
install=$work/install
mkdir -p "$install"
cat >"$install/updater_config.json" <<JSON
{"MANIFEST_URL": "http://127.0.0.1:9/updater/index.json", "NEWS_URL": "http://127.0.0.1:9/api/updater/news",
 "LOCK_FILE": "$work/lorv.lock"}
JSON
(cd "$install" && QT_QPA_PLATFORM=offscreen exec unshare --net -- "$bin/LorvOnline" 2>"$work/stderr") &
pid=$!
log=$install/LorvOnline.log
for _ in $(seq 1 200); do
    grep -q 'Buscando manifest' "$log" 2>/dev/null && break
    sleep 0.05
done
grep -q '\[INFO\] ==== LorvOnline v2.1.0 ====' "$log" || fail "no banner in the log: $(cat "$log" 2>/dev/null)"
grep -q "\[INFO\] Icone da janela: $bin/lorv.ico" "$log" || fail "the icon beside the program was not used: $(cat "$log")"
kill -TERM "$pid"
code=0
wait "$pid" || code=$?
pid=
[ "$code" -eq 0 ] || fail "exit code $code"
grep -q '\[INFO\] Encerrado\.' "$log" || fail "no closing line: $(cat "$log")"
echo "deb_test: $(basename "$deb") ($(stat -c %s "$deb") bytes) builds, unpacks and runs"
