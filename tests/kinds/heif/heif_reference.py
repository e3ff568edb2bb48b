#!/usr/bin/python3
"""HEIF pictures decoded by morvane-cli and by libheif's own tool, heif-convert, compared
pixel for pixel; the transformed fixtures compared with the untransformed picture turned
as their properties say; refused files, truncated and damaged copies checked for a clean
end (exit 1, one message naming the file, no output file, nothing else printed); and a
PNG decoded without loading any of the HEIF libraries.

Usage: heif_reference.py MORVANE_CLI TESTS_DATA
Exit 77 (skipped) when heif-convert is not installed.
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

CLI, DATA = sys.argv[1], os.path.abspath(sys.argv[2])
HEIF_CONVERT = shutil.which("heif-convert")

# (file under tests/data, what it must give): ("decodes", width, height, alpha, depth,
# premultiplied) with the tolerance in levels, or ("refused", message after the file name).
# heif-convert writes every top-level picture of a file; PRIMARY says which one (counted
# from 1) is the primary one where there are several.
DAMAGED = "the picture data is damaged"
CASES = [
    ("heif/opaque-420.heic", ("decodes", 96, 64, False, 8, False), 2),
    ("heif/alpha.heic", ("decodes", 96, 64, True, 8, False), 2),
    ("heif/alpha-premultiplied.heic", ("decodes", 96, 64, True, 8, True), 2),
    ("heif/depth10.heic", ("decodes", 96, 64, False, 10, False), 2),
    ("heif/depth12-alpha.heic", ("decodes", 96, 64, True, 12, False), 2),
    ("heif/small-grid.heic", ("decodes", 20, 12, False, 8, False), 2),
    ("heif/two-pictures.heic", ("decodes", 96, 64, False, 8, False), 2),
    ("heif/irot-90.heic", ("decodes", 64, 96, False, 8, False), 2),
    ("heif/imir-0.heic", ("decodes", 96, 64, False, 8, False), 2),
    ("heif/irot-270-imir-1.heic", ("decodes", 64, 96, False, 8, False), 2),
    ("heif/clap-80x40-alpha.heic", ("decodes", 80, 40, True, 8, False), 2),
    ("heif/ispe-20000x20000.heic", ("refused", None), 0),
    ("heif/clap-200x200-beyond-96x64.heic", ("refused", "the decoded picture has another size than its header"), 0),
    ("heif/pillow-heif/RGB_8__29x100.heif", ("decodes", 29, 100, False, 8, False), 2),
    ("heif/pillow-heif/RGB_10__29x100.heif", ("decodes", 29, 100, False, 10, False), 2),
    ("heif/pillow-heif/RGB_12__128x128.heif", ("decodes", 128, 128, False, 12, False), 2),
    ("heif/pillow-heif/RGBA_8__128x128.heif", ("decodes", 128, 128, True, 8, False), 2),
    ("heif/pillow-heif/RGBA_10__29x100.heif", ("decodes", 29, 100, True, 10, False), 2),
    ("heif/pillow-heif/L_8__128x128.heif", ("decodes", 128, 128, False, 8, False), 2),
    ("heif/pillow-heif/L_10__29x100.heif", ("decodes", 29, 100, False, 10, False), 2),
    ("heif/pillow-heif/RGB_8_chroma444.heif", ("decodes", 29, 100, False, 8, False), 2),
    ("heif/pillow-heif/zPug_3.heic", ("decodes", 64, 64, False, 8, False), 2),
    ("heif/pillow-heif/invalid_id.heic", ("decodes", 564, 870, False, 8, False), 2),
    ("heif/pillow-heif/corrupted.heic", ("refused", DAMAGED), 0),
    ("heif/pillow-heif/truncated.heic", ("refused", DAMAGED), 0),
    ("heif/pillow/hopper.heif", ("decodes", 128, 128, False, 8, False), 2),
    ("hostile/heif-grid-canvas-30000x30000.heif", ("refused", "the picture exceeds the decoder's limits"), 0),
    ("hostile/heif-sps-16000x16000-for-96x64.heic", ("refused", "the picture exceeds the decoder's limits"), 0),
    # libde265 writes "SPS error: CB alignment" about it, which must not be seen.
    ("hostile/heif-sps-width-100-for-96.heic", ("refused", DAMAGED), 0),
]

# Transformed fixtures: (file, untransformed file, steps applied in order to the
# untransformed picture): "rot" a quarter turn anticlockwise, "flip-y" top to bottom,
# "flip-x" left to right, ("crop", w, h) the centred crop. libheif (and so heif-convert)
# mirrors top to bottom for imir axis 0 and left to right for axis 1.
TRANSFORMS = [
    ("heif/irot-90.heic", "heif/opaque-420.heic", ["rot"]),
    ("heif/imir-0.heic", "heif/opaque-420.heic", ["flip-y"]),
    ("heif/irot-270-imir-1.heic", "heif/opaque-420.heic", ["rot", "rot", "rot", "flip-x"]),
    ("heif/clap-80x40-alpha.heic", "heif/alpha.heic", [("crop", 80, 40)]),
]


def read_png(path):
    """(width, height, channels, depth, rows of samples) of a non-interlaced PNG."""
    data = open(path, "rb").read()
    pos, idat, head = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour = head[:4]
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour]
    bpp = channels * depth // 8
    stride = width * bpp
    raw = zlib.decompress(idat)
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                row[i] = (row[i] + a) & 255
            elif f == 2:
                row[i] = (row[i] + b) & 255
            elif f == 3:
                row[i] = (row[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = row
        rows.append([row[i] << 8 | row[i + 1] for i in range(0, stride, 2)] if depth == 16 else list(row))
    return width, height, channels, depth, rows


def read_bmp(path):
    """(width, height, bits, pixels as (r, g, b, a) top row first) of our BMP."""
    data = open(path, "rb").read()
    offset = struct.unpack("<I", data[10:14])[0]
    width, height = struct.unpack("<ii", data[18:26])
    bits = struct.unpack("<H", data[28:30])[0]
    bpp = bits // 8
    stride = (width * bpp + 3) // 4 * 4
    pixels = []
    for y in range(height):
        row = data[offset + (height - 1 - y) * stride:]
        pixels.append([(row[x * bpp + 2], row[x * bpp + 1], row[x * bpp], row[x * bpp + 3] if bpp == 4 else 255)
                       for x in range(width)])
    return width, height, bits, pixels


PRIMARY = {"heif/two-pictures.heic": 1, "heif/pillow-heif/zPug_3.heic": 2}


def reference(path, d, depth, premultiplied, primary):
    """heif-convert's picture as 8-bit (r, g, b, a) rows: deeper samples (heif-convert
    writes them shifted to 16 bits) rounded to 8 as the contract says, premultiplied
    colour divided by its alpha."""
    out = os.path.join(d, "ref.png")
    run = subprocess.run([HEIF_CONVERT, "--quiet", path, out], capture_output=True, text=True)
    if run.returncode != 0:
        raise AssertionError("heif-convert refused %s: %s" % (path, run.stderr.strip()))
    if primary is not None:
        out = os.path.join(d, "ref-%d.png" % primary)
    width, height, channels, png_depth, rows = read_png(out)
    top = (1 << depth) - 1

    def level(v):
        if png_depth == 16:
            v >>= 16 - depth
        return (v * 255 + (top + 1) // 2) // top if depth > 8 else v

    pixels = []
    for row in rows:
        out_row = []
        for x in range(width):
            s = [level(v) for v in row[x * channels:(x + 1) * channels]]
            r, g, b = (s[0], s[0], s[0]) if channels <= 2 else s[:3]
            a = s[-1] if channels in (2, 4) else 255
            if premultiplied:
                r, g, b = (min(255, (v * 255 + a // 2) // a) if a else 0 for v in (r, g, b))
            out_row.append((r, g, b, a))
        pixels.append(out_row)
    return width, height, pixels


def decode(path, d):
    """(exit status, stdout, stderr, BMP or None)."""
    out = os.path.join(d, "out.bmp")
    if os.path.exists(out):
        os.remove(out)
    run = subprocess.run([CLI, "decode", path, out], capture_output=True, text=True, timeout=60)
    return run.returncode, run.stdout, run.stderr, read_bmp(out) if os.path.exists(out) else None


def turned(pixels, steps):
    for step in steps:
        if step == "rot":  # anticlockwise: the right column becomes the top row
            pixels = [list(r) for r in zip(*pixels)][::-1]
        elif step == "flip-x":
            pixels = [row[::-1] for row in pixels]
        elif step == "flip-y":
            pixels = pixels[::-1]
        else:
            _, w, h = step
            x0, y0 = (len(pixels[0]) - w) // 2, (len(pixels) - h) // 2
            pixels = [row[x0:x0 + w] for row in pixels[y0:y0 + h]]
    return pixels


def worst(ours, theirs, alpha, premultiplied):
    """Largest difference of any sample; colour where the pixel shows (alpha > 0) when
    premultiplied, since such a pixel keeps no colour."""
    diff = 0
    for row_a, row_b in zip(ours, theirs):
        for a, b in zip(row_a, row_b):
            if alpha:
                diff = max(diff, abs(a[3] - b[3]))
                if premultiplied and b[3] == 0:
                    continue
            diff = max(diff, *(abs(a[i] - b[i]) for i in range(3)))
    return diff


def check_refused(name, path, expected, run):
    status, stdout, stderr, bmp = run
    problems = []
    if status != 1 or bmp is not None:
        problems.append("exit %d, output %s" % (status, "written" if bmp else "none"))
    lines = stderr.splitlines()
    if stdout or len(lines) != 1:
        problems.append("printed more than one message: %r %r" % (stdout, stderr))
    elif expected is None:
        if lines[0] != "Ungültige Bildgröße":
            problems.append("message %r" % lines[0])
    elif not lines[0].startswith("Cannot load the HEIF picture %s: %s" % (path, expected)):
        problems.append("message %r" % lines[0])
    return ["%s: %s" % (name, p) for p in problems]


def damaged_copies(data):
    """Truncated at several points and with bytes of the coded data overwritten."""
    rng = random.Random(7)
    mdat = data.find(b"mdat")
    for cut in (20, 24, 40, mdat - 4, mdat + 4, mdat + 40, (mdat + len(data)) // 2, len(data) - 1):
        yield "cut at %d" % cut, data[:cut]
    for k in range(6):
        copy = bytearray(data)
        for _ in range(1 + k * 3):
            copy[rng.randrange(mdat + 4, len(data))] = rng.randrange(256)
        yield "coded data overwritten (%d)" % k, bytes(copy)


def main():
    if HEIF_CONVERT is None:
        print("heif-convert is not installed (Debian: libheif-examples)")
        return 77
    failures = []
    with tempfile.TemporaryDirectory() as d:
        decoded = {}
        for name, expected, tolerance in CASES:
            path = os.path.join(DATA, name)
            run = decode(path, d)
            if expected[0] == "refused":
                failures += check_refused(name, path, expected[1], run)
                continue
            _, width, height, alpha, depth, premultiplied = expected
            status, stdout, stderr, bmp = run
            if status != 0 or bmp is None or stdout or stderr:
                failures.append("%s: exit %d %r %r" % (name, status, stdout, stderr))
                continue
            w, h, bits, pixels = bmp
            if (w, h, bits) != (width, height, 32 if alpha else 24):
                failures.append("%s: %dx%d at %d bits, not %dx%d at %d" % (name, w, h, bits, width, height,
                                                                         32 if alpha else 24))
                continue
            decoded[name] = pixels
            rw, rh, ref = reference(path, d, depth, premultiplied, PRIMARY.get(name))
            diff = worst(pixels, ref, alpha, premultiplied) if (rw, rh) == (w, h) else None
            if diff is None or diff > tolerance:
                failures.append("%s: differs from heif-convert by %s levels (tolerance %d)" % (name, diff, tolerance))
            print("%s: %dx%d, %d bits, %s levels from heif-convert" % (name, w, h, bits, diff))
        for name, source, steps in TRANSFORMS:
            if name in decoded and source in decoded and decoded[name] != turned(decoded[source], steps):
                failures.append("%s: not %s turned by %s" % (name, source, steps))
        for source in ("heif/opaque-420.heic", "heif/alpha.heic", "heif/pillow-heif/RGB_8__29x100.heif"):
            data = open(os.path.join(DATA, source), "rb").read()
            for what, copy in damaged_copies(data):
                path = os.path.join(d, "damaged.heic")
                with open(path, "wb") as f:
                    f.write(copy)
                run = decode(path, d)
                status, stdout, stderr, bmp = run
                if status == 0 and bmp is not None and not stdout and not stderr:
                    continue  # decoded (the damage fell where it could be concealed)
                for problem in check_refused("%s, %s" % (source, what), path, "", run):
                    failures.append(problem)
        # The dynamic loader names every library it loads (LD_DEBUG=files).
        png = os.path.join(DATA, "png", "pngsuite", "basn2c08.png")
        run = subprocess.run([CLI, "decode", png, os.path.join(d, "png.bmp")], capture_output=True, text=True,
                             env=dict(os.environ, LD_DEBUG="files"))
        loaded = [lib for lib in ("libmorvane-heif", "libheif", "libde265") if "file=" in run.stderr and lib in run.stderr]
        if run.returncode != 0 or "file=" not in run.stderr or loaded:
            failures.append("decode of a PNG: exit %d, loaded %s" % (run.returncode, loaded))
    for f in failures:
        print("FAIL " + f)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
