#!/usr/bin/python3
"""Reads icon and cursor files with the icon module's reader (through icon_dump) and with
two independent readers, icotool and Pillow, and compares every bitmap entry pixel by
pixel: the same opacity everywhere, the same colour wherever a pixel is not transparent.

The files: the public icons and cursors of tests/data/ico, and files that icotool writes
from pictures made here, one at each depth it writes (1, 4, 8, 24 and 32 bits, a cursor,
PNG entries). A file our reader refuses must be refused by Pillow as well.

Usage: icon_files.py ICON_DUMP ICO_FOLDER
Exit 77 (skipped) when icotool or Pillow is not installed.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

try:
    from PIL import Image
except ImportError:
    Image = None

DUMP, FOLDER = sys.argv[1], sys.argv[2]
ICOTOOL = shutil.which("icotool")


def ours(path, d):
    """(kind, [(format, width, height, bits, offset, rgba)]), or (None, message)."""
    run = subprocess.run([DUMP, path, d], capture_output=True, text=True)
    if run.returncode == 1:
        return None, run.stdout.strip()
    if run.returncode != 0:
        raise RuntimeError("icon_dump %s: exit %d %s" % (path, run.returncode, run.stderr))
    lines = run.stdout.splitlines()
    kind = lines[0].split()[0]
    entries = []
    for line in lines[1:]:
        k, fmt, w, h, bits, offset = line.split()
        rgba = open(os.path.join(d, "%s.rgba" % k), "rb").read() if fmt == "bmp" else None
        entries.append((fmt, int(w), int(h), int(bits), int(offset), rgba))
    return kind, entries


def pillow(path, entries):
    """Pillow's images by directory index: an icon's entries found by their offset, a
    cursor's one image when it has one."""
    im = Image.open(path)
    if im.format == "ICO":
        by_offset = {e["offset"]: i for i, e in enumerate(im.ico.entry)}
        return {k: im.ico.frame(by_offset[e[4]]) for k, e in enumerate(entries) if e[4] in by_offset}
    im.load()
    # Pillow's cursor reader applies no mask to bitmaps below 32 bits: nothing to compare.
    return {0: im} if len(entries) == 1 and im.mode == "RGBA" else {}


def icotool(path, d):
    """icotool's extractions by directory index (it numbers entries from 1); an entry it
    refuses is left out."""
    out = os.path.join(d, "icotool")
    os.mkdir(out)
    subprocess.run([ICOTOOL, "-x", "-o", out, path], capture_output=True)
    images = {}
    for name in os.listdir(out):
        m = re.search(r"_(\d+)_\d+x\d+x\d+\.png$", name)
        if m:
            images[int(m.group(1)) - 1] = Image.open(os.path.join(out, name))
    return images


def compare(reader, path, k, entry, image):
    _, w, h, _, _, want = entry
    if image.size != (w, h):
        return "%s: %s entry %d is %dx%d, ours %dx%d" % (reader, path, k, *image.size, w, h)
    have = image.convert("RGBA").tobytes()
    for i in range(w * h):
        e, g = want[4 * i:4 * i + 4], have[4 * i:4 * i + 4]
        if e[3] != g[3] or (e[3] != 0 and e != g):
            return "%s: %s entry %d pixel (%d,%d) is %s, ours %s" % (
                reader, os.path.basename(path), k, i % w, i // w, tuple(g), tuple(e))
    return None


def make_files(d):
    """Icons and a cursor written by icotool at each depth."""
    def picture(name, w, h, colour):
        im = Image.new("RGBA", (w, h))
        for y in range(h):
            for x in range(w):
                im.putpixel((x, y), colour(x, y))
        path = os.path.join(d, name)
        im.save(path)
        return path

    two = picture("two.png", 37, 5, lambda x, y: (0, 0, 0, 0) if (x + y) % 4 == 0 else
                  ((255, 255, 255, 255) if x % 3 else (0, 0, 0, 255)))
    few = picture("few.png", 9, 7, lambda x, y: [(255, 0, 0, 255), (0, 160, 0, 255), (0, 0, 255, 255),
                                                  (0, 0, 0, 0), (250, 250, 20, 255)][(x + 2 * y) % 5])
    binary = picture("binary.png", 13, 6, lambda x, y: (0, 0, 0, 0) if (x * y) % 5 == 1 else
                     ((x * 19) % 256, (y * 41) % 256, (x * y * 7) % 256, 255))
    wide = picture("wide.png", 12, 3, lambda x, y: (0, 0, 0, 0) if x == y else (x * 20, 255 - y * 60, 7 * x * y, 255))
    soft = picture("soft.png", 21, 11, lambda x, y: (0, 0, 0, 0) if (x + y) % 6 == 0 else
                   ((x * 11) % 256, (y * 23) % 256, 90, 30 + (x * 7 + y * 13) % 226))
    made = []

    def make(name, args):
        path = os.path.join(d, name)
        subprocess.run([ICOTOOL, "-c", "-o", path] + args, check=True, capture_output=True)
        made.append(path)

    make("bits1.ico", ["-b", "1", two])
    make("bits4.ico", ["-b", "4", few])
    make("bits8.ico", ["-b", "8", few, "-b", "8", two])
    make("bits24.ico", ["-b", "24", few, "-b", "24", binary, "-b", "24", wide])
    make("bits32.ico", ["-b", "32", soft, "-b", "32", binary, "-r", soft])
    make("cursor.cur", ["--cursor", "--hotspot-x=3", "--hotspot-y=2", "-b", "32", soft])
    make("cursor8.cur", ["--cursor", "--hotspot-x=1", "--hotspot-y=1", "-b", "8", few])
    return made


def main():
    missing = [n for n, ok in (("icotool", ICOTOOL), ("Pillow", Image)) if not ok]
    if missing:
        print("skipped: %s not installed" % ", ".join(missing))
        return 77
    failures, compared = [], 0
    with tempfile.TemporaryDirectory() as top:
        files = sorted(os.path.join(root, f) for root, _, names in os.walk(FOLDER) for f in names
                       if f.endswith((".ico", ".cur")))
        files += make_files(top)
        depths = set()
        for n, path in enumerate(files):
            d = os.path.join(top, "f%d" % n)
            os.mkdir(d)
            kind, entries = ours(path, d)
            if kind is None:
                try:
                    Image.open(path).load()
                    failures.append("%s: ours refuses it (%s), Pillow reads it" % (path, entries))
                except Exception:
                    pass
                continue
            if path.endswith(".cur") != (kind == "cursor"):
                failures.append("%s read as %s" % (path, kind))
            others = [("pillow", pillow(path, entries)), ("icotool", icotool(path, d))]
            for k, entry in enumerate(entries):
                if entry[0] != "bmp":
                    continue
                depths.add(entry[3])
                for reader, images in others:
                    # icotool 0.32 reads 24-bit rows without their padding: it is held to
                    # widths whose rows need none.
                    if reader == "icotool" and entry[3] == 24 and entry[1] % 4:
                        continue
                    if k in images:
                        compared += 1
                        problem = compare(reader, path, k, entry, images[k])
                        if problem:
                            failures.append(problem)
        if depths != {1, 4, 8, 24, 32}:
            failures.append("bitmap depths compared: %s" % sorted(depths))
    for f in failures:
        print("FAIL", f)
    print("%d bitmap entries compared with Pillow and icotool" % compared)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
