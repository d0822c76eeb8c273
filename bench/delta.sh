#!/usr/bin/env bash
# Patch day with block maps. A store of two releases made by lorv-manifest: release 1 holds an
# archive of DELTA_MIB MiB (1024 by default) of random bytes and DELTA_SMALL small files; release 2
# rewrites 1 MiB of the archive in place, inserts 1 MiB elsewhere, and changes 1 small file in 200.
# A player on release 1 updates with the launcher's downloader (build/bin/delta_update) with the
# maps and without them (--whole: every changed file whole, as today), DELTA_ROUNDS times each
# (medians), and zsync (Debian's zsyncmake and zsync, 4 KiB blocks) fetches the same archive;
# nginx counts the bytes each one fetched, each response capped at DELTA_RATE (25m: 25 MB/s, a
# fast player's line; 0: no cap, the loopback's speed, where fetching is no dearer than reading
# the local copy). Verdicts: bytes <= 2x zsync's, time <= 0.5x the whole
# update's, peak RSS <= 256 MiB.
#   bench/delta.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-build}")
mib=${DELTA_MIB:-1024}
small=${DELTA_SMALL:-20000}
rounds=${DELTA_ROUNDS:-3}
rate=${DELTA_RATE:-25m}
work=$build/bench-delta
state=$work/nginx
rm -rf "$work"
mkdir -p "$work/client/data/small" "$work/www"
trap '"$here/tests/update/nginx_server.sh" stop "$state" >/dev/null 2>&1 || true' EXIT

echo "delta: making release 1 ($mib MiB archive, $small small files), served at ${rate}B/s per response"
head -c $((mib << 20)) /dev/urandom >"$work/client/data/archive.pak"
python3 - "$work/client/data/small" "$small" <<'EOF'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    with open(os.path.join(folder, f"{i:05}.txt"), "wb") as f:
        f.write(os.urandom(2000 + i % 3000))
EOF
"$here/tests/update/nginx_server.sh" start "$state" --http --root "$work/www" --access-log --limit-rate "$rate" >/dev/null
port=$(cat "$state/port")
address=http://127.0.0.1:$port/store
store=$work/www/store
manifest=$build/bin/lorv-manifest
"$manifest" --quiet --store "$store" --url "$address" "$work/client" >/dev/null
"$manifest" --quiet --store "$store" --switch r1 >/dev/null
cp -a "$work/client" "$work/old"

echo "delta: making release 2 (1 MiB rewritten in place, 1 MiB inserted, $((small / 200)) small files changed)"
archive=$work/client/data/archive.pak
head -c $((1 << 20)) /dev/urandom | dd of="$archive" bs=1M seek=$((mib / 4)) conv=notrunc status=none
{
    head -c $(((mib * 3 / 4) << 20)) "$archive"
    head -c $((1 << 20)) /dev/urandom
    tail -c +$((((mib * 3 / 4) << 20) + 1)) "$archive"
} >"$work/archive.new"
mv "$work/archive.new" "$archive"
for ((i = 0; i < small; i += 200)); do printf 'changed' >>"$work/client/data/small/$(printf %05d $i).txt"; done
report=$("$manifest" --store "$store" --url "$address" "$work/client" 2>&1 | grep -E "block maps? written" || true)
echo "delta: $report"
"$manifest" --quiet --store "$store" --switch r2 >/dev/null

# $10 of nginx's combined format: the body bytes sent; $1 (optional) a pattern of the paths counted.
bytes_served() { awk -v p="${1:-}" '$7 ~ p { s += $10 } END { print s + 0 }' "$state/access.log"; }
requests_served() { wc -l <"$state/access.log"; }
run_update() {  # $1: --whole or nothing; prints "bytes requests seconds rss_kib"
    rm -rf "$work/install"
    cp -a "$work/old" "$work/install"
    sync
    : >"$state/access.log"
    local line
    line=$(cd "$work/install" && "$build/bin/delta_update" "$store/updater/index.json" $1)
    python3 - "$line" "$(bytes_served)" "$(requests_served)" "$(bytes_served archive)" <<'EOF'
import json, sys
r = json.loads(sys.argv[1])
assert r["ok"] == r["total"], r
print(sys.argv[2], sys.argv[3], r["seconds"], r["peak_rss_kib"], sys.argv[4])
EOF
    cmp -s "$work/install/data/archive.pak" "$archive" || { echo "delta: wrong archive after the update" >&2; exit 1; }
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -a with without
for ((r = 0; r < rounds; r++)); do
    with+=("$(run_update "")")
    without+=("$(run_update --whole)")
done

# zsync on the archive alone, from the same nginx.
zdir=$work/www/zsync
mkdir -p "$zdir"
cp "$archive" "$zdir/archive.pak"
(cd "$zdir" && zsyncmake -b 4096 -u "http://127.0.0.1:$port/zsync/archive.pak" -o archive.pak.zsync archive.pak)
: >"$state/access.log"
(cd "$work" && rm -f zsync-out && zsync -q -i "$work/old/data/archive.pak" -o zsync-out \
    "http://127.0.0.1:$port/zsync/archive.pak.zsync" >/dev/null 2>&1)
cmp -s "$work/zsync-out" "$archive" || { echo "delta: zsync built another file" >&2; exit 1; }
zsync_bytes=$(bytes_served)
zsync_requests=$(requests_served)

field() { printf '%s\n' "${@:2}" | awk -v f="$1" '{ print $f }' | median; }
w_bytes=$(field 1 "${with[@]}") w_req=$(field 2 "${with[@]}") w_s=$(field 3 "${with[@]}") w_rss=$(field 4 "${with[@]}")
o_bytes=$(field 1 "${without[@]}") o_req=$(field 2 "${without[@]}") o_s=$(field 3 "${without[@]}")
w_archive=$(field 5 "${with[@]}")
python3 - "$w_bytes" "$w_req" "$w_s" "$w_rss" "$o_bytes" "$o_req" "$o_s" "$zsync_bytes" "$zsync_requests" "$w_archive" <<'EOF'
import sys
wb, wr, ws, wrss, ob, orq, os_, zb, zr, wa = sys.argv[1:]
wb, ob, zb, wrss, wa = int(wb), int(ob), int(zb), int(wrss), int(wa)
ws, os_ = float(ws), float(os_)
mib = 1 << 20
print(f"delta: with maps   {wb / mib:9.2f} MiB in {wr} requests ({wa / mib:.2f} MiB for the archive), {ws:.2f} s, peak RSS {wrss / 1024:.0f} MiB")
print(f"delta: whole files {ob / mib:9.2f} MiB in {orq} requests, {os_:.2f} s")
print(f"delta: zsync       {zb / mib:9.2f} MiB in {zr} requests for the archive")
verdicts = [
    ("archive bytes <= 2x zsync's", wa <= 2 * zb, f"{wa / zb:.2f}x"),
    ("time <= 0.5x the whole-file update", ws <= 0.5 * os_, f"{ws / os_:.2f}x"),
    ("peak RSS <= 256 MiB", wrss <= 256 * 1024, f"{wrss / 1024:.0f} MiB"),
]
for name, ok, figure in verdicts:
    print(f"delta: {'PASS' if ok else 'FAIL'} {name}: {figure}")
EOF
