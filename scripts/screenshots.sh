#!/usr/bin/env bash
# Starts the real program under a virtual X display, opens two sample pictures through
# its open dialog, and saves screenshots of the main window, of the icon size dialog, of
# the window after the batch, of the preview of a Windows icon, and of a batch running:
#   docs/window.png, docs/settings.png, docs/batch.png, docs/preview.png, docs/progress.png
# With --enlarged FOLDER, also saves the main window made larger and the whole screen
# with the dialog open into FOLDER, for checking anchors and placement by eye.
# Needs xvfb, xdotool and ImageMagick (scripts/setup.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."

enlarged_dir=""
if [ "${1:-}" = "--enlarged" ]; then enlarged_dir=${2:?folder for the enlarged screenshot}; fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2 --target morvane >/dev/null

work="${TMPDIR:-/tmp}/morvane-screenshots"
rm -rf "$work"
mkdir -p "$work/Pictures"
trap 'rm -rf "$work"' EXIT
# A sample picture in a format every build reads: the program's own icon as a bitmap.
convert src/ui/artwork/morvane-256.png -background white -flatten BMP3:"$work/Pictures/logo.bmp"
convert src/ui/artwork/morvane-64.png -background white -flatten BMP3:"$work/Pictures/small.bmp"
# Photographs for a batch long enough to be seen running: large pictures under many names.
mkdir -p "$work/Batch"
convert -size 4096x3072 gradient:'#7d9dcc'-'#203040' "$work/Batch/photo-001.png"
for i in $(seq -w 2 240); do ln "$work/Batch/photo-001.png" "$work/Batch/photo-$i.png"; done
mkdir -p docs

export WORK="$work" ENLARGED_DIR="$enlarged_dir"
xvfb-run -a -s "-screen 0 1024x768x24" bash -euo pipefail -c '
  export XDG_RUNTIME_DIR="$WORK/runtime"
  # The choice of icon is kept in a settings folder of the run'"'"'s own.
  export XDG_CONFIG_HOME="$WORK/config"
  build/bin/morvane &
  app=$!
  trap "kill $app 2>/dev/null || true" EXIT
  main=$(xdotool search --sync --onlyvisible --name "^Morvane\$" | head -1)
  sleep 1

  # "Open File" is the first tool button; type the sample into the open dialog.
  xdotool mousemove --window "$main" 19 19 click 1
  dialog=$(xdotool search --sync --onlyvisible --name "^Open\$" | head -1)
  sleep 1
  xdotool windowfocus --sync "$dialog"
  xdotool type --delay 20 "\"$WORK/Pictures/logo.bmp\" \"$WORK/Pictures/small.bmp\""
  xdotool key Return
  # The pointer rests outside the window, so no button shows its hover state.
  xdotool mousemove 1000 740
  sleep 1
  import -window "$main" docs/window.png

  if [ -n "$ENLARGED_DIR" ]; then
    xdotool windowmove --sync "$main" 0 0
    xdotool windowsize --sync "$main" 860 640
    sleep 1
    import -window "$main" "$ENLARGED_DIR/window-enlarged.png"
    xdotool windowsize --sync "$main" 554 454
    sleep 1
  fi

  # "Create Icon" is the second tool button.
  xdotool mousemove --window "$main" 58 19 click 1
  settings=$(xdotool search --sync --onlyvisible --name "^Settings\$" | head -1)
  xdotool mousemove 1000 740
  sleep 1
  import -window "$settings" docs/settings.png
  if [ -n "$ENLARGED_DIR" ]; then
    import -window root "$ENLARGED_DIR/screen.png"
  fi

  # OK comes third in the tab order of the dialog; the status line then tells what was written.
  xdotool key --window "$settings" Tab Tab space
  sleep 2
  import -window "$main" docs/batch.png

  # The layout "Windows": the second entry of the first list under the preview.
  xdotool mousemove --window "$main" 159 471 click 1
  sleep 1
  xdotool key Down Return
  xdotool mousemove 1000 740
  sleep 2
  import -window "$main" docs/preview.png
  kill $app; wait $app 2>/dev/null || true
  sleep 1

  # A batch of many large pictures, named on the command line, caught while it runs.
  build/bin/morvane "$WORK"/Batch/*.png &
  app=$!
  main=$(xdotool search --sync --onlyvisible --name "^Morvane\$" | head -1)
  sleep 2
  xdotool mousemove --window "$main" 58 19 click 1
  xdotool mousemove 1000 740
  sleep 1.5
  import -window "$main" docs/progress.png
'
echo "Saved docs/window.png, docs/settings.png, docs/batch.png, docs/preview.png and docs/progress.png"
