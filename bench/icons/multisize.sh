#!/usr/bin/env bash
# Whole processes, in turn, round after round: a --sizes windows icon of a picture against
# one --size 256x256 icon of it (and a plain decode, for the picture's own cost). Prints
# the median wall times, the median of the per-round ratios and each side's peak memory.
# Usage: bench/icons/multisize.sh CLI PICTURE [ROUNDS]   (e.g. a 4096 x 3072 PNG of the
# shared bench corpus: ../shared/bench/make_corpus.sh makes one)
set -euo pipefail
cli=$(realpath "$1")
picture=$2
rounds=${3:-9}
work=$(mktemp -d /dev/shm/morvane-multisize.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$picture" "$work/p.png"

run() {  # label, then the command; appends "label seconds peak-kB" to the log
  local label=$1
  shift
  /usr/bin/time -f "$label %e %M" -a -o "$work/log" "$@" >/dev/null 2>&1
}
run warmup "$cli" convert --sizes windows "$work/p.png"
: >"$work/log"
for ((i = 0; i < rounds; i++)); do
  run multi "$cli" convert --sizes windows "$work/p.png"
  run single "$cli" convert --size 256x256 "$work/p.png"
  run decode "$cli" decode "$work/p.png" "$work/out.bmp"
done
python3 - "$work/log" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip() and not l.startswith("Command")]
t = {k: [float(r[1]) for r in rows if r[0] == k] for k in ("multi", "single", "decode")}
m = {k: max(int(r[2]) for r in rows if r[0] == k) for k in t}
ratio = statistics.median(a / b for a, b in zip(t["multi"], t["single"]))
for k in t:
    print("%-7s median %.3f s   peak %.1f MB" % (k, statistics.median(t[k]), m[k] / 1024))
print("multi / single: median of per-round ratios %.2fx" % ratio)
print("peak memory, multi - single: %+.1f MB" % ((m["multi"] - m["single"]) / 1024))
PY
