#!/usr/bin/env bash
# The typical edits of a game archive, for the choice of a block size: an archive of 320 assets
# (random bytes, as compressed entries are; about 122 MB), and five new versions of it: assets
# rewritten in place, one inserted mid-file, one grown, 3 MB appended, the assets reordered. For
# each, the bytes a launcher fetches with block maps of 4 to 64 KiB (build/bin/delta_blocks),
# beside zsync's (4 KiB blocks, through nginx) and the size of a zstd --patch-from patch.
#   bench/delta_cases.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-build}")
work=$build/bench-delta-cases
state=$work/nginx
rm -rf "$work"
mkdir -p "$work/www"
trap '"$here/tests/update/nginx_server.sh" stop "$state" >/dev/null 2>&1 || true' EXIT

python3 - "$work" <<'EOF'
import os, random, sys
work = sys.argv[1]
rng = random.Random(32)
assets = [rng.randbytes(rng.randint(100_000, 660_000)) for _ in range(320)]
def write(name, parts):
    with open(os.path.join(work, name), "wb") as f:
        for p in parts:
            f.write(p)
write("old.pak", assets)
rewritten = list(assets)
for i in rng.sample(range(320), 5):
    rewritten[i] = rng.randbytes(len(assets[i]))
write("rewritten.pak", rewritten)
write("inserted.pak", assets[:160] + [rng.randbytes(400_000)] + assets[160:])
grown = list(assets)
grown[100] = assets[100] + rng.randbytes(len(assets[100]) // 2)
write("grown.pak", grown)
write("appended.pak", assets + [rng.randbytes(3_000_000)])
shuffled = list(assets)
rng.shuffle(shuffled)
write("reordered.pak", shuffled)
EOF

"$here/tests/update/nginx_server.sh" start "$state" --http --root "$work/www" --access-log >/dev/null
port=$(cat "$state/port")
printf '%-10s %10s %8s %8s %8s %8s %8s %8s %8s\n' case file 4K 8K 16K 32K 64K zsync zstd
for case in rewritten inserted grown appended reordered; do
    new=$work/$case.pak
    blocks=$("$build/bin/delta_blocks" "$work/old.pak" "$new" 4096 8192 16384 32768 65536 |
        python3 -c 'import json, sys; print(" ".join(str(json.loads(l)["fetched"]) for l in sys.stdin))')
    cp "$new" "$work/www/$case.pak"
    (cd "$work/www" && zsyncmake -b 4096 -u "http://127.0.0.1:$port/$case.pak" -o "$case.pak.zsync" "$case.pak")
    : >"$state/access.log"
    (cd "$work" && rm -f out && zsync -q -i "$work/old.pak" -o out "http://127.0.0.1:$port/$case.pak.zsync" \
        >/dev/null 2>&1)
    cmp -s "$work/out" "$new" || { echo "delta_cases: zsync built another file" >&2; exit 1; }
    zs=$(awk '{ s += $10 } END { print s + 0 }' "$state/access.log")
    zstd -q -f --long=27 --patch-from="$work/old.pak" "$new" -o "$work/$case.patch"
    zp=$(stat -c %s "$work/$case.patch")
    python3 - "$case" "$(stat -c %s "$new")" $blocks "$zs" "$zp" <<'EOF'
import sys
name, size, *figures = sys.argv[1:]
size = int(size)
print(f"{name:<10} {size / 1e6:8.1f}MB " + " ".join(f"{100 * int(f) / size:7.2f}%" for f in figures))
EOF
done
