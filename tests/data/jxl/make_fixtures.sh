#!/usr/bin/env bash
# Makes the JPEG XL fixtures of this folder (the files at its top; conformance/ and
# testdata/ hold public files, see ../SOURCES.md). The source pictures are written by
# Python from fixed patterns; cjxl 0.7 (Debian's libjxl-tools) codes them, ImageMagick
# makes the animation's GIF. Run it in any folder: it writes beside itself.
# Needs: python3, cjxl, ImageMagick's convert.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'EOF'
import struct, sys
out = sys.argv[1]

def pnm(name, w, h, depth, maxval, pixel):
    # PPM, PGM or PAM with samples pixel(x, y) (a tuple of depth values).
    big = maxval > 255
    data = bytearray()
    for y in range(h):
        for x in range(w):
            for v in pixel(x, y):
                data += struct.pack('>H', v) if big else bytes([v])
    if depth in (1, 3):
        head = b'P%d\n%d %d\n%d\n' % (5 if depth == 1 else 6, w, h, maxval)
    else:
        kind = b'GRAYSCALE_ALPHA' if depth == 2 else b'RGB_ALPHA'
        head = b'P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n' % (w, h, depth, maxval, kind)
    open('%s/%s' % (out, name), 'wb').write(head + data)

# Colour ramps crossed with a few hard edges and a grain, so that every channel differs
# from its neighbours and a swapped red and blue, a lost row or a turned picture shows.
def rgb(x, y):
    return ((x * 4 + y) % 256, (y * 5 + (x // 8) * 40) % 256, (255 - x * 3 + (x * y) % 7 * 9) % 256)

pnm('rgb8.ppm', 64, 48, 3, 255, rgb)
# Alpha from 0 to 255 across the picture, 0 on the first column: the colours under it
# are kept (cjxl --keep_invisible), so straight alpha is checked there too.
pnm('rgba8.pam', 64, 48, 4, 255, lambda x, y: rgb(x, y) + (0 if x == 0 else min(255, x * 4 + y),))
pnm('grey8.pgm', 48, 32, 1, 255, lambda x, y: ((x * 5 + y * 3) % 256,))
pnm('greyalpha8.pam', 48, 32, 2, 255, lambda x, y: ((x * 5 + y * 3) % 256, (y * 8) % 256))
# 16-bit samples whose 8-bit value rounds up where dropping the low byte would not: with
# v = 256 H + L, v / 257 = H + (L - H) / 257, and L - H is 129 to 148 here.
def rgb16(x, y):
    high = [(x * 3 + y + c * 11) % 100 for c in range(3)]
    return tuple(h * 256 + h + 129 + (x + y + c) % 20 for c, h in enumerate(high))
pnm('rgb16.ppm', 32, 24, 3, 65535, rgb16)
# Three frames, each a flat colour with a bar where the frames differ.
for i, (colour, bar) in enumerate([((200, 30, 30), (0, 0, 0)), ((30, 200, 30), (255, 255, 255)),
                                    ((30, 30, 200), (255, 255, 0))]):
    pnm('frame%d.ppm' % i, 40, 30, 3, 255,
        lambda x, y, c=colour, b=bar, i=i: b if 4 + i * 10 <= x < 10 + i * 10 else c)
# The picture of the orientation fixture is stored turned: 24 x 16 stored, shown 16 x 24.
pnm('turned.ppm', 24, 16, 3, 255, lambda x, y: (x * 10, y * 15, 255 if x < 4 and y < 4 else 60))

# A JPEG XL codestream of nothing but its headers: the signature, the size, and image
# metadata "all default"; no frame follows.
def header(w, h):
    bits = []
    def put(v, n):
        bits.extend((v >> i) & 1 for i in range(n))
    def u32(v):  # U32(Bits(9) + 1, Bits(13) + 1, Bits(18) + 1, Bits(30) + 1)
        for selector, n in enumerate((9, 13, 18, 30)):
            if v - 1 < (1 << n):
                put(selector, 2)
                put(v - 1, n)
                return
    put(0, 1)  # not a small size
    u32(h)
    put(0, 3)  # no ratio: the width follows
    u32(w)
    put(1, 1)  # all_default
    bits += [0] * (-len(bits) % 8)
    return bytes([0xFF, 0x0A]) + bytes(sum(bits[i + k] << k for k in range(8)) for i in range(0, len(bits), 8))

# Beyond the pixel cap of 2^27 (134217728): 16384 x 16384 = 2^28.
open('header-16384x16384.jxl', 'wb').write(header(16384, 16384))
# Within it (134189056 pixels), but the file ends after the headers.
open('header-11584x11584-no-frame.jxl', 'wb').write(header(11584, 11584))
EOF

# The PNM sources carry no colour space: they are sRGB.
srgb=(-x color_space=RGB_D65_SRG_Per_SRG)
grey=(-x color_space=Gra_D65_Per_SRG)
cjxl_() { cjxl "$@" --quiet; }
cjxl_ "$work/rgb8.ppm" rgb8-lossless.jxl -d 0 --container=0 "${srgb[@]}"
cjxl_ "$work/rgb8.ppm" rgb8-lossless-container.jxl -d 0 --container=1 "${srgb[@]}"
cjxl_ "$work/rgb8.ppm" rgb8-lossy.jxl -d 1 "${srgb[@]}"
cjxl_ "$work/rgba8.pam" rgba8-lossless.jxl -d 0 --keep_invisible=1 "${srgb[@]}"
cjxl_ "$work/rgba8.pam" rgba8-lossy.jxl -d 1 "${srgb[@]}"
cjxl_ "$work/grey8.pgm" grey8-lossless.jxl -d 0 "${grey[@]}"
cjxl_ "$work/grey8.pgm" grey8-lossy.jxl -d 1 "${grey[@]}"
cjxl_ "$work/greyalpha8.pam" greyalpha8-lossless.jxl -d 0 --keep_invisible=1 "${grey[@]}"
cjxl_ "$work/rgb16.ppm" rgb16-lossless.jxl -d 0 "${srgb[@]}"
convert -delay 10 "$work/frame0.ppm" "$work/frame1.ppm" "$work/frame2.ppm" -loop 0 "$work/frames.gif"
cjxl_ "$work/frames.gif" animation-3-frames.jxl -d 0 "${srgb[@]}"
# cjxl takes the orientation from a JPEG's Exif (here 6: turned 90 degrees clockwise to
# show) into the codestream; the JPEG's pixels are then coded losslessly.
convert "$work/turned.ppm" -quality 95 "$work/turned.jpg"
python3 - "$work/turned.jpg" <<'EOF'
import struct, sys
path = sys.argv[1]
jpeg = open(path, 'rb').read()
tiff = b'MM\x00\x2a' + struct.pack('>IH', 8, 1) + struct.pack('>HHIHH', 0x112, 3, 1, 6, 0) + struct.pack('>I', 0)
app1 = b'Exif\x00\x00' + tiff
open(path, 'wb').write(jpeg[:2] + b'\xff\xe1' + struct.pack('>H', len(app1) + 2) + app1 + jpeg[2:])
EOF
cjxl_ "$work/turned.jpg" orientation-6-lossless.jxl -j 0 -d 0
ls -l ./*.jxl
