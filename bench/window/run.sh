#!/usr/bin/env bash
# Times the window's batch against morvane-cli's for the same job: COUNT photographs of
# WIDTH x HEIGHT made into 256 x 256 icons, each run on fresh copies.
# Usage: bench/window/run.sh [COUNT] [WIDTH] [HEIGHT]   (needs cjpeg, farm-bench)
set -euo pipefail
cd "$(dirname "$0")/../.."
count=${1:-300} width=${2:-4096} height=${3:-3072}
cmake -S . -B build-winbench -DCMAKE_BUILD_TYPE=Release -DMORVANE_BENCH=ON -DMORVANE_TESTS=OFF >/dev/null
cmake --build build-winbench -j6 --target window_batch morvane-cli >/dev/null
work="${TMPDIR:-/tmp}/morvane-winbench"
rm -rf "$work" && mkdir -p "$work/w" "$work/c"
trap 'rm -rf "$work"' EXIT
# One photograph-like picture (smooth colours and noise), copied COUNT times for each.
python3 - "$width" "$height" > "$work/photo.ppm" <<'PY'
import sys, random
w, h = int(sys.argv[1]), int(sys.argv[2])
sys.stdout.write(f"P6\n{w} {h}\n255\n"); sys.stdout.flush()
random.seed(1)
noise = bytes(random.randrange(32) for _ in range(w * 3))
out = sys.stdout.buffer
for y in range(h):
    row = bytearray(w * 3)
    for x in range(0, w * 3, 3):
        row[x] = (x // 3 * 255 // w) ^ noise[x]
        row[x + 1] = (y * 255 // h) ^ noise[x + 1]
        row[x + 2] = 128 ^ noise[x + 2]
    out.write(row)
PY
cjpeg -quality 90 "$work/photo.ppm" > "$work/photo.jpg"
for i in $(seq 1 "$count"); do cp "$work/photo.jpg" "$work/w/p$i.jpg"; cp "$work/photo.jpg" "$work/c/p$i.jpg"; done
farm-bench -n 5 --timeout 900 --vs "build-winbench/bin/morvane-cli convert --sizes 256 $(echo "$work"/c/*.jpg)" -- \
  build-winbench/bin/window_batch 256 "$work"/w/*.jpg
