#!/usr/bin/env bash
# Converts every good file of the bitmap suite and checks that independent icon readers
# (icoutils, ImageMagick, Pillow) accept each icon at the requested size.
# Exit 77 (skipped) when a reader is not installed.
set -euo pipefail
cli=$1
corpus=$2/bmp/bmpsuite/g
[ -d "$corpus" ] || { echo "test data missing: $corpus"; exit 1; }
for tool in icotool identify /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "$tool not installed"; exit 77; }
done
/usr/bin/python3 -c 'import PIL' 2>/dev/null || { echo "Pillow not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$corpus"/*.bmp "$work"/
for size in 32x32 48x20; do
  "$cli" convert --size "$size" "$work"/*.bmp
  w=${size%x*}; h=${size#*x}
  for ico in "$work"/*.ico; do
    icotool -l "$ico" | grep -q -- "--width=$w --height=$h --bit-depth=32" || { echo "icotool: $ico"; exit 1; }
    [ "$(identify -format '%w %h' "$ico")" = "$w $h" ] || { echo "identify: $ico"; exit 1; }
  done
  /usr/bin/python3 - "$work" "$w" "$h" <<'PY'
import glob, sys
from PIL import Image
folder, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
icons = glob.glob(folder + "/*.ico")
assert icons, "no icons"
for path in icons:
    im = Image.open(path)
    im.load()
    assert im.size == (w, h), (path, im.size)
    # The bottom-left pixel is always transparent.
    assert im.convert("RGBA").getpixel((0, h - 1))[3] == 0, path
PY
done
echo "$(ls "$work"/*.ico | wc -l) icons accepted by icotool, identify and Pillow"
