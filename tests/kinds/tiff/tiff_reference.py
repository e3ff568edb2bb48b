#!/usr/bin/python3
"""TIFF pictures as libtiff's own tool gives them: every fixture of tests/data/tiff/ is
decoded with `morvane-cli decode` and with `tiff2rgba -c none`, and the pixels compared.

  tiff_reference.py CLI DATA_DIR

tiff2rgba gives premultiplied colour for RGB with alpha; it is divided out here
((c * 255 + a / 2) / a), so that colours are compared straight wherever alpha is not 0.
Where the file's own alpha is unassociated, tiff2rgba multiplied it in with rounding, so
dividing it out again can be off by up to 128 / a levels; where the file holds 16-bit
premultiplied samples, tiff2rgba rounds colour and alpha to 8 bits before this division,
and this program divides the 16-bit samples: up to 256 / a levels. That much is allowed
beside the row's tolerance. Grey with alpha tiff2rgba gives as stored (straight), and it is
compared as it is. Alpha itself is compared within the row's tolerance. Exit 77 when tiff2rgba is not installed."""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

# The program's own refusal of a picture beyond the pixel cap, which names no file.
SIZE_REFUSAL = "Ungültige Bildgröße"

# (file, outcome): ("decodes", tolerance, alpha kind: None, "associated", "unassociated",
# "associated16", "straight" (see above)),
# ("refused", words of the reason), ("either", tolerance), ("same-as", other file).
TABLE = [
    ("rgb8.tif", ("decodes", 0, None)),
    ("rgb8-lzw.tif", ("decodes", 0, None)),
    ("rgb8-lzw-predictor2.tif", ("decodes", 0, None)),
    ("rgb8-deflate-predictor2.tif", ("decodes", 0, None)),
    ("rgb8-old-deflate.tif", ("decodes", 0, None)),
    ("rgb8-deflate-5-rows-a-strip.tif", ("decodes", 0, None)),
    ("rgb8-packbits.tif", ("decodes", 0, None)),
    ("rgb8-lzw-tiles.tif", ("decodes", 0, None)),
    ("rgb8-deflate-separate.tif", ("decodes", 0, None)),
    ("rgb8-bigtiff.tif", ("decodes", 0, None)),
    ("rgb8-jpeg-ycbcr.tif", ("decodes", 2, None)),
    ("rgb8-jpeg-ycbcr-tiles.tif", ("decodes", 2, None)),
    ("rgb8-jpeg-rgb.tif", ("decodes", 2, None)),
    ("rgb8-600x600-jpeg-ycbcr.tif", ("decodes", 2, None)),
    ("rgba8-600x600-deflate.tif", ("decodes", 0, "unassociated")),
    ("two-pages.tif", ("same-as", "rgb8.tif")),
    ("rgb8-orientation-3.tif", ("same-as", "rgb8.tif")),
    ("rgb8-orientation-6.tif", ("same-as", "rgb8.tif")),
    ("rgb16.tif", ("decodes", 1, None)),
    ("rgb16-big-endian.tif", ("same-as", "rgb16.tif")),
    ("rgb16-rounding.tif", ("decodes", 1, None)),
    ("rgba8-unassociated-deflate.tif", ("decodes", 0, "unassociated")),
    ("rgba8-deflate-separate.tif", ("decodes", 0, "unassociated")),
    ("rgba8-lzw-separate-tiles.tif", ("decodes", 0, "unassociated")),
    ("rgba8-associated.tif", ("decodes", 0, "associated")),
    ("rgba8-associated-values.tif", ("decodes", 0, "associated")),
    ("rgba16-unassociated-lzw.tif", ("decodes", 1, "unassociated")),
    ("rgba16-associated-deflate.tif", ("decodes", 1, "associated16")),
    ("rgba16-associated-deflate-separate.tif", ("decodes", 1, "associated16")),
    ("grey8-lzw.tif", ("decodes", 0, None)),
    ("grey8-min-is-white.tif", ("decodes", 0, None)),
    ("grey16.tif", ("decodes", 1, None)),
    ("grey4.tif", ("decodes", 0, None)),
    ("grey2.tif", ("decodes", 0, None)),
    ("grey1.tif", ("decodes", 0, None)),
    ("grey1-min-is-white-packbits.tif", ("decodes", 0, None)),
    ("grey8-alpha.tif", ("decodes", 0, "straight")),
    ("palette8.tif", ("decodes", 0, None)),
    ("palette4.tif", ("decodes", 0, None)),
    ("refuse-ccitt-g4.tif", ("refused", "compression CCITT G4 is not supported")),
    ("refuse-zstd.tif", ("refused", "compression ZSTD is not supported")),
    ("refuse-cmyk.tif", ("refused", "photometric CMYK is not supported")),
    ("refuse-float.tif", ("refused", "floating-point samples are not supported")),
    ("refuse-lzw-predictor3.tif", ("refused", "compression LZW with predictor 3 is not supported")),
    ("header-20000x20000.tif", ("refused", SIZE_REFUSAL)),
    # The public files: what tests/data/SOURCES.md says each must give.
    ("pillow/hopper.tif", ("decodes", 0, None)),
    ("pillow/hopper_lzw.tif", ("decodes", 0, None)),
    ("pillow/hopper_jpg.tif", ("decodes", 2, None)),
    ("pillow/16bit.cropped.tif", ("decodes", 1, None)),
    ("pillow/16bit.MM.deflate.tif", ("decodes", 1, None)),
    ("pillow/12bit.cropped.tif", ("refused", "12-bit samples are not supported")),
    ("pillow/hopper_gray_4bpp.tif", ("either", 0)),
    ("pillow/hopper2.tif", ("either", 0)),
    ("pillow/hopper_g4.tif", ("either", 0)),
    ("pillow/copyleft.tiff", ("decodes", 0, None)),
    ("pillow/multipage.tiff", ("decodes", 0, None)),
    ("pillow/tiff_strip_cmyk_jpeg.tif", ("either", 2)),
    ("pillow/tiff_strip_ycbcr_jpeg_2x2_sampling.tif", ("decodes", 2, None)),
    ("pillow/tiff_tiled_ycbcr_jpeg_1x1_sampling.tif", ("decodes", 2, None)),
    ("pillow/tiff_16bit_RGBa.tiff", ("decodes", 1, "associated16")),
    ("pillow/tiff_strip_planar_lzw.tiff", ("decodes", 0, None)),
    ("pillow/tiff_tiled_planar_16bit_RGBa.tiff", ("decodes", 1, "associated16")),
    ("pillow/hopper_webp.tif", ("either", 0)),
    ("pillow/pil136.tiff", ("decodes", 0, "associated")),
    ("pillow/pil168.tif", ("decodes", 2, None)),
    ("pillow/10ct_32bit_128.tiff", ("refused", "")),
    ("pillow/8bit.s.tif", ("either", 0)),
    ("pillow/separate_planar_extra_samples.tiff", ("either", 0)),
    ("pillow/crash-0da013a13571cc8eb457a39fee8db18f8a3c7127.tif", ("either", 0)),
    ("pillow/crash-86214e58da443d2b80820cff9677a38a33dcbbca.tif", ("refused", "")),
    ("pillow/crash-2020-10-test.tif", ("either", 0)),
    ("pillow/oom-225817ca0f8c663be7ab4b9e717b02c661e66834.tif", ("refused", "")),
    ("pillow/seek_too_large.tif", ("refused", "")),
    ("pillow/tiff_wrong_bits_per_sample.tiff", ("decodes", 0, "unassociated")),
]

# Cut short at these points (bytes kept), each must decode or be refused cleanly.
TRUNCATED = ["rgb8-lzw.tif", "rgb8-deflate-predictor2.tif", "rgb8-jpeg-ycbcr.tif", "rgba8-lzw-separate-tiles.tif",
             "rgba16-associated-deflate-separate.tif", "palette8.tif", "rgb16.tif",
             "rgb8-600x600-jpeg-ycbcr.tif", "rgba8-600x600-deflate.tif"]
CUTS = [4, 8, 16, 100, 0.25, 0.5, 0.9, -1]


def read_bmp(path):
    """(width, height, channels, rows of bytes top first) of an uncompressed 24/32-bit BMP."""
    data = open(path, "rb").read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    channels = bits // 8
    assert channels in (3, 4), "%s: %d bits" % (path, bits)
    stride = (width * bits + 31) // 32 * 4
    rows = []
    for y in range(abs(height)):
        line = y if height < 0 else abs(height) - 1 - y
        row = data[offset + line * stride: offset + line * stride + width * channels]
        out = bytearray()
        for x in range(width):
            b, g, r = row[x * channels: x * channels + 3]
            a = row[x * channels + 3] if channels == 4 else 255
            out += bytes((r, g, b, a))
        rows.append(bytes(out))
    return width, abs(height), channels, rows


def read_rgba_tiff(path):
    """(width, height, RGBA bytes) of the uncompressed 8-bit RGBA strips tiff2rgba writes."""
    data = open(path, "rb").read()
    e = "<" if data[:2] == b"II" else ">"
    ifd, = struct.unpack_from(e + "I", data, 4)
    count, = struct.unpack_from(e + "H", data, ifd)
    fields = {}
    for i in range(count):
        tag, kind, n = struct.unpack_from(e + "HHI", data, ifd + 2 + 12 * i)
        size = {3: 2, 4: 4}.get(kind)
        if size is None:
            continue
        at = ifd + 2 + 12 * i + 8
        if size * n > 4:
            at, = struct.unpack_from(e + "I", data, at)
        fields[tag] = list(struct.unpack_from(e + ("H" if kind == 3 else "I") * n, data, at))
    assert fields[259] == [1] and fields[258][0] == 8 and fields[277] == [4], path
    raw = b"".join(data[o:o + c] for o, c in zip(fields[273], fields[279]))
    return fields[256][0], fields[257][0], raw


def reference(path, work, premultiplied):
    """(width, height, RGBA bytes straight) as tiff2rgba gives them, or None if it fails."""
    out = os.path.join(work, "ref.tif")
    if os.path.exists(out):
        os.remove(out)
    proc = subprocess.run(["tiff2rgba", "-c", "none", path, out], capture_output=True, timeout=60)
    if proc.returncode != 0 or not os.path.exists(out):
        return None
    try:
        width, height, raw = read_rgba_tiff(out)
    except (AssertionError, KeyError, struct.error):
        return None
    if len(raw) < 4 * width * height:
        return None
    straight = bytearray(raw[:4 * width * height])
    for i in range(0, len(straight) if premultiplied else 0, 4):
        a = straight[i + 3]
        for c in range(3):
            straight[i + c] = min(255, (straight[i + c] * 255 + a // 2) // a) if a else 0
    return width, height, bytes(straight)


def decode(cli, path, work):
    out = os.path.join(work, "out.bmp")
    if os.path.exists(out):
        os.remove(out)
    proc = subprocess.run([cli, "decode", path, out], capture_output=True, timeout=60,
                          env=dict(os.environ, LC_ALL="C.UTF-8"))
    return proc, out


def compare(name, ours, ref, tolerance, alpha_kind):
    """The first difference beyond what the row allows, or None."""
    width, height, channels, rows = ours
    if (width, height) != ref[:2]:
        return "%dx%d, reference %dx%d" % (width, height, ref[0], ref[1])
    if (channels == 4) != (alpha_kind is not None):
        return "%d channels, alpha expected: %s" % (channels, alpha_kind)
    worst = 0
    for y in range(height):
        for x in range(width):
            o = rows[y][4 * x: 4 * x + 4]
            r = ref[2][4 * (y * width + x): 4 * (y * width + x) + 4]
            a = r[3]
            if abs(o[3] - a) > tolerance:
                return "alpha at %d,%d: %d, reference %d" % (x, y, o[3], a)
            if a == 0:
                continue
            slack = 0 if a == 255 else {"unassociated": math.ceil(128 / a),
                                        "associated16": math.ceil(256 / a)}.get(alpha_kind, 0)
            for c in range(3):
                d = abs(o[c] - r[c])
                if d > tolerance + slack:
                    return "%s at %d,%d: %s, reference %s (alpha %d)" % ("RGB"[c], x, y, tuple(o), tuple(r), a)
                if a == 255:
                    worst = max(worst, d)
    return None


def one_large_strip(cli, work):
    """A picture stored as one strip too large for a strip buffer (decoded a row at a time)
    gives the same bitmap as the picture in strips of 64 rows: 16-bit grey, 3000 x 3000."""
    width = height = 3000
    rows = b"".join(struct.pack("<%dH" % width, *(((x * 20 + y * 7) * 5) % 65536 for x in range(width)))
                    for y in range(height))
    raw = os.path.join(work, "raw.tif")
    tags = [(256, 4, width), (257, 4, height), (258, 3, 16), (259, 3, 1), (262, 3, 1), (273, 4, 8 + 2 + 10 * 12 + 4),
            (277, 3, 1), (278, 4, height), (279, 4, len(rows))]
    with open(raw, "wb") as f:
        f.write(b"II\x2a\0" + struct.pack("<IH", 8, len(tags)))
        for tag, kind, value in tags:
            f.write(struct.pack("<HHI", tag, kind, 1) + struct.pack("<I" if kind == 4 else "<HH", value, *([] if kind == 4 else [0])))
        f.write(b"\0" * 4 + b"\0" * 12 + rows)
    outputs = []
    for rows_a_strip in (height, 64):
        packed = os.path.join(work, "strip-%d.tif" % rows_a_strip)
        subprocess.run(["tiffcp", "-c", "zip:2", "-r", str(rows_a_strip), raw, packed], check=True, capture_output=True)
        proc, out = decode(cli, packed, work)
        if proc.returncode != 0:
            return ["one large strip: %s" % proc.stderr.decode("utf-8", "replace").strip()]
        outputs.append(open(out, "rb").read())
    return [] if outputs[0] == outputs[1] else ["one large strip: not the picture of small strips"]


def main():
    cli, data = sys.argv[1], sys.argv[2]
    if shutil.which("tiff2rgba") is None:
        print("tiff2rgba is not installed")
        return 77
    failures = []
    work = tempfile.mkdtemp(prefix="mv-tiff-")
    try:
        for name, outcome in TABLE:
            path = os.path.join(data, name)
            proc, out = decode(cli, path, work)
            message = proc.stderr.decode("utf-8", "replace").strip()
            kind = outcome[0]
            if proc.returncode not in (0, 1):
                failures.append("%s: exit %d %s" % (name, proc.returncode, message))
                continue
            if proc.returncode == 1:
                if kind in ("decodes", "same-as"):
                    failures.append("%s: refused: %s" % (name, message))
                elif (path not in message and outcome[1] != SIZE_REFUSAL) \
                        or (kind == "refused" and outcome[1] not in message) \
                        or os.path.exists(out) or "\n" in message:
                    failures.append("%s: not a clean refusal: %r" % (name, message))
                continue
            if kind == "refused":
                failures.append("%s: decoded, should be refused" % name)
                continue
            if message:
                failures.append("%s: printed %r" % (name, message))
            ours = read_bmp(out)
            if kind == "same-as":
                proc2, out2 = decode(cli, os.path.join(data, outcome[1]), work)
                if proc2.returncode != 0 or read_bmp(out2) != ours:
                    failures.append("%s: not the same pixels as %s" % (name, outcome[1]))
                continue
            alpha_kind = outcome[2] if kind == "decodes" else ("unassociated" if ours[2] == 4 else None)
            ref = reference(path, work, alpha_kind != "straight")
            if ref is None:
                if kind == "decodes":
                    failures.append("%s: tiff2rgba gives nothing to compare with" % name)
                continue
            problem = compare(name, ours, ref, outcome[1], alpha_kind)
            if problem:
                failures.append("%s: %s" % (name, problem))

        failures += one_large_strip(cli, work)

        for name in TRUNCATED:
            whole = open(os.path.join(data, name), "rb").read()
            for cut in CUTS:
                keep = cut if isinstance(cut, int) and cut > 0 else len(whole) + cut if isinstance(cut, int) \
                    else int(len(whole) * cut)
                path = os.path.join(work, "cut-%d-%s" % (keep, name))
                with open(path, "wb") as f:
                    f.write(whole[:keep])
                proc, out = decode(cli, path, work)
                message = proc.stderr.decode("utf-8", "replace").strip()
                if proc.returncode == 0:
                    if read_bmp(out)[:2] != read_bmp(decode(cli, os.path.join(data, name), work)[1])[:2]:
                        failures.append("%s cut at %d: decoded at another size" % (name, keep))
                elif proc.returncode != 1 or path not in message or os.path.exists(out):
                    failures.append("%s cut at %d: exit %d %r" % (name, keep, proc.returncode, message))
                os.remove(path)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL " + f)
    print("%d files compared, %d failures" % (len(TABLE), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
