#!/usr/bin/env bash
# Builds the Debian package of this build with CPack, inspects it, checks it with Debian's
# lintian (no error and no warning allowed; what the package keeps is overridden, with its
# reason, in cmake/debian/lintian-overrides), unpacks it into a scratch root (never installs it onto this
# machine) and starts the unpacked launcher briefly, with no network at all, to see it start,
# find its icon and end cleanly. Then what a player meets: the menu entry, its icons and the
# manual; and `lorvonline` started through the PATH, as the menu starts it, on an X display
# (Xvfb), in a scratch home: it makes the player's game folder, updates it from a store on
# this machine and starts the client from there. Screenshots go to BUILD_DIR/screenshots.
#   deb_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "${1:?build folder}")
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${DISPLAY:-}" ]; then exec "$here/../../scripts/with_display.sh" "$0" "$@"; fi
work=$(mktemp -d "${TMPDIR:-/tmp}/lorv-deb-XXXXXX")
pid=
server=
client_pid=
cleanup() {
    for p in "$pid" "$server" "$client_pid"; do
        if [ -n "$p" ] && kill -0 "$p" 2>/dev/null; then
            kill -KILL "$p" 2>/dev/null || true
            wait "$p" 2>/dev/null || true
        fi
    done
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
    ./usr/share/doc/lorvonline/changelog.gz ./usr/bin/lorvonline ./usr/share/man/man6/lorvonline.6.gz \
    ./usr/share/applications/lorvonline.desktop; do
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
cmp -s "$bin/lorv.ico" "$here/../../resources/lorv.ico" || fail "lorv.ico differs from the shipped icon"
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
# ---- a player's package: the menu entry, its icons, the launcher on the PATH, its manual ----
grep -q ' ./usr/bin/lorvonline -> /opt/lorvonline/bin/LorvOnline$' <<<"$contents" ||
    fail "/usr/bin/lorvonline is not a link to the launcher: $contents"
desktop=$root/usr/share/applications/lorvonline.desktop
[ -f "$desktop" ] || fail "no menu entry: $contents"
desktop-file-validate "$desktop" || fail "the menu entry does not validate"
entry() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(entry Exec)" = lorvonline ] || fail "the menu entry starts '$(entry Exec)', not the launcher on the PATH"
[ "$(entry Icon)" = lorvonline ] || fail "the menu entry's icon: $(entry Icon)"
# Each size as the theme's folder names it, with transparency; those lorv.ico holds are its own
# pictures, not a scaled copy of another one.
declare -A picture_of
while read -r index width; do picture_of[$width]=$index; done < <(identify -format '%p %w\n' "$bin/lorv.ico")
for size in 16 32 48 64 128 256; do
    png=$root/usr/share/icons/hicolor/${size}x${size}/apps/lorvonline.png
    [ -f "$png" ] || fail "no ${size} px icon: $contents"
    got=$(identify -format '%m %w %h %[channels]' "$png")
    [ "$got" = "PNG $size $size srgba" ] || fail "the ${size} px icon is $got"
    if [ -n "${picture_of[$size]:-}" ]; then
        differ=$(compare -metric AE "$bin/lorv.ico[${picture_of[$size]}]" "$png" null: 2>&1) || true
        [ "$differ" = 0 ] || fail "the ${size} px icon is not lorv.ico's own ${size} px picture ($differ pixels differ)"
    fi
done
manual=$root/usr/share/man/man6/lorvonline.6.gz
[ "$(od -An -tx1 -j4 -N4 "$manual" | tr -d ' ')" = 00000000 ] || fail "lorvonline.6.gz carries a time stamp"
man_text=$(LC_ALL=C MANWIDTH=200 MANPAGER=cat man -l "$manual" 2>"$work/man-warnings")
[ ! -s "$work/man-warnings" ] || fail "man warns: $(cat "$work/man-warnings")"
if ! grep -q '^NAME$' <<<"$man_text" || ! grep -q 'lorvonline - update the LorvOnline game client' <<<"$man_text"; then
    fail "the launcher's manual's NAME: $man_text"
fi
grep -q 'XDG_DATA_HOME/lorvonline' <<<"$man_text" || fail "the manual does not tell the game folder: $man_text"

# ---- started through the PATH, as the menu starts it ----
# The package's own link: /opt/lorvonline is the unpacked one, in a mount namespace of the
# launcher's alone; where none can be made (not root), a link of the same name to the unpacked
# launcher stands in. Either way the system finds `lorvonline` through the PATH.
home=$work/home
run=$work/run
mkdir -p "$home" "$run"
chmod 700 "$run"
cat >"$work/from_path.sh" <<'SH'
#!/bin/sh
set -e
if [ -n "$OPT_FROM" ]; then
    mount -t tmpfs tmpfs /opt
    mkdir /opt/lorvonline
    mount --bind "$OPT_FROM" /opt/lorvonline
fi
cd "$HOME"
exec lorvonline
SH
chmod +x "$work/from_path.sh"
if [ -d /opt ] && unshare --mount --propagation private true 2>/dev/null; then
    path_dir=$root/usr/bin opt_from=$root/opt/lorvonline program=/opt/lorvonline/bin/LorvOnline
    starter=(unshare --mount --propagation private "$work/from_path.sh")
else
    echo "deb_test: no mount namespace here: a link to the unpacked launcher stands in for the package's"
    mkdir -p "$work/path"
    ln -s "$bin/LorvOnline" "$work/path/lorvonline"
    path_dir=$work/path opt_from='' program=$bin/LorvOnline
    starter=("$work/from_path.sh")
fi
# Runs the launcher through the PATH in the home folder, with the variables given.
launch() {
    env -u XDG_DATA_HOME HOME="$home" XDG_RUNTIME_DIR="$run" PATH="$path_dir:$PATH" QT_QPA_PLATFORM=xcb \
        OPT_FROM="$opt_from" LORV_DEMO_CLIENT_REPORT="$work/client.json" "$@" "${starter[@]}" \
        >"$work/launcher-out" 2>"$work/launcher-err" &
    pid=$!
}
end_launcher() {
    kill -TERM "$pid"
    code=0
    wait "$pid" || code=$?
    pid=
    [ "$code" -eq 0 ] || fail "exit code $code: $(cat "$work/launcher-err")"
}
game=$home/.local/share/lorvonline

# The first start, in the home folder, which holds no game, and offline (every request goes to
# a proxy nobody answers on): the player's game folder is made, with its runtime folder, and
# takes the log.
launch all_proxy=http://127.0.0.1:9
for _ in $(seq 1 200); do
    grep -q 'Buscando manifest' "$game/LorvOnline.log" 2>/dev/null && break
    sleep 0.05
done
grep -q '\[INFO\] Rodando sem elevacao (admin=' "$game/LorvOnline.log" 2>/dev/null ||
    fail "no log in the player's game folder $game: $(ls -A "$home"; cat "$work/launcher-err")"
[ -d "$game/runtime" ] || fail "no runtime folder in $game"
grep -qF "[INFO] Icone da janela: $(dirname "$program")/lorv.ico" "$game/LorvOnline.log" ||
    fail "the icon beside the program was not used: $(cat "$game/LorvOnline.log")"
end_launcher
[ "$(ls -A "$home")" = .local ] || fail "the launcher wrote into the home folder: $(ls -A "$home")"

# A store on this machine (python3's web server): three client files, the demo client as the
# game's program (it checks the launch handshake and reports to LORV_DEMO_CLIENT_REPORT), a
# signed manifest and a news feed.
store=$work/store
client=$store/client
mkdir -p "$client/runtime" "$client/data"
cp "$build/bin/lorv_demo_client" "$client/runtime/LorvDemo.exe"
printf 'volume=7\n' >"$client/config.ini"
head -c 300000 /dev/urandom >"$client/data/map.bin"
python3 -u -m http.server --bind 127.0.0.1 --directory "$store" 0 >"$work/server-out" 2>&1 &
server=$!
for _ in $(seq 1 100); do
    port=$(sed -n 's/^Serving HTTP on .* port \([0-9]*\) .*/\1/p' "$work/server-out")
    [ -n "$port" ] && break
    sleep 0.05
done
[ -n "$port" ] || fail "the store's web server did not start: $(cat "$work/server-out")"
base=http://127.0.0.1:$port
"$bin/lorv-manifest" --keygen "$work/store.pem" >"$work/store.pub" 2>"$work/manifest-err" ||
    fail "lorv-manifest --keygen: $(cat "$work/manifest-err")"
"$bin/lorv-manifest" --url "$base/client/" --sign "$work/store.pem" --output "$store/index.json" "$client" \
    >/dev/null 2>"$work/manifest-err" || fail "lorv-manifest: $(cat "$work/manifest-err")"
cat >"$store/news.json" <<JSON
{"news": [{"title": "Pacote Debian", "body": "O LorvOnline no menu do sistema.", "date": "2027-01-03", "type": "news"}]}
JSON
cat >"$game/updater_config.json" <<JSON
{"MANIFEST_URL": "$base/index.json", "NEWS_URL": "$base/news.json", "STORE_PUBLIC_KEY": "$(cat "$work/store.pub")"}
JSON

# Started again from the home folder: the update lands in the player's game folder, and Play
# starts the client from its runtime folder there.
rm -f "$game/LorvOnline.log"
launch
window=
for _ in $(seq 1 300); do
    window=$(xdotool search --name '^LorvOnline - ' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || fail "the launcher ended early: $(cat "$work/launcher-err")"
    sleep 0.1
done
[ -n "$window" ] || fail "no launcher window"
# The update run logs how many files are outdated, then "OK: {path}" per file it installed.
installed() { [ "$(grep -c '\[INFO\] OK: ' "$game/LorvOnline.log" 2>/dev/null)" -ge 3 ]; }
for _ in $(seq 1 300); do
    installed && break
    sleep 0.1
done
if ! grep -q '\[INFO\] Integridade: 3 de 3 desatualizado(s)' "$game/LorvOnline.log" || ! installed; then
    fail "the update did not install the 3 files: $(cat "$game/LorvOnline.log")"
fi
for f in config.ini data/map.bin runtime/LorvDemo.exe; do
    cmp -s "$client/$f" "$game/$f" || fail "$f was not installed in the player's game folder"
done
[ -x "$game/runtime/LorvDemo.exe" ] || fail "the client program is not runnable"
# Qt names the window's class after the name it was started by, which the menu entry names.
wm_class=$(xprop -id "$window" WM_CLASS)
grep -q '"lorvonline"' <<<"$wm_class" || fail "the window's class does not match the menu entry's StartupWMClass: $wm_class"
shots=$build/screenshots
mkdir -p "$shots"
sleep 1.5  # the ring eases to full and the news card is drawn: this picture is for people to look at
import -window "$window" "$shots/deb_started_from_path.png"
eval "$(xdotool getwindowgeometry --shell "$window")"
for _ in $(seq 1 10); do
    xdotool mousemove --sync $((X + 140)) $((Y + 437)) click 1  # JOGAR, at the foot of the left column
    for _ in $(seq 1 20); do
        [ -s "$work/client.json" ] && break 2
        sleep 0.1
    done
done
[ -s "$work/client.json" ] || fail "Play started no client: $(cat "$game/LorvOnline.log")"
client_pid=$(sed -n 's/^LorvOnline demo client (pid \([0-9]*\)).*/\1/p' "$work/launcher-out" | head -n 1)
report=$(cat "$work/client.json")
grep -q "\"working_dir\":\"$game/runtime\"" <<<"$report" || fail "the client did not start in $game/runtime: $report"
grep -q '"accepted":true' <<<"$report" || fail "the client refused its start: $report"
end_launcher
if [ -n "$client_pid" ]; then kill -TERM "$client_pid" 2>/dev/null || true; fi
kill -TERM "$server"
wait "$server" 2>/dev/null || true
server=
grep -q '\[INFO\] Encerrado\.' "$game/LorvOnline.log" || fail "no closing line: $(cat "$game/LorvOnline.log")"
[ "$(ls -A "$home")" = .local ] || fail "the launcher wrote into the home folder: $(ls -A "$home")"
echo "deb_test: $(basename "$deb") ($(stat -c %s "$deb") bytes) builds, unpacks and runs; started through the PATH it updates $game and starts the client there"

