#!/usr/bin/python3
"""Converts pictures with known masks and checks, pixel by pixel, what independent icon
readers give back: gdk-pixbuf, Qt's image reader, ImageMagick, Pillow and icotool.

Where an entry's mask bit is 0 (or its alpha is above 0) a reader must give the stored
colour and opacity; where the mask is 1 (alpha 0) it must give a fully transparent pixel.

Usage: icon_readers.py MORVANE_CLI [QT_ICO_DUMP]
Exit 77 (skipped) when a reader is missing, after checking the others.
"""
import io
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

from PIL import Image, ImageDraw

CLI = sys.argv[1]
QT_DUMP = sys.argv[2] if len(sys.argv) > 2 else ""
IM_CONVERT = shutil.which("convert-im6.q16") or shutil.which("convert")
IM_IDENTIFY = shutil.which("identify-im6.q16") or shutil.which("identify")


# --- our own reading of the icon file: the truth the readers are held to ---------------

def parse_icon(path):
    """Entries as (width, height, is_png, rgba bytes with alpha 0 where masked)."""
    data = open(path, "rb").read()
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    assert reserved == 0 and kind in (1, 2), path
    entries = []
    for k in range(count):
        wb, hb, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * k)
        blob = data[offset:offset + size]
        if blob[:4] == b"\x89PNG":
            im = Image.open(io.BytesIO(blob)).convert("RGBA")
            entries.append((im.width, im.height, True, im.tobytes()))
            continue
        _, w, h2, _, bpp = struct.unpack_from("<IiiHH", blob, 0)
        h = h2 // 2
        assert bpp == 32, (path, bpp)
        color_row, mask_row = 4 * w, (w + 31) // 32 * 4
        out = bytearray(4 * w * h)
        for y in range(h):
            src = 40 + (h - 1 - y) * color_row
            msk = 40 + h * color_row + (h - 1 - y) * mask_row
            for x in range(w):
                b, g, r, a = blob[src + 4 * x:src + 4 * x + 4]
                masked = (blob[msk + x // 8] >> (7 - x % 8)) & 1
                out[4 * (y * w + x):4 * (y * w + x) + 4] = bytes((0, 0, 0, 0) if masked else (r, g, b, a))
        entries.append((w, h, False, bytes(out)))
    return entries


def compare(reader, path, expected, got):
    """Pixel by pixel: transparent where expected alpha is 0, else colour and alpha."""
    w, h, _, want = expected
    gw, gh, have = got
    if (gw, gh) != (w, h):
        return "%s: %s gives %dx%d, expected %dx%d" % (reader, path, gw, gh, w, h)
    for i in range(w * h):
        e, g = want[4 * i:4 * i + 4], have[4 * i:4 * i + 4]
        if e[3] == 0:
            ok = g[3] == 0
        elif e[3] == 255:
            ok = g == e
        else:  # partly transparent: a reader that keeps colours premultiplied loses
            # precision in proportion to the transparency
            ok = g[3] == e[3] and all(abs(g[c] - e[c]) <= 2 + 255 // e[3] for c in range(3))
        if not ok:
            return "%s: %s %dx%d pixel (%d,%d) is %s, expected %s" % (
                reader, os.path.basename(path), w, h, i % w, i // w, tuple(g), tuple(e))
    return None


# --- the readers: each answers [(width, height, rgba bytes)] -----------------------------

def read_pillow(path, entries):
    sizes = Image.open(path).info.get("sizes")
    if sizes != {(e[0], e[1]) for e in entries}:
        raise RuntimeError("Pillow lists the sizes %s" % sorted(sizes))
    out = []
    for w, h, _, _ in entries:
        im = Image.open(path)
        im.size = (w, h)
        im.load()
        im = im.convert("RGBA")
        out.append((im.width, im.height, im.tobytes()))
    return out


def read_gdk(path, entries):
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
    pb = GdkPixbuf.Pixbuf.new_from_file(path)  # the reader's own choice of entry
    w, h, stride, n = pb.get_width(), pb.get_height(), pb.get_rowstride(), pb.get_n_channels()
    raw = pb.get_pixels()
    rgba = bytearray()
    for y in range(h):
        row = raw[y * stride:y * stride + n * w]
        for x in range(w):
            px = row[n * x:n * x + n]
            rgba += bytes(px) if n == 4 else bytes(px) + b"\xff"
    return [(w, h, bytes(rgba))]


def read_imagemagick(path, entries):
    sizes = subprocess.run([IM_IDENTIFY, "-format", "%w %h\n", path], check=True,
                           capture_output=True, text=True).stdout.split("\n")
    out = []
    for i, line in enumerate(s for s in sizes if s):
        w, h = map(int, line.split())
        raw = subprocess.run([IM_CONVERT, "ico:%s[%d]" % (path, i), "-depth", "8", "rgba:-"],
                             check=True, capture_output=True).stdout
        out.append((w, h, raw))
    return out


def read_icotool(path, entries):
    # "-l" must list every entry; "-x" extracts them all, named by their size. (Extracting
    # one entry by "-i" assumes data stored in directory order, which PNG-first icons are not.)
    listing = subprocess.run(["icotool", "-l", path], check=True, capture_output=True, text=True).stdout
    listed = sorted((int(f["width"]), int(f["height"])) for f in
                    (dict(x.lstrip("-").split("=") for x in line.split() if "=" in x) for line in listing.splitlines()))
    if listed != sorted((e[0], e[1]) for e in entries):
        raise RuntimeError("icotool -l lists %s" % listed)
    images = {}
    with tempfile.TemporaryDirectory() as d:
        subprocess.run(["icotool", "-x", "-o", d, path], check=True, capture_output=True)
        for name in os.listdir(d):
            im = Image.open(os.path.join(d, name)).convert("RGBA")
            images[(im.width, im.height)] = (im.width, im.height, im.tobytes())
    return [images.get((e[0], e[1]), (0, 0, b"")) for e in entries]


def read_qt(path, entries):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    raw = subprocess.run([QT_DUMP, path], check=True, capture_output=True, env=env).stdout
    out, pos = [], 0
    while pos < len(raw):
        nl = raw.index(b"\n", pos)
        w, h = map(int, raw[pos:nl].split())
        out.append((w, h, raw[nl + 1:nl + 1 + 4 * w * h]))
        pos = nl + 1 + 4 * w * h
    return out


READERS = [
    ("gdk-pixbuf", read_gdk, lambda: __import__("gi") and True),
    ("qt", read_qt, lambda: QT_DUMP and os.access(QT_DUMP, os.X_OK)),
    ("imagemagick", read_imagemagick, lambda: IM_CONVERT and IM_IDENTIFY),
    ("pillow", read_pillow, lambda: True),
    ("icotool", read_icotool, lambda: shutil.which("icotool")),
]


def available(check):
    try:
        return bool(check())
    except Exception:
        return False


# --- fixtures ----------------------------------------------------------------------------

def make_fixtures(d):
    """Pictures with known masks."""
    files = {}
    # A GIF whose background (the bottom-left colour) looks transparent, with shapes and
    # a patch of the background colour inside them.
    gif = Image.new("P", (40, 30), 0)
    gif.putpalette([250, 250, 250, 200, 30, 30, 30, 90, 200, 20, 160, 60] + [0] * 744)
    draw = ImageDraw.Draw(gif)
    draw.ellipse((4, 3, 26, 25), fill=1)
    draw.rectangle((20, 8, 36, 20), fill=2)
    draw.rectangle((10, 12, 14, 15), fill=0)
    draw.line((0, 0, 39, 29), fill=3)
    files["gif"] = os.path.join(d, "shapes.gif")
    gif.save(files["gif"])
    # A photo-like JPEG: smooth gradients with grain.
    photo = Image.new("RGB", (120, 90))
    px = photo.load()
    seed = 1
    for y in range(90):
        for x in range(120):
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            n = (seed >> 16) % 24
            px[x, y] = (int(80 + 120 * math.sin(x / 19.0)) + n, (2 * y + x) % 256, 255 - (x + y) % 256)
    files["jpeg"] = os.path.join(d, "photo.jpg")
    photo.save(files["jpeg"], quality=90)
    # A picture that is not square, as a Windows bitmap.
    wide = Image.new("RGB", (50, 20), (0, 128, 255))
    ImageDraw.Draw(wide).rectangle((10, 4, 39, 15), fill=(255, 255, 0))
    ImageDraw.Draw(wide).rectangle((18, 8, 24, 11), fill=(0, 128, 255))
    files["bmp"] = os.path.join(d, "wide.bmp")
    wide.save(files["bmp"])
    # A disc with a soft edge on a transparent field.
    disc = Image.new("RGBA", (300, 300), (0, 0, 0, 0))
    dp = disc.load()
    for y in range(300):
        for x in range(300):
            r = math.hypot(x + 0.5 - 150, y + 0.5 - 150)
            a = min(max((120 - r) / 30.0, 0.0), 1.0)
            if a > 0:
                dp[x, y] = (220, 120, 40, round(255 * a))
    files["disc"] = os.path.join(d, "disc.png")
    disc.save(files["disc"])
    # A GIF with a transparent index (index 2).
    tgif = gif.copy()
    files["tgif"] = os.path.join(d, "clear.gif")
    tgif.save(files["tgif"], transparency=2)
    return files


def convert(files, *args):
    subprocess.run([CLI, "convert", *args, *files], check=True, capture_output=True)
    return [os.path.splitext(f)[0] + ".ico" for f in files]


def main():
    failures, missing, checked = [], [], 0
    readers = []
    for name, read, check in READERS:
        if available(check):
            readers.append((name, read))
        else:
            missing.append(name)

    with tempfile.TemporaryDirectory() as d:
        files = make_fixtures(d)
        runs = []
        # Classic single-image icons of the pictures with a known mask, at several sizes.
        for size in ("16x16", "32x32", "48x48", "64x32", "256x256"):
            for ico in convert([files["gif"], files["jpeg"], files["bmp"]], "--size", size):
                kept = ico.replace(".ico", "-%s.ico" % size)
                os.rename(ico, kept)
                runs.append(kept)
        # Multi-size icons: soft alpha, a transparent index, pad.
        for ico in convert([files["disc"], files["tgif"]], "--sizes", "windows"):
            kept = ico.replace(".ico", "-windows.ico")
            os.rename(ico, kept)
            runs.append(kept)
        kept = convert([files["bmp"]], "--sizes", "favicon", "--fit", "pad")[0].replace(".ico", "-pad.ico")
        os.rename(os.path.splitext(files["bmp"])[0] + ".ico", kept)
        runs.append(kept)

        # A cursor with a 256 entry: every entry a bitmap, which is what readers outside
        # Windows read in cursors.
        cursor = os.path.join(d, "disc-cursor.cur")
        subprocess.run([CLI, "convert", "-o", cursor, "--hotspot", "150,150", "--sizes", "32,256", files["disc"]],
                       check=True, capture_output=True)
        runs.append(cursor)

        for ico in runs:
            entries = parse_icon(ico)
            is_cursor = ico.endswith(".cur")
            masked = sum(e[3][3::4].count(0) for e in entries)
            if "photo" not in ico and masked == 0:
                failures.append("%s: nothing transparent" % ico)
            for name, read in readers:
                if is_cursor and name == "pillow":
                    continue  # Pillow 9.4 reads one entry of a cursor, without its alpha
                try:
                    got = read(ico, entries)
                except Exception as exc:  # a reader that refuses the file is a failure
                    failures.append("%s: %s: %s" % (name, os.path.basename(ico), exc))
                    continue
                if name != "gdk-pixbuf" and len(got) != len(entries):
                    failures.append("%s: %s has %d entries, reader gives %d" % (name, ico, len(entries), len(got)))
                    continue
                for image in got:
                    # gdk-pixbuf shows one entry of its choosing; the others give every entry in order.
                    if name == "gdk-pixbuf":
                        match = [e for e in entries if (e[0], e[1]) == image[:2] and not e[2]]
                        if not match:
                            failures.append("gdk-pixbuf: %s shows %dx%d, no such bitmap entry" % (ico, *image[:2]))
                            continue
                        expected = match[0]
                        # Of a cursor it shows the largest entry, where that is one it reads.
                        if is_cursor and image[:2] != max((e[0], e[1]) for e in entries):
                            failures.append("gdk-pixbuf: %s shows %dx%d, not its largest entry" % (ico, *image[:2]))
                    else:
                        expected = entries[got.index(image)]
                    problem = compare(name, ico, expected, image)
                    checked += 1
                    if problem:
                        failures.append(problem)

    for f in failures:
        print("FAIL", f)
    print("%d images compared with %s" % (checked, ", ".join(n for n, _ in readers)))
    if failures:
        return 1
    if missing:
        print("skipped readers that are not installed: " + ", ".join(missing))
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main())
