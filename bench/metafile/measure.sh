#!/usr/bin/env bash
# Peak resident size of loading and playing each placeable corpus metafile, each in a
# fresh process, beside decoding a 24-bit Windows bitmap file of the same pixel size.
# Usage: bench/metafile/measure.sh BUILD_DIR [CORPUS_DIR]
set -euo pipefail
build=${1:?build folder configured with -DMORVANE_BENCH=ON}
corpus=${2:-"$(dirname "$0")/../../tests/data"}
for f in "$corpus"/wmf/placeable/*.wmf; do
  line=$("$build/bin/metafile_bench" --peak "$f")
  size=${line%% *}
  peer=$("$build/bin/metafile_bench" --peak-bmp "${size%x*}" "${size#*x}")
  echo "$(basename "$f"): $line | $peer"
done
