#!/usr/bin/env bash
# Runs each JPEG benchmark in a process of its own, so that each peak memory figure
# belongs to one decoder. kind 0: baseline colour, 1: progressive colour, 2: grayscale.
# Usage: bench/jpeg/run.sh [BUILD_DIR]   (a Release build configured with -DMORVANE_BENCH=ON)
set -euo pipefail
build=${1:-build-bench}
for kind in 0 1 2; do
  for name in BM_TJPEGImage BM_PlainLibjpeg; do
    "$build/bin/jpeg_bench" --benchmark_filter="^$name/kind:$kind\$" \
      --benchmark_repetitions=5 --benchmark_report_aggregates_only=true | grep -E "median|mean"
  done
done
