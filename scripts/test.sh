#!/usr/bin/env bash
# Builds everything as released, warnings as errors, into build-release/ (build only);
# then with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ and runs
# every test. A warning or any sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-Werror >/dev/null
cmake --build build-release -j"$(nproc)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DMORVANE_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$(nproc)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export QT_QPA_PLATFORM=offscreen
# Qt's runtime folder for the window tests: the user's own (mode 0700), gone afterwards.
XDG_RUNTIME_DIR="$(mktemp -d "${TMPDIR:-/tmp}/morvane-runtime-XXXXXX")"
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
ctest --test-dir build-asan --output-on-failure -j"$(nproc)" --output-junit "$PWD/build-asan/ctest.xml"
# Only a missing display or reader program may skip a test.
/usr/bin/python3 scripts/check_skips.py build-asan/ctest.xml
