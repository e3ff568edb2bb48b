#!/bin/sh
# Makes the WebP fixtures of this folder with libwebp's own tools (cwebp, img2webp,
# webpmux) from pictures drawn by ImageMagick; the crafted headers are written byte by
# byte. Run it here: sh make_fixtures.sh. Needs cwebp, webpmux, ImageMagick and python3.
set -eu
cd "$(dirname "$0")"
im=$(command -v convert-im6.q16 || command -v convert)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Sources: a plasma (photo-like), the same with a radial alpha, and an alpha that holds
# every level from 0 to 255 over a colour ramp (so straight alpha shows in the colours).
"$im" -seed 3 -size 61x37 plasma:fractal -strip -depth 8 PNG24:"$tmp/plasma.png"
"$im" -seed 4 -size 45x33 plasma:fractal \( -size 45x33 radial-gradient:white-black \) \
      -compose CopyOpacity -composite -strip -depth 8 PNG32:"$tmp/radial.png"
"$im" -size 16x16 gradient:red-blue \( -size 16x16 xc: -fx '(i+16*j)/255' \) \
      -compose CopyOpacity -composite -strip -depth 8 PNG32:"$tmp/levels.png"
"$im" -seed 5 -size 23x1 plasma:fractal -strip -depth 8 PNG24:"$tmp/row.png"
"$im" -seed 6 -size 1x17 plasma:fractal -strip -depth 8 PNG24:"$tmp/column.png"
"$im" -seed 7 -size 30x20 plasma:fractal -strip -depth 8 PNG24:"$tmp/turned.png"
"$im" -seed 8 -size 20x14 plasma:fractal \( -size 20x14 radial-gradient:white-black \) \
      -compose CopyOpacity -composite -strip -depth 8 PNG32:"$tmp/frame1.png"
"$im" -seed 9 -size 40x30 plasma:fractal -strip -depth 8 PNG24:"$tmp/frame2.png"
"$im" -seed 10 -size 20x14 plasma:fractal -strip -depth 8 PNG24:"$tmp/frame1-opaque.png"

q() { cwebp -quiet "$@"; }
q -q 75 "$tmp/plasma.png" -o lossy-opaque.webp
q -q 75 "$tmp/radial.png" -o lossy-alpha.webp
q -q 75 -alpha_q 40 -alpha_filter best "$tmp/radial.png" -o lossy-alpha-coded-lossily.webp
q -lossless "$tmp/plasma.png" -o lossless-opaque.webp
q -lossless -exact "$tmp/levels.png" -o lossless-alpha-levels.webp
q -q 75 "$tmp/row.png" -o lossy-one-row.webp
q -lossless "$tmp/column.png" -o lossless-one-column.webp

# EXIF orientation 6 (turned a quarter clockwise to be shown upright), as the container
# wants it (the TIFF structure at once) and with JPEG's "Exif\0\0" mark before it.
exif() {  # exif ORIENTATION [PREFIX] > FILE: a little-endian TIFF block with one tag
    python3 -c 'import struct, sys
body = b"II*\0" + struct.pack("<IH", 8, 1) + struct.pack("<HHIHH", 0x112, 3, 1, int(sys.argv[1]), 0) + b"\0\0\0\0"
sys.stdout.buffer.write(sys.argv[2].encode().replace(b"0", b"\0") + body if len(sys.argv) > 2 else body)' "$@"
}
q -q 75 "$tmp/turned.png" -o "$tmp/turned.webp"
exif 6 > "$tmp/exif6"
exif 8 Exif00 > "$tmp/exif8"
webpmux -set exif "$tmp/exif6" "$tmp/turned.webp" -o exif-orientation-6.webp >/dev/null 2>&1
webpmux -set exif "$tmp/exif8" "$tmp/turned.webp" -o exif-orientation-8-marked.webp >/dev/null 2>&1

# Animations whose first frame covers only part of the canvas (40x30): with alpha, and
# without (the canvas then has no alpha either).
q -q 75 "$tmp/frame1.png" -o "$tmp/frame1.webp"
q -lossless "$tmp/frame2.png" -o "$tmp/frame2.webp"
q -q 75 "$tmp/frame1-opaque.png" -o "$tmp/frame1-opaque.webp"
q -q 75 "$tmp/frame2.png" -o "$tmp/frame2-lossy.webp"
webpmux -frame "$tmp/frame1.webp" +100+8+6 -frame "$tmp/frame2.webp" +100+0+0 -o animated-offset-alpha.webp >/dev/null 2>&1
webpmux -frame "$tmp/frame1-opaque.webp" +100+12+10 -frame "$tmp/frame2-lossy.webp" +100+0+0-b \
        -o animated-offset-opaque.webp >/dev/null 2>&1

# Crafted headers beyond the pixel cap (2^27): a still extended header with a canvas of
# 16384 x 16384 and nothing after it, a lossless header of 16384 x 16384 and a lossy key
# frame of 16383 x 16383, each followed by a few bytes of nothing, and an animation
# canvas of 16384 x 16384 whose one frame is 2 x 2.
"$im" -size 2x2 xc:orange -strip PNG24:"$tmp/tiny.png"
q -lossless "$tmp/tiny.png" -o "$tmp/tiny.webp"
TINY="$tmp/tiny.webp" python3 - <<'PY'
import os
import struct
def riff(body):
    return b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WEBP" + body
def chunk(tag, payload):
    return tag + struct.pack("<I", len(payload)) + payload + (b"\0" if len(payload) % 2 else b"")
def vp8x(flags, w, h):
    return chunk(b"VP8X", bytes([flags, 0, 0, 0]) + (w - 1).to_bytes(3, "little") + (h - 1).to_bytes(3, "little"))
open("header-canvas-16384.webp", "wb").write(riff(vp8x(0, 16384, 16384)))
bits = (16384 - 1) | ((16384 - 1) << 14)  # 14-bit sides, no alpha, version 0
open("header-lossless-16384.webp", "wb").write(riff(chunk(b"VP8L", b"\x2f" + struct.pack("<I", bits) + bytes(16))))
frame = bytes([0x10, 0x02, 0x00]) + b"\x9d\x01\x2a" + struct.pack("<HH", 16383, 16383) + bytes(16)
open("header-lossy-16383.webp", "wb").write(riff(chunk(b"VP8 ", frame)))
anim = chunk(b"ANIM", bytes(6))
tiny = open(os.environ["TINY"], "rb").read()[12:]
anmf = chunk(b"ANMF", bytes(6) + (1).to_bytes(3, "little") * 2 + (100).to_bytes(3, "little") + b"\0" + tiny)
open("header-animation-16384.webp", "wb").write(riff(vp8x(0x02, 16384, 16384) + anim + anmf))

# Pictures within the pixel cap whose decoding would take more than 1 GiB with libwebp's
# own buffers. A lossless picture of 16384 x 8192 with alpha whose five codes each hold
# one symbol, so that every pixel takes no bits: 40 bytes, kept with the hostile inputs.
# A lossy one of 16383 x 8192 whose alpha is such a lossless stream (held as 32-bit
# pixels), the colour data left out (it is refused from its headers).
def bits_to_bytes(bits):
    bits = bits + [0] * (-len(bits) % 8)
    return bytes(sum(bits[i + j] << j for j in range(8)) for i in range(0, len(bits), 8))
def one_symbol_image(argb):  # a lossless image stream: no transform, cache or meta codes
    bits = [0, 0, 0]
    def put(v, n):
        bits.extend((v >> i) & 1 for i in range(n))
    a, r, g, b = argb
    for symbol in (g, r, b, a):
        put(0b101, 3); put(symbol, 8)  # a simple code of one 8-bit symbol
    put(0b001, 3); put(0, 1)           # the distance code: one 1-bit symbol
    return bits
def lossless(w, h, alpha, argb):
    v = 0x2f | (w - 1) << 8 | (h - 1) << 22 | (1 if alpha else 0) << 36
    header = [(v >> i) & 1 for i in range(40)]
    return chunk(b"VP8L", bits_to_bytes(header + one_symbol_image(argb)) + bytes(8))
open("../hostile/webp-16384x8192-lossless-alpha-in-40-bytes.webp", "wb").write(
    riff(lossless(16384, 8192, True, (128, 200, 100, 50))))
alph = chunk(b"ALPH", b"\x01" + bits_to_bytes(one_symbol_image((0, 0, 77, 0))) + bytes(8))
key = bytes([0x10, 0x02, 0x00]) + b"\x9d\x01\x2a" + struct.pack("<HH", 16383, 8192) + bytes(16)
open("budget-lossy-alpha-16383x8192.webp", "wb").write(riff(vp8x(0x10, 16383, 8192) + alph + chunk(b"VP8 ", key)))
PY
