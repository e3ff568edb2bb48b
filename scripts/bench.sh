#!/usr/bin/env bash
# Builds the benchmarks (Release) into build-bench/ and runs them.
# Usage: scripts/bench.sh [BENCH_NAME...]   e.g. scripts/bench.sh platform_bench
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DMORVANE_BENCH=ON -DMORVANE_TESTS=OFF -DMORVANE_UI=OFF >/dev/null
cmake --build build-bench -j"$(nproc)"
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for b in build-bench/bin/*_bench; do names+=("$(basename "$b")"); done
fi
for n in "${names[@]}"; do
  echo "== $n"
  "build-bench/bin/$n" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
done
