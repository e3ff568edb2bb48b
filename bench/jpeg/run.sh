#!/usr/bin/env bash
# Times TJPEGImage against a plain libjpeg decode in one run (interleaved repetitions),
# then runs each benchmark in a process of its own so that each peak-memory figure
# belongs to one decoder. kind 0: baseline colour, 1: progressive colour, 2: grayscale.
# Usage: bench/jpeg/run.sh [BUILD_DIR]   (a Release build configured with -DMORVANE_BENCH=ON)
set -euo pipefail
build=${1:-build-bench}
"$build/bin/jpeg_bench" --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true 2>/dev/null | grep -E "_median|_min "
echo "peak memory, each benchmark alone:"
for kind in 0 1 2; do
  for name in BM_TJPEGImage BM_PlainLibjpeg; do
    "$build/bin/jpeg_bench" --benchmark_filter="^$name/kind:$kind/" --benchmark_min_time=0.5 2>/dev/null |
      grep -E "^$name" | sed -E 's/ +[0-9.]+ ms +[0-9.]+ ms +[0-9]+//'
  done
done
