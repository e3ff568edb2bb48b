#!/usr/bin/python3
"""Decodes the AVIF pictures of tests/data/avif with morvane-cli and with avifdec, libavif's
own tool, and compares them pixel by pixel. avifdec gives the picture as coded: the file's
crop (clap), turn (irot) and mirror (imir), which `decode` applies, are applied to its
output here (crop, then turn, then mirror). Both sides convert with the same libavif, so
the pixels agree exactly; a row may allow a tolerance in levels.

Then the command line's own behaviour: an icon of a turned or mirrored picture, or of a
sequence, is the icon of the picture as shown, in the multi-size and the classic mode
alike; a file cut short ends with exit 1, one line naming it (nothing of the libraries'
own) and no output.

Usage: avif_reference.py MORVANE_CLI DATA_DIR
Exit 77 (skipped) when avifdec is not installed, after the checks that need no avifdec.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

from PIL import Image, ImageChops

CLI, DATA = sys.argv[1], os.path.join(sys.argv[2], "avif")
AVIFDEC = shutil.which("avifdec")
failures = []


def fail(text):
    failures.append(text)
    print("FAIL " + text)


class Decodes:
    """The picture decodes to width x height, with or without alpha, and matches avifdec's
    output after the transforms: crop (x, y, w, h) of the coded picture, turns
    anticlockwise, mirror 0 (top and bottom exchanged) or 1 (left and right)."""

    def __init__(self, width, height, alpha, tolerance=0, crop=None, turns=0, mirror=None, lenient=False):
        self.size, self.alpha, self.tolerance = (width, height), alpha, tolerance
        self.crop, self.turns, self.mirror = crop, turns, mirror
        # avifdec reads the file only with its strict checks off (and no ICC profile to
        # write into its PNG); the module never makes those checks.
        self.lenient = lenient


class Refused:
    """Exit 1 with this message, the last line on stderr, and no output: the module's
    reason in the message naming the file, or the caps' own message."""

    def __init__(self, reason):
        self.reason = reason

    def message(self, path):
        return self.reason if self.reason == CAPS else "Cannot load the AVIF picture %s: %s" % (os.path.abspath(path), self.reason)


CAPS = "Ungültige Bildgröße"
D, R = Decodes, Refused
PICTURES = [
    # Made by make_fixtures.sh.
    ("rgb8-420.avif", D(80, 136, False)),
    ("rgb8-422-limited.avif", D(80, 136, False)),
    ("rgb10-420.avif", D(80, 136, False)),
    ("rgb12-444.avif", D(80, 136, False)),
    ("grey8-400.avif", D(80, 136, False)),
    ("mark-lossless.avif", D(40, 24, False)),
    ("ramp10-lossless.avif", D(32, 32, False)),
    ("ramp12-lossless.avif", D(64, 64, False)),
    ("alpha-lossless.avif", D(40, 24, True)),
    ("alpha-premultiplied.avif", D(40, 24, True)),
    ("alpha-420.avif", D(40, 24, True)),
    ("irot1.avif", D(40, 24, False, turns=1)),
    ("irot2.avif", D(40, 24, False, turns=2)),
    ("irot3.avif", D(40, 24, False, turns=3)),
    ("imir0.avif", D(40, 24, False, mirror=0)),
    ("imir1.avif", D(40, 24, False, mirror=1)),
    ("irot1-imir0.avif", D(40, 24, False, turns=1, mirror=0)),
    ("irot3-alpha.avif", D(40, 24, True, turns=3)),
    ("clap-crop.avif", D(20, 14, False, crop=(8, 4, 20, 14))),
    ("clap-irot1.avif", D(20, 14, False, crop=(6, 8, 14, 20), turns=1)),
    ("clap-odd-width-420.avif", D(40, 24, False, lenient=True)),
    ("sequence-2-frames.avifs", D(40, 24, True)),
    ("grid-2x2.avif", D(128, 128, False)),
    ("av1-data-overwritten.avif", R("the picture data is damaged")),
    ("cut-in-boxes.avif", R("the file is cut short")),
    ("cut-in-av1-data.avif", R("the file is cut short")),
    ("ispe-12000x12000.avif", R(CAPS)),
    ("ispe-20000x20000.avif", R("the picture is too large")),
    # Public files (../SOURCES.md).
    ("link-u/fox.profile0.10bpc.yuv420.avif", D(1204, 800, False)),
    ("link-u/fox.profile2.12bpc.yuv444.monochrome.odd-height.avif", D(1204, 799, False)),
    ("link-u/fox.profile2.8bpc.yuv422.odd-width.avif", D(1203, 800, False)),
    ("link-u/kimono.rotate90.avif", D(722, 1024, False, turns=3)),
    ("link-u/kimono.mirror-vertical.rotate270.avif", D(722, 1024, False, turns=1, mirror=0)),
    ("link-u/star-8bpc.avifs", D(159, 159, False)),
    ("link-u/star-10bpc-with-alpha.avifs", D(159, 159, True)),
    # Two ipma boxes: libavif 0.11 refuses the file.
    ("link-u/plum-blossom-small.profile0.8bpc.yuv420.alpha-full.avif", R("the file's boxes are damaged")),
    ("pillow/hopper.avif", D(128, 128, False)),
    ("pillow/hopper-missing-pixi.avif", D(128, 128, False, lenient=True)),
    ("pillow/icc_profile.avif", D(57, 57, False)),
    ("pillow/rot1mir0.avif", D(640, 427, False, turns=1, mirror=0)),
    ("pillow/rot2mir1.avif", D(640, 427, False, mirror=0)),
    ("xiph/fruits_2layer_thumbsize.avif", D(1296, 864, False)),
]


def read_bmp(path):
    """The picture of an uncompressed 24- or 32-bit Windows bitmap file, as RGB or RGBA."""
    data = open(path, "rb").read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    stride = (width * bits // 8 + 3) & ~3
    mode, raw = ("RGBA", "BGRA") if bits == 32 else ("RGB", "BGR")
    return Image.frombytes(mode, (width, abs(height)), data[offset:], "raw", raw, stride, -1 if height > 0 else 1)


def decode(path, out):
    return subprocess.run([CLI, "decode", path, out], capture_output=True, timeout=60)


def reference(path, work, row):
    """avifdec's 8-bit output with the file's transforms applied."""
    out = os.path.join(work, "ref.png")
    flags = ["--no-strict", "--ignore-icc"] if row.lenient else []
    proc = subprocess.run([AVIFDEC, "-d", "8"] + flags + [path, out], capture_output=True, timeout=60)
    if proc.returncode != 0:
        return None
    im = Image.open(out)
    im = im.convert("RGBA" if row.alpha else "RGB")
    if row.crop:
        x, y, w, h = row.crop
        im = im.crop((x, y, x + w, y + h))
    for _ in range(row.turns):
        im = im.transpose(Image.Transpose.ROTATE_90)  # anticlockwise
    if row.mirror is not None:
        im = im.transpose(Image.Transpose.FLIP_TOP_BOTTOM if row.mirror == 0 else Image.Transpose.FLIP_LEFT_RIGHT)
    return im


def refused_cleanly(name, path, proc, out, message=None):
    """Exit 1, one line on stderr naming the file (or the message given): nothing of the
    libraries' own; no output left."""
    lines = proc.stderr.decode("utf-8", "replace").strip().splitlines()
    said = lines[0] if len(lines) == 1 else ""
    ok = proc.returncode == 1 and not os.path.exists(out) and (said == message if message else path in said)
    if not ok:
        fail("%s: exit %d, output %s, stderr %r: not a clean refusal%s"
             % (name, proc.returncode, "left" if os.path.exists(out) else "none", lines,
                " with %r" % message if message else ""))
    return ok


def compare_with_avifdec(work):
    for name, row in PICTURES:
        path = os.path.join(DATA, name)
        out = os.path.join(work, "out.bmp")
        if os.path.exists(out):
            os.remove(out)
        proc = decode(path, out)
        if isinstance(row, Refused):
            if refused_cleanly(name, path, proc, out, row.message(path)):
                print("ok %s: %s" % (name, row.message(path)))
            continue
        if proc.returncode != 0:
            fail("%s: exit %d: %s" % (name, proc.returncode, proc.stderr.decode("utf-8", "replace").strip()))
            continue
        got = read_bmp(out)
        if got.size != row.size or (got.mode == "RGBA") != row.alpha:
            fail("%s: %dx%d %s, expected %dx%d %s" % (name, got.size[0], got.size[1], got.mode,
                                                       row.size[0], row.size[1], "RGBA" if row.alpha else "RGB"))
            continue
        ref = reference(path, work, row)
        if ref is None:
            fail("%s: avifdec does not decode it" % name)
            continue
        if ref.size != got.size:
            fail("%s: avifdec's picture, transformed, is %dx%d" % (name, ref.size[0], ref.size[1]))
            continue
        worst = max(high for _, high in ImageChops.difference(got, ref).getextrema())
        if worst > row.tolerance:
            fail("%s: differs from avifdec by up to %d levels (allowed %d)" % (name, worst, row.tolerance))
        else:
            print("ok %s: %dx%d, %d levels from avifdec" % (name, got.size[0], got.size[1], worst))


def icon(args, picture, work):
    """The icon `convert ARGS` writes for a copy of the picture."""
    copy = os.path.join(work, "picture.avif")
    shutil.copyfile(picture, copy)
    target = os.path.join(work, "picture.ico")
    if os.path.exists(target):
        os.remove(target)
    proc = subprocess.run([CLI, "convert", "-j", "1"] + args + [copy], capture_output=True, timeout=60)
    if proc.returncode != 0:
        return "exit %d: %s" % (proc.returncode, proc.stderr.decode("utf-8", "replace").strip())
    return open(target, "rb").read()


def icons_show_the_picture_as_shown(work):
    """Each fixture below shows src-mark.png itself (the same colours losslessly): its icons
    are those of the plain picture."""
    plain = os.path.join(DATA, "mark-lossless.avif")
    for args in (["--sizes", "windows"], ["--size", "32x32"]):
        want = icon(args, plain, work)
        for name in ("irot1.avif", "irot2.avif", "irot3.avif", "imir0.avif", "imir1.avif", "irot1-imir0.avif",
                     "sequence-2-frames.avifs"):
            got = icon(args, os.path.join(DATA, name), work)
            if got != want:
                fail("%s: the icon of convert %s differs from that of the picture shown" % (name, " ".join(args)))
            else:
                print("ok %s: convert %s gives the icon of the picture shown" % (name, " ".join(args)))


def cut_files_end_cleanly(work):
    for name in ("rgb8-420.avif", "alpha-420.avif", "sequence-2-frames.avifs", "grid-2x2.avif"):
        data = open(os.path.join(DATA, name), "rb").read()
        for cut in (16, 40, len(data) // 4, len(data) // 2, len(data) - 1):
            path = os.path.join(work, "cut-%d-%s" % (cut, name))
            with open(path, "wb") as f:
                f.write(data[:cut])
            out = os.path.join(work, "out.bmp")
            if os.path.exists(out):
                os.remove(out)
            if refused_cleanly("%s cut at %d" % (name, cut), path, decode(path, out), out):
                print("ok %s cut at %d bytes: refused cleanly" % (name, cut))


def main():
    work = tempfile.mkdtemp(prefix="mv-avif-")
    try:
        icons_show_the_picture_as_shown(work)
        cut_files_end_cleanly(work)
        if AVIFDEC is None:
            print("avifdec not installed: the comparison with it is skipped")
            return 1 if failures else 77
        compare_with_avifdec(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d failures" % len(failures))
        return 1
    return 0


sys.exit(main())
