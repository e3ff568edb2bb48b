#!/usr/bin/env bash
# Whole processes through farm-bench: `morvane-cli info` against `icotool -l` and
# `morvane-cli extract` against `icotool -x`, on an icon of 7 entries (16 to 256, the 256
# as PNG) and one of 200 entries (1 x 1 to 200 x 200). Prints farm-bench's reports; quote
# the median A/B ratios.
# Usage: bench/icons/icon_tools.sh CLI [RUNS]
set -euo pipefail
cli=$(realpath "$1")
runs=${2:-21}
work=$(mktemp -d /dev/shm/morvane-icontools.XXXXXX)
trap 'rm -rf "$work"' EXIT

# A picture with detail and transparency, from which both icons are made.
python3 - "$work/p.ppm" <<'PY'
import sys
w = h = 512
rows = bytearray()
for y in range(h):
    for x in range(w):
        rows += bytes(((x * 7) & 255, (y * 5) & 255, ((x ^ y) * 3) & 255))
open(sys.argv[1], "wb").write(b"P6 %d %d 255\n" % (w, h) + rows)
PY
convert "$work/p.ppm" -alpha set -channel A -fx 'i/w' "PNG32:$work/p.png" 2>/dev/null ||
  convert "$work/p.ppm" "PNG32:$work/p.png"
"$cli" convert -o "$work/seven.ico" --sizes 16,24,32,48,64,128,256 "$work/p.png"
sizes=$(seq -s, 1 200)
"$cli" convert -o "$work/many.ico" --sizes "$sizes" "$work/p.png"
mkdir -p "$work/a" "$work/b"

for icon in seven many; do
  echo "== info $icon.ico vs icotool -l"
  farm-bench -n "$runs" --vs "icotool -l $work/$icon.ico" -- "$cli" info "$work/$icon.ico"
  echo "== extract $icon.ico vs icotool -x"
  farm-bench -n "$runs" --timeout 600 --vs "icotool -x -o $work/b $work/$icon.ico" -- "$cli" extract "$work/$icon.ico" -d "$work/a"
done
