#!/usr/bin/python3
"""Decodes the JPEG XL files of tests/data/jxl with morvane-cli and with djxl and compares
them pixel by pixel; checks the files that must be refused, the same files cut short at
several points, icons made from JPEG XL pictures, and that only they map libjxl.

The reference is djxl's output at the file's own depth, reduced to 8 bits by rounding
((v * 255 + (maxval + 1) / 2) / maxval). Pictures coded lossily (in libjxl's own colour
space) are asked of djxl in sRGB (--color_space), as morvane asks libjxl for them; djxl's
default there is the file's space, or linear light where the file has an ICC profile.

Usage: jxl_reference.py MORVANE_CLI JXL_FOLDER
Exit 77 (skipped) when djxl or jxlinfo is not installed.
"""
import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

CLI, FOLDER = sys.argv[1], sys.argv[2]
DJXL, JXLINFO, CJXL = shutil.which("djxl"), shutil.which("jxlinfo"), shutil.which("cjxl")

SIZE_REFUSED = "Ungültige Bildgröße"
HEADER_CUT = "the file ends within the picture's header"
DATA_CUT = "the file ends before the picture is complete"


def decodes(w, h, alpha, tolerance, mark=None):
    """The picture must come out w x h, 32-bit with an alpha channel and 24-bit without,
    each sample within tolerance of djxl's; mark (x, y): the pixel there is the stored
    picture's top-left corner mark (blue, little red or green)."""
    return ("decodes", w, h, alpha, tolerance, mark)


def same_as(other, tolerance, min_alpha):
    """The picture must be that of another file: the same size and alpha, the colours
    within tolerance where the alpha is at least min_alpha, the alpha within tolerance."""
    return ("same_as", other, tolerance, min_alpha)


def refused(reason):
    """decode must fail: exit 1, no output, the one line "Cannot load the JPEG XL picture
    FILE: reason" (or reason alone for the host's size message)."""
    return ("refused", reason)


CASES = [
    # Made by make_fixtures.sh.
    ("rgb8-lossless.jxl", decodes(64, 48, False, 0)),
    ("rgb8-lossless-container.jxl", decodes(64, 48, False, 0)),
    ("rgb8-lossy.jxl", decodes(64, 48, False, 2)),
    ("rgba8-lossless.jxl", decodes(64, 48, True, 0)),
    ("rgba8-lossy.jxl", decodes(64, 48, True, 2)),
    ("grey8-lossless.jxl", decodes(48, 32, False, 0)),
    ("grey8-lossy.jxl", decodes(48, 32, False, 2)),
    ("greyalpha8-lossless.jxl", decodes(48, 32, True, 0)),
    ("rgb16-lossless.jxl", decodes(32, 24, False, 0)),
    ("animation-3-frames.jxl", decodes(40, 30, True, 0)),
    # Stored 24 x 16 with orientation 6: the stored top-left corner shows at the top right.
    ("orientation-6-lossless.jxl", decodes(16, 24, False, 0, mark=(15, 0))),
    ("header-16384x16384.jxl", refused(SIZE_REFUSED)),
    ("header-11584x11584-no-frame.jxl", refused(DATA_CUT)),
    # The libjxl conformance suite.
    ("conformance/alpha_nonpremultiplied.jxl", decodes(1024, 1024, True, 2)),
    # djxl 0.7 decodes it but cannot write it (alpha of 16 bits, colour of 12): the same
    # picture as the straight-alpha file, lossily coded.
    ("conformance/alpha_premultiplied.jxl", same_as("conformance/alpha_nonpremultiplied.jxl", 12, 64)),
    ("conformance/alpha_triangles.jxl", decodes(1024, 1024, True, 2)),
    ("conformance/blendmodes.jxl", decodes(1024, 1024, True, 2)),
    ("conformance/grayscale.jxl", decodes(200, 200, False, 2)),
    ("conformance/patches.jxl", decodes(1600, 1096, True, 2)),
    ("conformance/patches_lossless.jxl", decodes(1600, 1096, True, 0)),
    ("conformance/sunset_logo.jxl", decodes(924, 1386, True, 2)),
    ("conformance/bench_oriented_brg.jxl", decodes(606, 500, False, 0)),
    # libjxl's test data.
    ("testdata/1x1_exif_xmp.jxl", decodes(1, 1, False, 0)),
    ("testdata/cropped_traffic_light.jxl", decodes(50, 80, True, 0)),
    ("testdata/spline_on_first_frame.jxl", decodes(32, 32, False, 0)),
    ("testdata/splines.jxl", refused("the picture data is damaged")),
    # Its first box claims some 7 * 10^18 bytes.
    ("testdata/square-extended-size-container.jxl", refused(HEADER_CUT)),
]

# Files cut short at these lengths (and at half and one byte short of the whole).
CUTS = [2, 5, 12, 20, 40, 100]
CUT_FILES = ["rgb8-lossless.jxl", "rgb8-lossless-container.jxl", "rgba8-lossy.jxl", "grey8-lossy.jxl",
             "animation-3-frames.jxl", "orientation-6-lossless.jxl", "conformance/patches_lossless.jxl"]


def read_bmp(path):
    """(width, height, bytes a pixel, rows top first) of an uncompressed BMP."""
    d = open(path, "rb").read()
    offset = struct.unpack_from("<I", d, 10)[0]
    w, h, _, bits, compression = struct.unpack_from("<iiHHI", d, 18)
    if compression not in (0, 3) or bits not in (24, 32):
        raise ValueError("%s: %d bits, compression %d" % (path, bits, compression))
    n = bits // 8
    stride = (w * n + 3) & ~3
    top_down = h < 0
    h = abs(h)
    rows = []
    for y in range(h):
        at = offset + (y if top_down else h - 1 - y) * stride
        rows.append(d[at:at + w * n])
    return w, h, n, rows


def read_pnm(path):
    """(width, height, channels, rows of 8-bit samples top first) of a PGM, PPM or PAM
    that djxl wrote, samples above 8 bits reduced by rounding."""
    d = open(path, "rb").read()
    if d[:2] == b"P7":
        end = d.index(b"ENDHDR\n") + 7
        fields = dict(line.split(b" ", 1) for line in d[3:end - 7].splitlines() if b" " in line)
        w, h, depth, maxval = (int(fields[k]) for k in (b"WIDTH", b"HEIGHT", b"DEPTH", b"MAXVAL"))
        body = d[end:]
    else:
        m = re.match(rb"P([56])\s+(\d+)\s+(\d+)\s+(\d+)\s", d)
        depth = 1 if m.group(1) == b"5" else 3
        w, h, maxval = int(m.group(2)), int(m.group(3)), int(m.group(4))
        body = d[m.end():]
    count = w * h * depth
    if maxval > 255:
        # djxl 0.7 writes deeper samples at the full 16-bit range, whatever MAXVAL says
        # (the file's own depth).
        values = struct.unpack(">%dH" % count, body[:2 * count])
        samples = bytes((v * 255 + 32768) // 65535 for v in values)
    elif maxval == 255:
        samples = body[:count]
    else:
        samples = bytes((v * 255 + (maxval + 1) // 2) // maxval for v in body[:count])
    row = w * depth
    return w, h, depth, [samples[y * row:(y + 1) * row] for y in range(h)]


def as_bgra(channels, row):
    """A row of the reference as the decoder lays it out: grey repeated, blue first."""
    if channels == 1:
        return bytes(v for g in row for v in (g, g, g))
    if channels == 2:
        return bytes(v for i in range(0, len(row), 2) for v in (row[i], row[i], row[i], row[i + 1]))
    out = bytearray(row)
    out[0::channels], out[2::channels] = row[2::channels], row[0::channels]
    return bytes(out)


def worst(a, b):
    if a == b:
        return 0
    return max(abs(x - y) for x, y in zip(a, b))


def run_cli(*args):
    return subprocess.run([CLI, *args], capture_output=True, text=True, timeout=120)


def decode(path, out):
    run = run_cli("decode", path, out)
    return run.returncode, run.stderr


def reference(path, work):
    """djxl's picture of the file, as read_pnm gives it (an animation's first frame)."""
    info = subprocess.run([JXLINFO, path], capture_output=True, text=True).stdout
    args = []
    if re.search(r"^JPEG XL (image|animation), \d+x\d+, lossy,", info, re.M):
        args = ["--color_space=" + ("Gra_D65_Rel_SRG" if "Grayscale" in info else "RGB_D65_SRG_Rel_SRG")]
    for old in glob.glob(os.path.join(work, "ref*.ppm")):
        os.remove(old)
    out = os.path.join(work, "ref.ppm")
    run = subprocess.run([DJXL, path, out, "--quiet", *args], capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError("djxl %s: %s" % (path, run.stderr))
    if not os.path.exists(out):
        frames = sorted(glob.glob(os.path.join(work, "ref-*.ppm")), key=lambda p: int(re.findall(r"-(\d+)\.ppm$", p)[0]))
        out = frames[0]
    return read_pnm(out)


def check_decodes(name, path, expected, work, failures):
    _, w, h, alpha, tolerance, mark = expected
    out = os.path.join(work, "out.bmp")
    status, err = decode(path, out)
    if status != 0 or err:
        failures.append("%s: exit %d, %r" % (name, status, err))
        return
    bw, bh, n, rows = read_bmp(out)
    os.remove(out)
    if (bw, bh, n) != (w, h, 4 if alpha else 3):
        failures.append("%s: %dx%d at %d bits, wanted %dx%d at %d" % (name, bw, bh, 8 * n, w, h, 32 if alpha else 24))
        return
    rw, rh, channels, ref = reference(path, work)
    if (rw, rh) != (w, h) or (channels in (2, 4)) != alpha:
        failures.append("%s: djxl gives %dx%d with %d channels" % (name, rw, rh, channels))
        return
    diff = max(worst(row, as_bgra(channels, r)) for row, r in zip(rows, ref))
    if diff > tolerance:
        failures.append("%s: a sample %d levels from djxl's (allowed %d)" % (name, diff, tolerance))
    if mark:
        x, y = mark
        b, g, r = rows[y][n * x:n * x + 3]
        if b < 220 or g >= 80 or r >= 80:
            failures.append("%s: the corner mark is not at %d,%d (%d,%d,%d)" % (name, x, y, b, g, r))
    print("%s: %dx%d, %s, at most %d levels from djxl" % (name, w, h, "alpha" if alpha else "opaque", diff))


def check_same_as(name, path, expected, work, failures):
    _, other, tolerance, min_alpha = expected
    pictures = []
    for p in (path, os.path.join(FOLDER, other)):
        out = os.path.join(work, "out.bmp")
        status, err = decode(p, out)
        if status != 0 or err:
            failures.append("%s: exit %d, %r" % (p, status, err))
            return
        pictures.append(read_bmp(out))
        os.remove(out)
    (w, h, n, a), (ow, oh, on, b) = pictures
    if (w, h, n) != (ow, oh, on) or n != 4:
        failures.append("%s: %dx%d at %d bytes, %s %dx%d at %d" % (name, w, h, n, other, ow, oh, on))
        return
    colour = alpha = 0
    for ra, rb in zip(a, b):
        for i in range(0, len(ra), 4):
            alpha = max(alpha, abs(ra[i + 3] - rb[i + 3]))
            if ra[i + 3] >= min_alpha:
                colour = max(colour, *(abs(ra[i + c] - rb[i + c]) for c in range(3)))
    if colour > tolerance or alpha > tolerance:
        failures.append("%s: colour %d, alpha %d levels from %s (allowed %d)" % (name, colour, alpha, other, tolerance))
    print("%s: as %s, colour within %d, alpha within %d" % (name, other, colour, alpha))


def check_refused(name, path, reason, work, failures, alternatives=None):
    out = os.path.join(work, "out.bmp")
    status, err = decode(path, out)
    wanted = [reason] if reason == SIZE_REFUSED else []
    wanted += ["Cannot load the JPEG XL picture %s: %s" % (os.path.abspath(path), r) for r in (alternatives or [reason])]
    if status != 1 or err.rstrip("\n") not in wanted or err.count("\n") != 1 or os.path.exists(out):
        failures.append("%s: exit %d, %r, output %s" % (name, status, err, "left" if os.path.exists(out) else "none"))
        if os.path.exists(out):
            os.remove(out)
        return
    print("%s: refused: %s" % (name, err.strip()))


def check_cuts(name, path, work, failures):
    """Every cut is refused as cut short, or gives the whole first frame (an animation cut
    after it); a cut too short to be recognised as JPEG XL is refused by the kind test."""
    whole = open(path, "rb").read()
    full = os.path.join(work, "full.bmp")
    decode(path, full)
    cut_path = os.path.join(work, "cut.jxl")
    out = os.path.join(work, "out.bmp")
    lengths = sorted(set([c for c in CUTS if c < len(whole)] + [len(whole) // 2, len(whole) - 1]))
    for length in lengths:
        open(cut_path, "wb").write(whole[:length])
        status, err = decode(cut_path, out)
        made = os.path.exists(out)
        if status == 0 and not err and made and open(out, "rb").read() == open(full, "rb").read():
            os.remove(out)
            continue
        recognised = whole[:2] == b"\xff\x0a" or length >= 12
        cut_short = ["Cannot load the JPEG XL picture %s: %s" % (cut_path, r) for r in (HEADER_CUT, DATA_CUT)]
        if status == 1 and err.count("\n") == 1 and not made and (not recognised or err.rstrip("\n") in cut_short):
            continue
        failures.append("%s cut to %d bytes: exit %d, %r" % (name, length, status, err))
        if made:
            os.remove(out)
    print("%s: cut short at %d points" % (name, len(lengths)))


def check_large(work, failures):
    """Files larger than the piece the module reads at a time (1 MiB): noise, losslessly
    coded, in groups of 256 x 256 and in one group of the whole picture (a section larger
    than a piece), each decoded exactly and cut short within a later piece."""
    if not CJXL:
        print("large files: cjxl is not installed, skipped")
        return
    import random
    rng = random.Random(7)
    ppm = os.path.join(work, "noise.ppm")
    open(ppm, "wb").write(b"P6\n1024 1024\n255\n" + bytes(rng.getrandbits(8) for _ in range(1024 * 1024 * 3)))
    for name, args in (("noise-groups.jxl", []), ("noise-one-group.jxl", ["-g", "3", "--container=1"])):
        path = os.path.join(work, name)
        run = subprocess.run([CJXL, ppm, path, "-d", "0", "-e", "1", "--quiet", *args], capture_output=True, text=True)
        if run.returncode != 0 or os.path.getsize(path) < 2 << 20:
            failures.append("cjxl %s: exit %d, %r" % (name, run.returncode, run.stderr))
            continue
        check_decodes(name, path, decodes(1024, 1024, False, 0), work, failures)
        check_cuts(name, path, work, failures)


def check_icons(work, failures):
    """A batch of JPEG XL pictures to classic and multi-size icons: every icon written,
    nothing printed."""
    names = ["rgb8-lossy.jxl", "rgba8-lossless.jxl", "grey8-lossless.jxl", "orientation-6-lossless.jxl",
             "animation-3-frames.jxl"]
    for options in (["--size", "32x32"], ["--sizes", "16,32,48"]):
        copies = []
        for n in names:
            copy = os.path.join(work, os.path.basename(n))
            shutil.copyfile(os.path.join(FOLDER, n), copy)
            copies.append(copy)
        run = run_cli("convert", *options, *copies)
        icons = [os.path.splitext(c)[0] + ".ico" for c in copies]
        written = all(os.path.exists(i) and os.path.getsize(i) > 0 for i in icons)
        if run.returncode != 0 or run.stdout or run.stderr or not written:
            failures.append("convert %s: exit %d, %r" % (" ".join(options), run.returncode, run.stderr))
        for f in copies + icons:
            if os.path.exists(f):
                os.remove(f)
    print("icons: %d pictures, classic and multi-size" % len(names))


def check_lean(work, failures):
    """A process that reads no JPEG XL picture maps none of libjxl; the first one loads it."""
    def mapped(*args):
        run = subprocess.run([CLI, *args], capture_output=True, text=True, env=dict(os.environ, LD_DEBUG="files"))
        return run.stderr
    bmp = os.path.join(work, "plain.bmp")
    with_jxl = mapped("decode", os.path.join(FOLDER, "rgb8-lossless.jxl"), bmp)
    without = mapped("decode", bmp, os.path.join(work, "again.bmp")) + mapped("convert", bmp)
    if "libjxl" in without or "libmorvane-jxl" in without or "calling init" not in without:
        failures.append("a BMP decoded and converted maps libjxl, or the loader's log is empty")
    if "libmorvane-jxl" not in with_jxl or "libjxl" not in with_jxl:
        failures.append("a JPEG XL picture decoded without its module and libjxl in the loader's log")
    print("libjxl: mapped only for JPEG XL pictures")


def main():
    if not DJXL or not JXLINFO:
        print("djxl or jxlinfo is not installed")
        return 77
    failures = []
    with tempfile.TemporaryDirectory() as work:
        for name, expected in CASES:
            path = os.path.join(FOLDER, name)
            if expected[0] == "decodes":
                check_decodes(name, path, expected, work, failures)
            elif expected[0] == "same_as":
                check_same_as(name, path, expected, work, failures)
            else:
                check_refused(name, path, expected[1], work, failures)
        for name in CUT_FILES:
            check_cuts(name, os.path.join(FOLDER, name), work, failures)
        check_large(work, failures)
        check_icons(work, failures)
        check_lean(work, failures)
    for f in failures:
        print("FAILED " + f)
    return 1 if failures else 0


sys.exit(main())
