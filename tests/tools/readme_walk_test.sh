#!/usr/bin/env bash
# Follows README.md's "Publishing an update" literally: its commands and its
# updater_config.json, in their order, as they stand there, with a private nginx on 127.0.0.1
# standing for https://cdn.example.org and a scratch folder for the server's /srv/www. The
# operator's client changes before the second publication (files changed, removed, added).
# Throughout, lorv-manifest --check of the live manifest with the store's key runs in a loop, as
# a launcher polling it: every run must pass. Then the launcher, set up as the README says,
# installs the live release.
#   readme_walk_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "${1:?build folder}")
source_dir=$(realpath "$(dirname "$0")/../..")
work=$(mktemp -d "${TMPDIR:-/tmp}/lorv-readme-XXXXXX")
pid=
poller=
cleanup() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
    if [ -n "$poller" ] && kill -0 "$poller" 2>/dev/null; then kill -KILL "$poller" 2>/dev/null || true; fi
    "$source_dir/tests/update/nginx_server.sh" stop "$work/nginx" || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "readme_walk_test: $*" >&2; exit 1; }

www=$work/www
mkdir -p "$www"
"$source_dir/tests/update/nginx_server.sh" start "$work/nginx" --http --root "$www"
port=$(cat "$work/nginx/port")
# The news feed lies beside the store: the README's uploads must leave it alone.
mkdir -p "$www/lorv"
printf '[{"title": "Patch publicado", "body": "Pelo README.", "type": "patch"}]\n' >"$www/lorv/news.json"

# The walk's code blocks (the numbered steps, before the section's "###" parts), in order: "sh"
# blocks are run, the "json" block is the launcher's override file; a block without a language
# (sample output) is not followed.
blocks=$work/blocks
mkdir -p "$blocks"
awk -v dir="$blocks" '
    /^## / { inside = ($0 == "## Publishing an update"); next }
    /^### / { inside = 0; next }
    !inside { next }
    /^ *```/ {
        if (file != "") { close(file); file = ""; next }
        if (other) { other = 0; next }
        lang = $0; sub(/^ *```/, "", lang)
        if (lang == "sh" || lang == "json") { n++; file = sprintf("%s/%02d.%s", dir, n, lang) } else { other = 1 }
        next
    }
    file != "" { line = $0; sub(/^   /, "", line); print line > file }
' "$source_dir/README.md"
ls "$blocks"/*.sh >/dev/null 2>&1 || fail "no sh blocks in the README's publishing section"
[ "$(ls "$blocks"/*.json | wc -l)" -eq 1 ] || fail "expected one updater_config.json block"

# The README's server, on this machine.
localise() { sed -e "s#https://cdn.example.org#http://127.0.0.1:$port#g" -e "s#/srv/www#$www#g" "$1"; }

# The operator's client, in ./client: names with blanks and accents, and files the README's
# commands leave out. Release 2 changes one, removes one and adds two.
operator=$work/operator
client=$operator/client
mkdir -p "$client/runtime" "$client/Texturas Novas" "$client/data" "$client/.git"
head -c 70000 /dev/urandom >"$client/runtime/LorvClient.exe"
head -c 300000 /dev/urandom >"$client/Texturas Novas/árvore 01.dds"
head -c 1234567 /dev/urandom >"$client/data/world.pak"
printf 'STR_1 = ola\n' >"$client/data/strings.txt"
printf 'debug\n' >"$client/data/debug.log"
printf 'ref: refs/heads/main\n' >"$client/.git/HEAD"
first=$work/first
cp -a "$client" "$first"
second_release() {
    head -c 71000 /dev/urandom >"$client/runtime/LorvClient.exe"
    rm "$client/Texturas Novas/árvore 01.dds"
    mkdir -p "$client/Músicas"
    head -c 50000 /dev/urandom >"$client/Músicas/trilha sonora 02.ogg"
    printf 'novo\n' >"$client/data/novo mapa.dat"
}

# A launcher polling the live manifest: from its first appearance on, every check with the key
# must pass (no half-published release, no manifest beside another's signature).
live=http://127.0.0.1:$port/lorv/updater/index.json
poll() {
    while [ ! -e "$work/stop" ]; do
        if [ -f "$www/lorv/updater/index.json" ] && [ -s "$operator/keys/lorv-store.pub" ]; then
            # A launcher whose manifest does not verify asks once more before it refuses: a
            # launcher released before may fetch the manifest and its .sig between their renames.
            for _ in 1 2; do
                code=0
                out=$("$build/bin/lorv-manifest" -q --check "$live" --key "$(cat "$operator/keys/lorv-store.pub")" 2>&1) ||
                    code=$?
                [ "$code" -eq 0 ] && break
            done
            echo "$code" >>"$work/polls"
            [ "$code" -eq 0 ] || printf 'check exited %s:\n%s\n' "$code" "$out" >>"$work/poll-failures"
        fi
        sleep 0.05
    done
}
poll &
poller=$!

publications=0
for block in "$blocks"/*.sh; do
    script=$(localise "$block")
    if grep -q 'lorv-manifest --store store --url' "$block"; then
        publications=$((publications + 1))
        [ "$publications" -eq 2 ] && second_release
    fi
    echo "readme_walk_test: running $(basename "$block"):"
    sed 's/^/    /' <<<"$script"
    (cd "$operator" && PATH="$build/bin:$PATH" bash -euo pipefail -c "$script") ||
        fail "the README's command failed: $script"
    # Every step lets the poller look at least once.
    polled=$(wc -l <"$work/polls" 2>/dev/null || echo 0)
    for _ in $(seq 1 100); do
        [ -f "$www/lorv/updater/index.json" ] || break
        [ "$(wc -l <"$work/polls" 2>/dev/null || echo 0)" -gt "$polled" ] && break
        sleep 0.05
    done
done
touch "$work/stop"
wait "$poller" || true
poller=
[ "$publications" -eq 2 ] || fail "expected two publications in the README, found $publications"
[ ! -s "$work/poll-failures" ] || fail "a launcher met a live manifest it could not install: $(cat "$work/poll-failures")"
polls=$(wc -l <"$work/polls")
[ "$polls" -ge 5 ] || fail "the live manifest was checked only $polls times"
echo "readme_walk_test: the live manifest passed $polls checks during the walk"

# The store on the server: release 3 (release 1's files again) live, release 1 pruned, the
# files every release shares held once (the links survived the upload), the key nowhere near.
store=$www/lorv
[ -f "$store/updater/index.json" ] || fail "no manifest where the launchers read it"
[ -f "$store/updater/index.json.sig" ] || fail "no signature beside the manifest"
cmp -s "$store/updater/index.json" "$store/updater/r3.json" || fail "the live manifest is not release 3's"
[ ! -e "$store/client/r1" ] && [ ! -e "$store/updater/r1.json" ] || fail "release 1 was not pruned from the server"
[ -d "$store/client/r2" ] && [ -d "$store/client/r3" ] || fail "the kept releases are missing on the server"
[ "$(stat -c %i "$store/client/r2/data/world.pak")" = "$(stat -c %i "$store/client/r3/data/world.pak")" ] ||
    fail "an unchanged file is held twice on the server"
grep -q '"removed"' "$store/updater/r2.json" && grep -q 'Texturas Novas/árvore 01.dds' <(sed -n '/"removed"/,/"files"/p' "$store/updater/r2.json") ||
    fail "release 2 does not list the file it removed: $(cat "$store/updater/r2.json")"
grep -q 'trilha sonora 02.ogg' <(sed -n '/"removed"/,/"files"/p' "$store/updater/r3.json") ||
    fail "release 3 does not list what release 2 added: $(cat "$store/updater/r3.json")"
[ -f "$store/news.json" ] || fail "the uploads removed the news feed beside the store"
[ "$(stat -c %a "$operator/keys/lorv-store.pem")" = 600 ] || fail "the private key is readable by others"
case $(realpath "$operator/keys/lorv-store.pem") in "$www"/*) fail "the private key is served" ;; esac
! find "$www" -name '*.pem' | grep -q . || fail "a key file went to the server"
public_key=$(cat "$operator/keys/lorv-store.pub")

# The launcher as the README sets it up, in an install folder of its own (with a lock of its
# own, beside the README's settings, so a launcher of the machine's user is not disturbed).
install=$work/install
mkdir -p "$install"
cp "$build/bin/LorvOnline" "$build/bin/lorv.ico" "$install/"
# The README's sample key stands for the one its commands made.
config=$(localise "$blocks"/*.json | sed -E "s|(\"STORE_PUBLIC_KEY\": *\")[^\"]*|\1$public_key|")
grep -q "\"STORE_PUBLIC_KEY\": *\"$public_key\"" <<<"$config" || fail "the README's settings name no store key"
printf '{"LOCK_FILE": "%s",\n %s\n' "$work/lorv.lock" "${config#\{}" >"$install/updater_config.json"

(cd "$install" && QT_QPA_PLATFORM=offscreen exec "$install/LorvOnline" 2>"$work/stderr") &
pid=$!
# Release 3 is release 1's files.
installed() {
    for f in runtime/LorvClient.exe "Texturas Novas/árvore 01.dds" data/world.pak data/strings.txt; do
        cmp -s "$first/$f" "$install/$f" || return 1
    done
}
for _ in $(seq 1 600); do
    installed && grep -q 'News OK: 1' "$install/LorvOnline.log" 2>/dev/null && break
    sleep 0.1
done
installed || fail "the launcher did not install the published client: $(cat "$install/LorvOnline.log" 2>/dev/null)"
grep -q 'News OK: 1' "$install/LorvOnline.log" || fail "the news feed was not read: $(cat "$install/LorvOnline.log")"
[ ! -e "$install/data/debug.log" ] && [ ! -e "$install/.git" ] || fail "an excluded file was installed"
grep -q 'Manifest assinado: versao 3, valido ate ' "$install/LorvOnline.log" ||
    fail "the signed manifest was not checked: $(cat "$install/LorvOnline.log")"
[ "$(cat "$install/.lorv_manifest_state.json")" = '{"version":3}' ] || fail "the accepted version was not recorded"
kill -TERM "$pid"
code=0
wait "$pid" || code=$?
pid=
[ "$code" -eq 0 ] || fail "the launcher ended with $code"
echo "readme_walk_test: published, checked, switched, rolled back, pruned and installed as the README says"
