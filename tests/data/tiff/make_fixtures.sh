#!/usr/bin/env bash
# Makes the TIFF fixtures of this folder (all but pillow/) from small pictures written
# here, with ImageMagick, tiffcp and tiffset (libtiff-tools). Run it in this folder:
#   ./make_fixtures.sh
# The pictures are 37 x 23 so that strips and 16 x 16 tiles end part-way.
set -euo pipefail
cd "$(dirname "$0")"
im=$(command -v convert-im6.q16 || command -v convert)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Source pictures: colour, colour with an alpha ramp (0 and 255 included), grey, and the
# same at 16 bits, as PPM/PGM/PAM; and the exact-value pictures as TIFF written directly.
/usr/bin/python3 - "$work" <<'EOF'
import struct, sys
w, h, out = 37, 23, sys.argv[1]

def rgb(x, y): return ((x * 7) % 256, (y * 11) % 256, (x * y * 5 + 40) % 256)
def alpha(x, y): return 0 if x == 0 else 255 if x == w - 1 else (x * 9 + y * 3) % 256
def grey(x, y): return (x * 6 + y * 3) % 256
def wide(v, x, y): return (v * 257 + x * 13 + y * 7) % 65536   # 16 bits with low bits set

def pnm(name, magic, maxval, channels, pixel):
    big = maxval > 255
    data = bytearray()
    for y in range(h):
        for x in range(w):
            for v in pixel(x, y):
                data += struct.pack(">H", v) if big else bytes([v])
    if magic == "P7":
        kind = {2: "GRAYSCALE_ALPHA", 4: "RGB_ALPHA"}[channels]
        head = "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n" % (w, h, channels, maxval, kind)
    else:
        head = "%s\n%d %d\n%d\n" % (magic, w, h, maxval)
    open("%s/%s" % (out, name), "wb").write(head.encode() + data)

pnm("rgb.ppm", "P6", 255, 3, rgb)
pnm("rgba.pam", "P7", 255, 4, lambda x, y: rgb(x, y) + (alpha(x, y),))
pnm("grey.pgm", "P5", 255, 1, lambda x, y: (grey(x, y),))
pnm("greya.pam", "P7", 255, 2, lambda x, y: (grey(x, y), alpha(x, y)))
pnm("rgb16.ppm", "P6", 65535, 3, lambda x, y: tuple(wide(v, x, y) for v in rgb(x, y)))
pnm("rgba16.pam", "P7", 65535, 4, lambda x, y: tuple(wide(v, x, y) for v in rgb(x, y) + (alpha(x, y),)))
pnm("grey16.pgm", "P5", 65535, 1, lambda x, y: (wide(grey(x, y), x, y),))

# A little-endian TIFF of one uncompressed strip, written field by field.
def tiff(name, width, height, bits, photometric, data, extra=(), samples=None, big=False):
    samples = samples or len(bits)
    e = ">" if big else "<"
    tags = [(256, 4, [width]), (257, 4, [height]), (258, 3, list(bits)), (259, 3, [1]),
            (262, 3, [photometric]), (273, 4, [0]), (277, 3, [samples]), (278, 4, [height]),
            (279, 4, [len(data)])] + list(extra)
    tags.sort()
    size = {3: 2, 4: 4}
    ifd = 8
    blob_at = ifd + 2 + 12 * len(tags) + 4
    blobs = bytearray()
    entries = bytearray()
    for tag, kind, values in tags:
        payload = b"".join(struct.pack(e + ("H" if kind == 3 else "I"), v) for v in values)
        if len(payload) <= 4:
            field = payload.ljust(4, b"\0")
        else:
            field = struct.pack(e + "I", blob_at + len(blobs))
            blobs += payload
        entries += struct.pack(e + "HHI", tag, kind, len(values)) + field
    data_at = blob_at + len(blobs)
    entries = bytearray(entries)
    for i, (tag, kind, values) in enumerate(tags):
        if tag == 273:
            struct.pack_into(e + "I", entries, 12 * i + 8, data_at)
    head = (b"MM\0\x2a" if big else b"II\x2a\0") + struct.pack(e + "I", ifd)
    body = head + struct.pack(e + "H", len(tags)) + entries + b"\0\0\0\0" + blobs
    open(name, "wb").write(body + data)

# 16-bit samples at the edges of rounding: v * 255 + 32767 over 65535.
values = [0, 128, 129, 257, 32767, 32768, 32895, 32896, 65407, 65408, 65534, 65535]
px = bytearray()
for v in values:
    px += struct.pack(">HHH", v, 65535 - v, v)
tiff("rgb16-rounding.tif", 12, 1, (16, 16, 16), 2, bytes(px), big=True)
# Associated alpha: premultiplied colour with its alpha, as (r, g, b, a).
pixels = [(0, 0, 0, 0), (64, 32, 0, 128), (1, 2, 3, 3), (255, 128, 0, 255), (200, 100, 50, 100), (9, 9, 9, 10)]
tiff("rgba8-associated-values.tif", len(pixels), 1, (8, 8, 8, 8), 2, bytes(sum(map(list, pixels), [])),
     extra=[(338, 3, [1])])
# A header of 20000 x 20000 pixels (beyond the pixel cap) and a few bytes of data.
tiff("header-20000x20000.tif", 20000, 20000, (8,), 1, bytes(16))
EOF

# ImageMagick: the base layouts.
"$im" "$work/rgb.ppm" -compress None rgb8.tif
"$im" "$work/rgba.pam" -compress Zip rgba8-unassociated-deflate.tif
"$im" "$work/rgba.pam" -define tiff:alpha=associated -compress None rgba8-associated.tif
"$im" "$work/rgb16.ppm" -depth 16 -compress None rgb16.tif
"$im" "$work/rgba16.pam" -depth 16 -compress LZW rgba16-unassociated-lzw.tif
"$im" "$work/rgba16.pam" -depth 16 -define tiff:alpha=associated -compress Zip rgba16-associated-deflate.tif
"$im" "$work/grey.pgm" -compress LZW grey8-lzw.tif
"$im" "$work/grey16.pgm" -depth 16 -compress None grey16.tif
"$im" "$work/grey.pgm" -depth 4 -compress None grey4.tif
"$im" "$work/grey.pgm" -depth 2 -compress None grey2.tif
"$im" "$work/grey.pgm" -threshold 50% -depth 1 -type bilevel -compress None grey1.tif
"$im" "$work/greya.pam" -compress None grey8-alpha.tif
"$im" "$work/rgb.ppm" -colors 200 -type palette -compress LZW palette8.tif
"$im" "$work/rgb.ppm" -colors 16 -type palette -depth 4 -compress None palette4.tif

# tiffcp: compressions, predictors, strips, tiles and planes of the same samples.
tiffcp -c lzw rgb8.tif rgb8-lzw.tif
tiffcp -c lzw:2 rgb8.tif rgb8-lzw-predictor2.tif
tiffcp -c zip:2 rgb8.tif rgb8-deflate-predictor2.tif
tiffcp -c zip -r 5 rgb8.tif rgb8-deflate-5-rows-a-strip.tif
tiffcp -c packbits rgb8.tif rgb8-packbits.tif
tiffcp -c jpeg:90 rgb8.tif rgb8-jpeg-ycbcr.tif
tiffcp -c jpeg:r:90 rgb8.tif rgb8-jpeg-rgb.tif
tiffcp -c jpeg:90 -t -w 16 -l 16 rgb8.tif rgb8-jpeg-ycbcr-tiles.tif
tiffcp -c lzw -t -w 16 -l 16 rgb8.tif rgb8-lzw-tiles.tif
tiffcp -c zip -p separate rgb8.tif rgb8-deflate-separate.tif
tiffcp -c lzw:2 -p separate -t -w 16 -l 16 rgba8-unassociated-deflate.tif rgba8-lzw-separate-tiles.tif
tiffcp -c zip -p separate rgba8-unassociated-deflate.tif rgba8-deflate-separate.tif
"$im" "$work/rgba16.pam" -depth 16 -define tiff:alpha=associated -interlace Plane -compress Zip rgba16-associated-deflate-separate.tif
tiffcp -c none -B rgb16.tif rgb16-big-endian.tif
tiffcp -c zip -8 rgb8.tif rgb8-bigtiff.tif
tiffcp -c none rgb8.tif grey8-lzw.tif two-pages.tif
# Min-is-white: the same stored samples as min-is-black, the tag changed.
tiffcp -c none grey8-lzw.tif grey8-min-is-white.tif
tiffset -s 262 0 grey8-min-is-white.tif
tiffcp -c packbits grey1.tif grey1-min-is-white-packbits.tif
tiffset -s 262 0 grey1-min-is-white-packbits.tif
cp rgb8-deflate-predictor2.tif rgb8-old-deflate.tif
tiffset -s 259 32946 rgb8-old-deflate.tif 2>/dev/null
# Stored turned: the Orientation tag on copies of the colour picture.
for o in 3 6; do
    cp rgb8-lzw.tif "rgb8-orientation-$o.tif"
    tiffset -s 274 $o "rgb8-orientation-$o.tif"
done

# Pictures large enough to be decoded on several threads (a megabyte decoded), in strips
# of 16 rows; smooth, so that the files stay small.
"$im" -size 600x600 gradient:red-blue \( -size 600x600 gradient:white-black -rotate 90 \) \
      -compose CopyOpacity -composite -depth 8 "$work/big-rgba.png"
"$im" "$work/big-rgba.png" -alpha off -compress None "$work/big-rgb.tif"
"$im" "$work/big-rgba.png" -compress None "$work/big-rgba.tif"
tiffcp -c jpeg:90 -r 16 "$work/big-rgb.tif" rgb8-600x600-jpeg-ycbcr.tif
tiffcp -c zip:2 -r 16 "$work/big-rgba.tif" rgba8-600x600-deflate.tif

# Files to refuse, each for one reason.
"$im" "$work/grey.pgm" -threshold 50% -type bilevel -compress Group4 refuse-ccitt-g4.tif
tiffcp -c zstd rgb8.tif refuse-zstd.tif
"$im" "$work/rgb.ppm" -colorspace CMYK -compress None refuse-cmyk.tif
"$im" "$work/rgb.ppm" -define quantum:format=floating-point -depth 32 -compress None refuse-float.tif 2>/dev/null || [ -s refuse-float.tif ]  # it warns of a tag it leaves out
cp rgb8-lzw.tif refuse-lzw-predictor3.tif
tiffset -s 317 3 refuse-lzw-predictor3.tif
