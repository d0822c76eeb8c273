#!/usr/bin/env bash
# Follows README.md's "Publishing an update" literally: its commands and its
# updater_config.json, in their order, as they stand there, with a private nginx on 127.0.0.1
# standing for https://cdn.example.org and a scratch folder for the server's /srv/www. Then the
# launcher, set up as the README says, installs the published client.
#   readme_walk_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "${1:?build folder}")
source_dir=$(realpath "$(dirname "$0")/../..")
work=$(mktemp -d "${TMPDIR:-/tmp}/lorv-readme-XXXXXX")
pid=
cleanup() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
    "$source_dir/tests/update/nginx_server.sh" stop "$work/nginx" || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "readme_walk_test: $*" >&2; exit 1; }

www=$work/www
mkdir -p "$www"
"$source_dir/tests/update/nginx_server.sh" start "$work/nginx" --http --root "$www"
port=$(cat "$work/nginx/port")

# The section's code blocks, in order: "sh" blocks are run, the "json" block is the launcher's
# override file; a block without a language (sample output) is not followed.
blocks=$work/blocks
mkdir -p "$blocks"
awk -v dir="$blocks" '
    /^## / { inside = ($0 == "## Publishing an update"); next }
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

# The operator's new client, in ./client: names with blanks and accents, and files the README's
# commands leave out.
operator=$work/operator
mkdir -p "$operator/client/runtime" "$operator/client/Texturas Novas" "$operator/client/data" "$operator/client/.git"
head -c 70000 /dev/urandom >"$operator/client/runtime/LorvClient.exe"
head -c 300000 /dev/urandom >"$operator/client/Texturas Novas/árvore 01.dds"
head -c 1234567 /dev/urandom >"$operator/client/data/world.pak"
printf 'STR_1 = ola\n' >"$operator/client/data/strings.txt"
printf 'debug\n' >"$operator/client/data/debug.log"
printf 'ref: refs/heads/main\n' >"$operator/client/.git/HEAD"

for block in "$blocks"/*.sh; do
    script=$(localise "$block")
    echo "readme_walk_test: running $(basename "$block"):"
    sed 's/^/    /' <<<"$script"
    (cd "$operator" && PATH="$build/bin:$PATH" bash -euo pipefail -c "$script") ||
        fail "the README's command failed: $script"
done
[ -f "$www/lorv/updater/index.json" ] || fail "no manifest where the launchers read it"
[ ! -e "$www/lorv/updater/index.next.json" ] || fail "index.next.json was not switched"
[ -f "$www/lorv/updater/index.json.sig" ] || fail "no signature beside the manifest"
[ "$(stat -c %a "$operator/keys/lorv-store.pem")" = 600 ] || fail "the private key is readable by others"
case $(realpath "$operator/keys/lorv-store.pem") in "$www"/*) fail "the private key is served" ;; esac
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
mkdir -p "$www/lorv"
printf '[{"title": "Patch publicado", "body": "Pelo README.", "type": "patch"}]\n' >"$www/lorv/news.json"

(cd "$install" && QT_QPA_PLATFORM=offscreen exec "$install/LorvOnline" 2>"$work/stderr") &
pid=$!
installed() {
    for f in runtime/LorvClient.exe "Texturas Novas/árvore 01.dds" data/world.pak data/strings.txt; do
        cmp -s "$operator/client/$f" "$install/$f" || return 1
    done
}
for _ in $(seq 1 600); do
    installed && grep -q 'News OK: 1' "$install/LorvOnline.log" 2>/dev/null && break
    sleep 0.1
done
installed || fail "the launcher did not install the published client: $(cat "$install/LorvOnline.log" 2>/dev/null)"
grep -q 'News OK: 1' "$install/LorvOnline.log" || fail "the news feed was not read: $(cat "$install/LorvOnline.log")"
[ ! -e "$install/data/debug.log" ] && [ ! -e "$install/.git" ] || fail "an excluded file was installed"
grep -q 'Manifest assinado: versao 1, valido ate ' "$install/LorvOnline.log" ||
    fail "the signed manifest was not checked: $(cat "$install/LorvOnline.log")"
[ "$(cat "$install/.lorv_manifest_state.json")" = '{"version":1}' ] || fail "the accepted version was not recorded"
kill -TERM "$pid"
code=0
wait "$pid" || code=$?
pid=
[ "$code" -eq 0 ] || fail "the launcher ended with $code"
echo "readme_walk_test: published, checked, switched and installed as the README says"
