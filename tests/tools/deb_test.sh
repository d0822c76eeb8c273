#!/usr/bin/env bash
# Builds the Debian package of this build with CPack, inspects it, checks it with Debian's
# lintian (no error and no warning allowed; what the package keeps is overridden, with its
# reason, in cmake/debian/lintian-overrides), unpacks it into a scratch root (never installs it onto this
# machine) and starts the unpacked launcher briefly, with no network at all, to see it start,
# find its icon and end cleanly.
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
# Debian's conventions: the tool on the PATH, its manual, the copyright file and the changelog.
for f in ./usr/bin/lorv-manifest ./usr/share/man/man1/lorv-manifest.1.gz ./usr/share/doc/lorvonline/copyright \
    ./usr/share/doc/lorvonline/changelog.gz; do
    grep -q " $f\( -> .*\)\?\$" <<<"$contents" || fail "$f is not in the package: $contents"
done
grep -q ' ./usr/bin/lorv-manifest -> /opt/lorvonline/bin/lorv-manifest$' <<<"$contents" ||
    fail "/usr/bin/lorv-manifest is not a link to the program: $contents"

# Debian's package checker: its full output is shown; an error fails the test.
lintian_out=$(lintian --display-info --pedantic --show-overrides "$deb" 2>&1 | grep -v "^running with root privileges") || true
echo "deb_test: lintian $(lintian --version | awk '{print $2}') says:"
sed 's/^/    /' <<<"${lintian_out:-(nothing)}"
if grep -q '^E: ' <<<"$lintian_out"; then fail "lintian reports errors"; fi
if grep -q '^W: ' <<<"$lintian_out"; then fail "lintian reports a warning not overridden in cmake/debian/lintian-overrides"; fi

root=$work/root
dpkg -x "$deb" "$root"
bin=$root/opt/lorvonline/bin
if ldd "$bin/LorvOnline" | grep -q 'not found'; then fail "unresolved libraries: $(ldd "$bin/LorvOnline")"; fi
cmp -s "$bin/lorv.ico" "$(dirname "$0")/../../resources/lorv.ico" || fail "lorv.ico differs from the shipped icon"
# Read whole first: grep -q stops reading at its match, and a longer text would meet a closed pipe.
help_text=$("$bin/lorv-manifest" --help)
grep -q '^Usage: lorv-manifest' <<<"$help_text" || fail "lorv-manifest --help"
[ "$("$bin/lorv-manifest" --version)" = "lorv-manifest 2.1.0" ] || fail "lorv-manifest --version"
[ "$(readlink "$root/usr/bin/lorv-manifest")" = /opt/lorvonline/bin/lorv-manifest ] || fail "the link on the PATH"
doc=$root/usr/share/doc/lorvonline
man_text=$(LC_ALL=C MANWIDTH=200 MANPAGER=cat man -l "$root/usr/share/man/man1/lorv-manifest.1.gz" 2>/dev/null)
grep -q 'lorv-manifest - write and check the manifest' <<<"$man_text" || fail "the manual's NAME: $man_text"
grep -q -- '--check MANIFEST_URL' <<<"$man_text" || fail "the manual lacks --check: $man_text"
head -n 1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not machine-readable: $(head -n 3 "$doc/copyright")"
grep -q '^Copyright: 2026 The LorvOnline developers$' "$doc/copyright" || fail "our copyright: $(cat "$doc/copyright")"
grep -q '^Copyright: Niels Lohmann$' "$doc/copyright" || fail "nlohmann-json's copyright: $(cat "$doc/copyright")"
grep -q '^ Permission is hereby granted' "$doc/copyright" || fail "the licence text: $(cat "$doc/copyright")"
zcat "$doc/changelog.gz" | head -n 1 | grep -q '^lorvonline (2\.1\.0) ' ||
    fail "the changelog's version: $(zcat "$doc/changelog.gz" | head -n 1)"
# gzip -n: no name and no time stamp, so the same changelog gives the same bytes.
[ "$(od -An -tx1 -j4 -N4 "$doc/changelog.gz" | tr -d ' ')" = 00000000 ] || fail "changelog.gz carries a time stamp"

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
