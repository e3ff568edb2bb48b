#!/usr/bin/python3
"""Draws Morvane's artwork into this folder: the program icon at several sizes, the
banner JPEG and the two 32 x 32 tool bar glyphs. Everything is drawn large and scaled
down, so edges are smooth. Run it again after changing a drawing:

    /usr/bin/python3 src/ui/artwork/make_artwork.py
"""

import os

from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))

# The window's blue and its family.
BLUE = (125, 157, 204)
DEEP = (58, 92, 150)
NAVY = (31, 53, 96)
PALE = (226, 234, 246)
WHITE = (255, 255, 255)
SUN = (255, 214, 110)

FONT_FILES = [
    "/usr/share/fonts/opentype/urw-base35/NimbusSans-Bold.otf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
]
FONT_REGULAR = [
    "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
]


def font(files, size):
    for f in files:
        if os.path.exists(f):
            return ImageFont.truetype(f, size)
    return ImageFont.load_default()


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def vertical_gradient(size, top, bottom):
    w, h = size
    img = Image.new("RGB", size)
    d = ImageDraw.Draw(img)
    for y in range(h):
        d.line([(0, y), (w, y)], fill=mix(top, bottom, y / max(h - 1, 1)))
    return img


def picture_tile(d, box, radius, outline_width, frame=WHITE, sky=PALE, hill=DEEP, hill2=BLUE):
    """A small framed picture: sky, sun and two hills."""
    x0, y0, x1, y1 = box
    d.rounded_rectangle(box, radius=radius, fill=frame, outline=NAVY, width=outline_width)
    inset = outline_width * 2.2
    ix0, iy0, ix1, iy1 = x0 + inset, y0 + inset, x1 - inset, y1 - inset
    d.rectangle((ix0, iy0, ix1, iy1), fill=sky)
    w, h = ix1 - ix0, iy1 - iy0
    r = w * 0.12
    cx, cy = ix0 + w * 0.72, iy0 + h * 0.3
    d.ellipse((cx - r, cy - r, cx + r, cy + r), fill=SUN)
    d.polygon([(ix0, iy1), (ix0 + w * 0.38, iy0 + h * 0.38), (ix0 + w * 0.72, iy1)], fill=hill)
    d.polygon([(ix0 + w * 0.42, iy1), (ix0 + w * 0.68, iy0 + h * 0.58), (ix1, iy1 - h * 0.1),
               (ix1, iy1)], fill=hill2)


def program_icon(size):
    s = 1024
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    tile = vertical_gradient((s, s), mix(BLUE, WHITE, 0.15), DEEP).convert("RGBA")
    mask = Image.new("L", (s, s), 0)
    ImageDraw.Draw(mask).rounded_rectangle((40, 40, s - 40, s - 40), radius=200, fill=255)
    img.paste(tile, (0, 0), mask)
    d = ImageDraw.Draw(img)
    d.rounded_rectangle((40, 40, s - 40, s - 40), radius=200, outline=NAVY, width=28)
    # A picture, and in front of it the small square icon made of it.
    picture_tile(d, (170, 200, 760, 680), 40, 26)
    picture_tile(d, (560, 540, 860, 840), 46, 26, frame=WHITE)
    return img.resize((size, size), Image.LANCZOS)


def glyph(draw_fn):
    """A 32 x 32 glyph drawn on the tool bar's blue (its bottom-left pixel stays that blue,
    which the image list takes as the transparent colour)."""
    s = 256
    img = Image.new("RGB", (s, s), BLUE)
    draw_fn(ImageDraw.Draw(img), s)
    small = img.resize((32, 32), Image.LANCZOS)
    small.putpixel((0, 31), BLUE)
    # Pixels that came out within a hair of the background are the background.
    px = small.load()
    for y in range(32):
        for x in range(32):
            if all(abs(px[x, y][i] - BLUE[i]) <= 3 for i in range(3)):
                px[x, y] = BLUE
    return small


def draw_open_file(d, s):
    u = s / 32
    # Folder back with its tab.
    d.rounded_rectangle((3 * u, 7 * u, 13 * u, 12 * u), radius=1.5 * u, fill=PALE, outline=NAVY,
                        width=round(1.4 * u))
    d.rounded_rectangle((3 * u, 9.5 * u, 27 * u, 27 * u), radius=2 * u, fill=PALE, outline=NAVY,
                        width=round(1.4 * u))
    # A sheet standing in the folder.
    d.rectangle((8 * u, 5 * u, 24 * u, 20 * u), fill=WHITE, outline=NAVY, width=round(1.2 * u))
    for y in (9, 12, 15):
        d.line((11 * u, y * u, 21 * u, y * u), fill=BLUE, width=round(1.2 * u))
    # The open front flap.
    d.polygon([(3 * u, 27 * u), (7.5 * u, 14.5 * u), (30 * u, 14.5 * u), (26.5 * u, 27 * u)],
              fill=WHITE, outline=NAVY)
    d.line([(3 * u, 27 * u), (7.5 * u, 14.5 * u), (30 * u, 14.5 * u), (26.5 * u, 27 * u),
            (3 * u, 27 * u)], fill=NAVY, width=round(1.4 * u), joint="curve")


def draw_create_icon(d, s):
    u = s / 32
    # The picture, with the icon made of it in front.
    picture_tile(d, (2.5 * u, 4 * u, 21 * u, 19 * u), 1.5 * u, round(1.3 * u))
    picture_tile(d, (14 * u, 14 * u, 28 * u, 28 * u), 2 * u, round(1.3 * u))
    # A spark: the icon is being made.
    cx, cy, r = 26 * u, 6.5 * u, 4.5 * u
    d.polygon([(cx, cy - r), (cx + r * 0.28, cy - r * 0.28), (cx + r, cy), (cx + r * 0.28, cy + r * 0.28),
               (cx, cy + r), (cx - r * 0.28, cy + r * 0.28), (cx - r, cy), (cx - r * 0.28, cy - r * 0.28)],
              fill=WHITE, outline=NAVY)


def banner():
    w, h = 472, 87
    k = 3  # drawn three times as large
    img = Image.new("RGB", (w * k, h * k))
    d = ImageDraw.Draw(img)
    for x in range(w * k):
        t = x / (w * k - 1)
        top = mix(BLUE, mix(BLUE, DEEP, 0.55), t)
        d.line([(x, 0), (x, h * k)], fill=top)
    # The left edge is the window's blue itself, so the banner runs on from the tool bar.
    # A row of icon tiles growing to the right: one picture at several sizes.
    x = 300 * k
    base = 44 * k
    for size in (12, 17, 24, 33):
        sz = size * k
        y0 = base - sz
        picture_tile(d, (x, y0, x + sz, base), max(1, size // 8) * k, max(1, round(size / 14 * k)))
        x += sz + 9 * k
    # The name and what it does.
    d.text((18 * k, 6 * k), "Morvane", font=font(FONT_FILES, 28 * k), fill=WHITE)
    d.text((20 * k, 37 * k), "Pictures into icons", font=font(FONT_REGULAR, 10 * k), fill=PALE)
    return img.resize((w, h), Image.LANCZOS)


def main():
    for size in (16, 24, 32, 48, 64, 128, 256):
        program_icon(size).save(os.path.join(HERE, "morvane-%d.png" % size), optimize=True)
    glyph(draw_open_file).save(os.path.join(HERE, "open-file.bmp"))
    glyph(draw_create_icon).save(os.path.join(HERE, "create-icon.bmp"))
    banner().save(os.path.join(HERE, "banner.jpg"), quality=92, subsampling=0, optimize=True)


if __name__ == "__main__":
    main()
