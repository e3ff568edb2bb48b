#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, ASan and UBSan into build-fuzz/ and runs one.
# Usage: scripts/fuzz.sh TARGET SECONDS [SEED_DIR...]
#   e.g. scripts/fuzz.sh bmp_fuzzer 600 tests/data/bmp/bmpsuite
# Findings land in fuzz/out/TARGET/; the growing corpus in fuzz/corpus-TARGET/.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?target, e.g. bmp_fuzzer}
seconds=${2:-600}
shift 2 || true
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_FUZZ=ON \
  -DMORVANE_TESTS=OFF -DMORVANE_UI=OFF >/dev/null
cmake --build build-fuzz --target "$target" -j"$(nproc)"
mkdir -p "fuzz/corpus-$target" "fuzz/out/$target"
seeds=()
for d in "$@"; do [ -d "$d" ] && seeds+=("$d"); done
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
exec "build-fuzz/bin/$target" "fuzz/corpus-$target" "${seeds[@]}" \
  -max_total_time="$seconds" -rss_limit_mb=2560 -timeout=10 -print_final_stats=1 \
  -artifact_prefix="fuzz/out/$target/"
