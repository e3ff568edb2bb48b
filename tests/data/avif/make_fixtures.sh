#!/bin/sh
# Makes the AVIF fixtures of this folder that this project wrote (the others are copies of
# public files, see ../SOURCES.md) with avifenc 0.11 (aom), ImageMagick 6 and Pillow.
# Run it here: sh make_fixtures.sh. The source pictures (src-*.png) are kept beside the
# fixtures: the tests hold lossless fixtures to them pixel for pixel.
#
#   src-mark.png          40x24 RGB, every corner different: shows any turn or mirror
#   src-mark-alpha.png    40x24 RGBA, alpha from 0 to 255 across, saturated colours
#   src-photo.png         80x136 RGB plasma: several conversion bands of 64 rows
#   src-ramp10.png        32x32 grey 16-bit, the 1024 values of 10 bits (bit-replicated)
#   src-ramp12.png        64x64 grey 16-bit, the 4096 values of 12 bits
set -eu
cd "$(dirname "$0")"
im=$(command -v convert-im6.q16 || command -v convert)
py=/usr/bin/python3
enc() { avifenc -s 8 "$@" >/dev/null; }

"$im" -size 40x24 xc: -channel R -fx 'i/w' -channel G -fx 'j/h' -channel B -fx '(i*j%7)/6' +channel \
      -depth 8 -strip PNG24:src-mark.png
"$im" -size 40x24 xc: -channel R -fx 'j<12' -channel G -fx '(i%5)/4' -channel B -fx 'j>=12' \
      -channel A -fx 'i/(w-1)' +channel -depth 8 -strip PNG32:src-mark-alpha.png
"$im" -seed 3 -size 80x136 plasma:fractal -depth 8 -strip PNG24:src-photo.png
"$py" - <<'EOF'
from PIL import Image
# Each n-bit value k as a 16-bit sample with its bits repeated: k comes back when the
# encoder reduces it to n bits.
for bits, side in ((10, 32), (12, 64)):
    im = Image.new("I;16", (side, side))
    im.putdata([(k << (16 - bits)) | (k >> (2 * bits - 16)) for k in range(side * side)])
    im.save("src-ramp%d.png" % bits)
EOF

# Lossy colour in each subsampling, depth and range.
enc -y 420 --min 20 --max 20 src-photo.png rgb8-420.avif
enc -y 422 -r limited --min 20 --max 20 src-photo.png rgb8-422-limited.avif
enc -y 444 -d 12 --min 20 --max 20 src-photo.png rgb12-444.avif
enc -y 420 -d 10 --min 20 --max 20 src-photo.png rgb10-420.avif
enc -y 400 --min 20 --max 20 src-photo.png grey8-400.avif
# Lossless: the colours themselves (identity matrix, 4:4:4).
enc --lossless src-mark.png mark-lossless.avif
enc --lossless -d 10 src-ramp10.png ramp10-lossless.avif
enc --lossless -d 12 src-ramp12.png ramp12-lossless.avif
# Alpha: lossless, straight; premultiplied (libavif divides it out); lossy 4:2:0.
enc --lossless src-mark-alpha.png alpha-lossless.avif
enc --lossless --premultiply src-mark-alpha.png alpha-premultiplied.avif
enc -y 420 --min 20 --max 20 --minalpha 10 --maxalpha 10 src-mark-alpha.png alpha-420.avif

# Turned and mirrored: the picture is stored with the inverse transform applied, so that
# each one shows src-mark.png itself. irot turns anticlockwise; imir 0 exchanges top and
# bottom, 1 left and right; irot applies before imir.
"$im" src-mark.png -rotate 90 -strip PNG24:.turned.png     # undoes an anticlockwise quarter
enc --lossless --irot 1 .turned.png irot1.avif
"$im" src-mark.png -rotate 180 -strip PNG24:.turned.png
enc --lossless --irot 2 .turned.png irot2.avif
"$im" src-mark.png -rotate 270 -strip PNG24:.turned.png
enc --lossless --irot 3 .turned.png irot3.avif
"$im" src-mark.png -flip -strip PNG24:.turned.png
enc --lossless --imir 0 .turned.png imir0.avif
"$im" src-mark.png -flop -strip PNG24:.turned.png
enc --lossless --imir 1 .turned.png imir1.avif
"$im" src-mark.png -flip -rotate 90 -strip PNG24:.turned.png   # undo the mirror, then the turn
enc --lossless --irot 1 --imir 0 .turned.png irot1-imir0.avif
"$im" src-mark-alpha.png -rotate 270 -strip PNG32:.turned.png
enc --lossless --irot 3 .turned.png irot3-alpha.avif
rm .turned.png

# Clean aperture: a crop of src-mark.png from (8, 4), 20x14 (shown src-mark.png cropped);
# the same crop then a quarter turn; a crop whose odd width 4:2:0 cannot hold (ignored:
# the whole picture shows).
enc --lossless --crop 8,4,20,14 src-mark.png clap-crop.avif
"$im" src-mark.png -rotate 90 -strip PNG24:.turned.png
enc --lossless --crop 6,8,14,20 --irot 1 .turned.png clap-irot1.avif
rm .turned.png
enc -y 420 --min 20 --max 20 --crop 8,4,20,14 src-mark.png .clap.avif
"$py" - .clap.avif clap-odd-width-420.avif <<'EOF'
import struct, sys
d = bytearray(open(sys.argv[1], "rb").read())
at = d.find(b"clap") + 4
d[at:at + 4] = struct.pack(">I", 21)  # widthN
open(sys.argv[2], "wb").write(d)
EOF
rm .clap.avif

# A sequence of two frames (src-mark.png, then its negative): the first is shown.
"$im" src-mark.png -negate -strip PNG24:.second.png
enc --lossless src-mark.png .second.png sequence-2-frames.avifs
rm .second.png
# A 2x2 grid of 64x64 cells.
"$im" -size 128x128 gradient:'#ff0000'-'#0000ff' \( -size 128x128 gradient:'#00ff00'-'#000000' -rotate 90 \) \
      -compose Plus -composite -depth 8 -strip PNG24:.grid.png
enc -y 444 --min 10 --max 10 -g 2x2 .grid.png grid-2x2.avif
rm .grid.png

# Headers beyond the caps, the coded picture 80x136: ispe 12000 x 12000 (within libavif's
# limit, beyond the bitmap's: refused by the caps) and 20000 x 20000 (refused by libavif).
# Damaged files: cut in the boxes, cut in the AV1 data, the AV1 data overwritten.
"$py" - <<'EOF'
import struct
d = open("rgb8-420.avif", "rb").read()
def with_ispe(w, h):
    e = bytearray(d)
    at = e.find(b"ispe") + 8
    e[at:at + 8] = struct.pack(">II", w, h)
    return e
open("ispe-12000x12000.avif", "wb").write(with_ispe(12000, 12000))
open("ispe-20000x20000.avif", "wb").write(with_ispe(20000, 20000))
meta = d.find(b"meta")
open("cut-in-boxes.avif", "wb").write(d[:meta + 120])
mdat = d.find(b"mdat")
open("cut-in-av1-data.avif", "wb").write(d[:mdat + 4 + (len(d) - mdat) // 2])
e = bytearray(d)
e[mdat + 4:] = b"\xff" * (len(d) - mdat - 4)
open("av1-data-overwritten.avif", "wb").write(e)
EOF
ls -l ./*.avif ./*.avifs ./src-*.png
