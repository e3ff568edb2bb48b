#!/usr/bin/env python3
"""Decodes every WebP fixture with morvane-cli and with libwebp's reference tool (dwebp;
for an animation, libwebp's animation decoder through Pillow, as dwebp reads none) and
compares the pixels, and checks that the files that must be refused are.

  compare_reference.py CLI DATA_DIR

Exit 77 (skipped) when dwebp is missing."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

# File, size, alpha channel in the output, tolerance in levels, reference.
DECODES = [
    ("lossy-opaque.webp", (61, 37), False, 0, "dwebp"),
    ("lossy-alpha.webp", (45, 33), True, 0, "dwebp"),
    ("lossy-alpha-coded-lossily.webp", (45, 33), True, 0, "dwebp"),
    ("lossless-opaque.webp", (61, 37), False, 0, "dwebp"),
    ("lossless-alpha-levels.webp", (16, 16), True, 0, "dwebp"),
    ("lossy-one-row.webp", (23, 1), False, 0, "dwebp"),
    ("lossless-one-column.webp", (1, 17), False, 0, "dwebp"),
    # decode keeps the stored orientation.
    ("exif-orientation-6.webp", (30, 20), False, 0, "dwebp"),
    ("exif-orientation-8-marked.webp", (30, 20), False, 0, "dwebp"),
    ("animated-offset-alpha.webp", (40, 30), True, 0, "first frame"),
    ("animated-offset-opaque.webp", (40, 30), False, 0, "first frame"),
    ("pillow/hopper.webp", (128, 128), False, 0, "dwebp"),
    ("pillow/flower2.webp", (300, 225), False, 0, "dwebp"),
    ("pillow/anim_frame2.webp", (82, 82), False, 0, "dwebp"),
    ("pillow/transparent.webp", (200, 150), True, 0, "dwebp"),
    ("pillow/hopper_orientation_3.webp", (128, 128), False, 0, "dwebp"),
    ("pillow/hopper_orientation_5.webp", (128, 128), False, 0, "dwebp"),
    ("pillow/hopper_orientation_8.webp", (128, 128), False, 0, "dwebp"),
    ("image-webp/dark.webp", (1, 1), False, 0, "dwebp"),
    ("image-webp/color_index.webp", (30, 30), True, 0, "dwebp"),
    ("image-webp/lossless_indexed_1bit_palette.webp", (230, 128), False, 0, "dwebp"),
    ("image-webp/lossless_indexed_4bit_palette.webp", (500, 300), False, 0, "dwebp"),
    ("image-webp/random_lossless.webp", (64, 63), False, 0, "first frame"),
]

# File, the last line of the message ({} the file's full name): headers beyond the pixel
# cap are refused before a pixel is decoded.
REFUSED = [
    ("header-canvas-16384.webp", "Ungültige Bildgröße"),
    ("header-lossless-16384.webp", "Ungültige Bildgröße"),
    ("header-lossy-16383.webp", "Ungültige Bildgröße"),
    ("header-animation-16384.webp", "Ungültige Bildgröße"),
    # Within the cap, but libwebp's own buffers would take the decoding past 1 GiB.
    ("budget-lossy-alpha-16383x8192.webp",
     "Cannot load the WebP picture {}: the picture needs more than 1 GiB of memory to decode"),
    ("../hostile/webp-16384x8192-lossless-alpha-in-40-bytes.webp",
     "Cannot load the WebP picture {}: the picture needs more than 1 GiB of memory to decode"),
]


def read_bmp(path):
    """(width, height, channels, rows top first as bytes of B, G, R[, A])."""
    data = open(path, "rb").read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    channels = bits // 8
    stride = (width * bits + 31) // 32 * 4
    rows = [data[offset + y * stride:offset + y * stride + width * channels] for y in range(abs(height))]
    if height > 0:
        rows.reverse()
    return width, abs(height), channels, rows


def read_pam(path):
    """(width, height, rows top first as bytes of R, G, B, A)."""
    data = open(path, "rb").read()
    end = data.index(b"ENDHDR\n") + 7
    fields = dict(line.split(" ", 1) for line in data[:end].decode().splitlines()[1:-1])
    width, height, depth = int(fields["WIDTH"]), int(fields["HEIGHT"]), int(fields["DEPTH"])
    assert depth == 4, fields
    return width, height, [data[end + y * width * 4:end + (y + 1) * width * 4] for y in range(height)]


def reference(path, kind, work):
    """The reference's (width, height, rows of R, G, B, A)."""
    if kind == "dwebp":
        out = os.path.join(work, "ref.pam")
        subprocess.run(["dwebp", "-quiet", path, "-pam", "-o", out], check=True)
        return read_pam(out)
    from PIL import Image  # libwebp's animation decoder: the first frame on its canvas
    with Image.open(path) as picture:
        picture.seek(0)
        rgba = picture.convert("RGBA")
        width, height = rgba.size
        raw = rgba.tobytes()
    return width, height, [raw[y * width * 4:(y + 1) * width * 4] for y in range(height)]


def compare(cli, data, work, row):
    name, size, alpha, tolerance, kind = row
    path = os.path.join(data, name)
    out = os.path.join(work, "out.bmp")
    proc = subprocess.run([cli, "decode", path, out], capture_output=True)
    if proc.returncode != 0:
        return "exit %d: %s" % (proc.returncode, proc.stderr.decode(errors="replace").strip())
    width, height, channels, rows = read_bmp(out)
    os.remove(out)
    if (width, height) != size:
        return "size %dx%d, not %dx%d" % (width, height, *size)
    if channels != (4 if alpha else 3):
        return "%d-bit, not %d-bit" % (channels * 8, 32 if alpha else 24)
    ref_width, ref_height, ref_rows = reference(path, kind, work)
    if (ref_width, ref_height) != size:
        return "the reference is %dx%d" % (ref_width, ref_height)
    worst = (0, None)
    for y in range(height):
        got, want = rows[y], ref_rows[y]
        for x in range(width):
            b, g, r = got[x * channels:x * channels + 3]
            a = got[x * channels + 3] if alpha else 255
            wr, wg, wb, wa = want[x * 4:x * 4 + 4]
            diff = max(abs(b - wb), abs(g - wg), abs(r - wr), abs(a - wa))
            if diff > worst[0]:
                worst = (diff, (x, y, (r, g, b, a), (wr, wg, wb, wa)))
    if worst[0] > tolerance:
        x, y, got_px, want_px = worst[1]
        return "off by %d at (%d, %d): RGBA %s, reference %s" % (worst[0], x, y, got_px, want_px)
    return None


def refused(cli, data, work, row):
    name, message = row
    path = os.path.join(data, name)
    out = os.path.join(work, "out.bmp")
    proc = subprocess.run([cli, "decode", path, out], capture_output=True)
    lines = proc.stderr.decode(errors="replace").strip().splitlines()
    message = message.format(os.path.realpath(path))
    if proc.returncode != 1 or not lines or lines[-1] != message or os.path.exists(out):
        return "exit %d, %s, output %s" % (proc.returncode, lines, "written" if os.path.exists(out) else "none")
    return None


def main():
    cli, data = sys.argv[1:3]
    if shutil.which("dwebp") is None:
        print("dwebp is not installed")
        return 77
    failures = []
    work = tempfile.mkdtemp(prefix="mv-webp-")
    try:
        for row in DECODES:
            fault = compare(cli, data, work, row)
            print("%-48s %s" % (row[0], fault or "ok"))
            if fault:
                failures.append(row[0])
        for row in REFUSED:
            fault = refused(cli, data, work, row)
            print("%-48s %s" % (row[0], fault or "refused"))
            if fault:
                failures.append(row[0])
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d of %d files differ: %s" % (len(failures), len(DECODES) + len(REFUSED), ", ".join(failures)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
