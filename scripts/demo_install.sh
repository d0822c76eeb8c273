#!/usr/bin/env bash
# Prepares an install folder one update behind the demo store (scripts/demo_store.sh): the
# previous version, with one large file missing, the other changed, a third of the maps and a
# language missing, some textures changed, and the client program missing: the launcher
# installs it from the store like any file, runnable because its manifest entry says it is a
# program. The launcher is copied in, with its icon, and updater_config.json points it at the
# store.
# Usage: demo_install.sh STORE_DIR INSTALL_DIR BASE_URL LOCK_FILE LAUNCHER...
#   LAUNCHER...: the launcher's executable and whatever goes beside it (its icon)
#   STORE_PUBLIC_KEY (environment): the store's public key, for the launcher's settings; unset,
#   the launcher checks no signature
set -euo pipefail
store=$1
install=$2
base_url=${3%/}
lock=$4
shift 4

rm -rf "$install"
mkdir -p "$install"
cp "$@" "$install/"
tar -C "$store/client" --exclude=./data/world_01.pak --exclude='./data/maps/map_0[0-3]*' \
    --exclude=./localization/es-ES --exclude=./runtime/LorvDemo.exe -cf - . | tar -C "$install" -xf -
truncate -s 10M "$install/data/world_02.pak"
for f in "$install"/data/textures/tex_0[1-2]?.dds; do printf 'old' >>"$f"; done
# A Windows lock path (Z:\tmp\...) has backslashes, which JSON escapes.
lock_json=${lock//\\/\\\\}
key_setting=
if [ -n "${STORE_PUBLIC_KEY:-}" ]; then key_setting="\"STORE_PUBLIC_KEY\": \"$STORE_PUBLIC_KEY\","; fi
cat >"$install/updater_config.json" <<JSON
{
  "MANIFEST_URL": "$base_url/updater/index.json",${key_setting:+
  $key_setting}
  "NEWS_URL": "$base_url/api/updater/news.json",
  "LOCK_FILE": "$lock_json"
}
JSON
