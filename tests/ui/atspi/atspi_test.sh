#!/usr/bin/env bash
# Starts the window on a virtual X display with its own session bus and accessibility
# bus, and checks what a screen reader is told of every control (check_names.py).
# Exits 77 (skipped) when a tool it needs is not installed.
# Usage: atspi_test.sh PROGRAM
set -euo pipefail
program=$1
here=$(dirname "$0")
for tool in xvfb-run dbus-run-session /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
/usr/bin/python3 -c "import pyatspi" 2>/dev/null || { echo "skipped: python3-pyatspi is not installed"; exit 77; }
export ATSPI_TEST_HOME="${TMPDIR:-/tmp}/morvane-atspi-$$"
mkdir -p "$ATSPI_TEST_HOME" && chmod 700 "$ATSPI_TEST_HOME"
trap 'rm -rf "$ATSPI_TEST_HOME"' EXIT
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1024x768x24" bash -euo pipefail -c '
  export XDG_RUNTIME_DIR="$ATSPI_TEST_HOME" XDG_CONFIG_HOME="$ATSPI_TEST_HOME/config"
  export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  "$1" &
  app=$!
  trap "kill $app 2>/dev/null || true" EXIT
  /usr/bin/python3 "$2"
' atspi "$program" "$here/check_names.py"
