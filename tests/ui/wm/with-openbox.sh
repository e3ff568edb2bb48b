#!/usr/bin/env bash
# Runs a command on a virtual X display managed by openbox, for the tests that need a
# real window manager. Exits 77 (skipped) when Xvfb or openbox is missing.
set -euo pipefail
for tool in xvfb-run openbox xprop; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
export WM_TEST_RUNTIME="${TMPDIR:-/tmp}/morvane-wm-$$"
mkdir -p "$WM_TEST_RUNTIME" && chmod 700 "$WM_TEST_RUNTIME"
trap 'rm -rf "$WM_TEST_RUNTIME"' EXIT
exec xvfb-run -a -s "-screen 0 1024x768x24" bash -euo pipefail -c '
  export XDG_RUNTIME_DIR="$WM_TEST_RUNTIME" QT_QPA_PLATFORM=xcb
  openbox --sm-disable >/dev/null 2>&1 &
  wm=$!
  trap "kill $wm 2>/dev/null || true" EXIT
  # The window manager announces itself on the root window once it runs.
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
  done
  "$@"
' with-openbox "$@"
