#!/usr/bin/env bash
# Whole processes, pair by pair: a --sizes windows icon of a typical SVG drawing (400
# paths) against one rsvg-convert -w 256 -h 256 of the same file.
# Usage: bench/svg/windows_vs_rsvg.sh CLI [RUNS]
set -euo pipefail
cli=$(realpath "$1")
runs=${2:-15}
work=$(mktemp -d /dev/shm/morvane-svg.XXXXXX)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$(dirname "$0")/make_typical_svg.py" "$work/typical.svg"
farm-bench -n "$runs" --vs "rsvg-convert -w 256 -h 256 -o $work/out.png $work/typical.svg" -- \
  "$cli" convert --sizes windows "$work/typical.svg"
