#!/usr/bin/env bash
# Builds and starts the Morvane window. With arguments, they go to the
# command-line front end (for example: scripts/run.sh convert --size 48x48 a.png).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
if [ -x build/bin/morvane ] && [ $# -eq 0 ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found. Run Morvane inside a desktop session, or under a virtual one:" >&2
    echo "  xvfb-run -a scripts/run.sh" >&2
    exit 2
  fi
  exec build/bin/morvane
fi
if [ $# -eq 0 ]; then
  exec build/bin/morvane-cli --help
fi
exec build/bin/morvane-cli "$@"
