#!/usr/bin/env bash
# Whole processes through farm-bench: one icon combined from six pictures (hand-made 16,
# 24, 32, 48 and 64 pixel versions and a large picture for 256) against the --sizes
# windows icon of the large picture alone. Prints farm-bench's report; quote the median
# A/B ratio.
# Usage: bench/icons/combine.sh CLI PICTURE [RUNS]   (PICTURE: a large PNG, e.g. the 4096 x
# 3072 png-rgba8.png of the shared bench corpus)
set -euo pipefail
cli=$(realpath "$1")
picture=$(realpath "$2")
runs=${3:-15}
work=$(mktemp -d /dev/shm/morvane-combine.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The small versions, as a designer would hand them over: PNGs of exactly their sizes.
small=()
for s in 16 24 32 48 64; do
  "$cli" convert -o "$work/p$s.ico" --sizes "$s" "$picture"
  "$cli" extract "$work/p$s.ico" -d "$work" >/dev/null
  small+=("$work/p$s-${s}x$s.png")
done
farm-bench -n "$runs" --vs "$cli convert -o $work/b.ico --sizes windows $picture" -- \
  "$cli" convert -o "$work/a.ico" --sizes windows "${small[@]}" "$picture"
