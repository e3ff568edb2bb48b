#!/usr/bin/env bash
# Makes the HEIF test pictures of this folder with heif-enc (libheif 1.15, x265) from
# pictures that fixtures.py draws, and the transformed and hostile ones by editing
# heif-enc's output with fixtures.py. Run it here: ./make_fixtures.sh
set -euo pipefail
cd "$(dirname "$0")"
command -v heif-enc >/dev/null || { echo "heif-enc is not installed (Debian: libheif-examples)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 fixtures.py sources "$work"

# Opaque 4:2:0, the default of heif-enc; with alpha (an auxiliary picture); the alpha
# picture with premultiplied colour, coded near losslessly so that the division shows.
heif-enc -q 90 "$work/opaque.png" -o opaque-420.heic
heif-enc -q 90 "$work/alpha.png" -o alpha.heic
heif-enc -L -p chroma=444 --matrix_coefficients=0 --premultiplied-alpha "$work/premultiplied.png" -o alpha-premultiplied.heic
# Deeper samples: 10 and 12 bits, the latter with alpha.
heif-enc -q 90 -b 10 "$work/deep.png" -o depth10.heic
heif-enc -q 90 -b 12 "$work/deep-alpha.png" -o depth12-alpha.heic
# A small picture, which heif-enc codes as a grid of one larger tile.
heif-enc -q 90 "$work/small.png" -o small-grid.heic
# Two pictures in one file: the first is the primary one.
heif-enc -q 90 "$work/opaque.png" "$work/small.png" -o two-pictures.heic

# Transforms, applied by every decoder as it decodes: a quarter turn, a mirror (axis 0),
# a turn and then a mirror (axis 1), a crop.
python3 fixtures.py transform opaque-420.heic irot-90.heic irot=1
python3 fixtures.py transform opaque-420.heic imir-0.heic imir=0
python3 fixtures.py transform opaque-420.heic irot-270-imir-1.heic irot=3 imir=1
python3 fixtures.py transform alpha.heic clap-80x40-alpha.heic clap=80,40
# A crop larger than the picture: libheif's header says 200 x 200, its decode gives 96 x 64.
python3 fixtures.py transform opaque-420.heic clap-200x200-beyond-96x64.heic clap=200,200
# A stored size beyond the host's pixel cap (2^27 pixels), the data of 96 x 64.
python3 fixtures.py ispe opaque-420.heic ispe-20000x20000.heic 20000 20000

# Hostile: a grid whose data states a canvas of 30000 x 30000 for a picture of 29 x 100
# (pillow-heif's RGB_8__29x100.heif): at libheif's default limit it fills 5 GB.
python3 fixtures.py grid pillow-heif/RGB_8__29x100.heif ../hostile/heif-grid-canvas-30000x30000.heif 30000 30000
# Hostile: HEVC sequence parameters that do not fit the picture. A width that is no
# multiple of the coding block, about which libde265 writes to the standard error; a
# coded size of 16000 x 16000 for a picture of 96 x 64, which libde265 conceals into a
# 16000 x 16000 picture from 1.5 KB at libheif's default limit.
python3 fixtures.py sps opaque-420.heic ../hostile/heif-sps-width-100-for-96.heic 100 64
python3 fixtures.py sps opaque-420.heic ../hostile/heif-sps-16000x16000-for-96x64.heic 16000 16000
