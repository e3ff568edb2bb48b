#!/usr/bin/python3
"""Helpers of make_fixtures.sh: the source pictures (PNG) that heif-enc codes, and the
edits of its output that it cannot make itself (a transform property, another stored
size, another grid canvas).

  fixtures.py sources DIR                    writes the source pictures into DIR
  fixtures.py transform IN OUT PROP...       adds properties to every picture of a file
                                             of one coded picture (and its alpha), in
                                             order: irot=N (N x 90 degrees anticlockwise),
                                             imir=A (0: about the vertical axis, 1: the
                                             horizontal one), clap=W,H (centred crop)
  fixtures.py ispe IN OUT W H                every stored size of the primary picture
  fixtures.py grid IN OUT W H                the canvas of the primary grid picture
  fixtures.py sps IN OUT W H                 the coded size in the first picture's HEVC
                                             sequence parameters (its hvcC box)
"""
import struct
import sys
import zlib


def png(path, width, height, pixels, channels, depth):
    """pixels: rows of samples, channels per pixel, 8 or 16 bits each."""
    colour = {1: 0, 3: 2, 4: 6}[channels]
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for v in row:
            raw += struct.pack(">H", v) if depth == 16 else bytes([v])

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
        f.write(chunk(b"IEND", b""))


def picture(x, y, w, h):
    """A colour picture that shows which way it is turned: smooth gradients, a green
    block in the top-left corner and a white bar along the top."""
    if x < w // 3 and y < h // 3:
        return (30, 200, 60)
    if y < 3:
        return (250, 250, 250)
    return (40 + 180 * x // (w - 1), 60 + 120 * y // (h - 1), 200 - 150 * x // (w - 1))


def sources(folder):
    w, h = 96, 64
    png(folder + "/opaque.png", w, h, [[c for x in range(w) for c in picture(x, y, w, h)] for y in range(h)], 3, 8)
    # Alpha from opaque at the top to fully transparent at the bottom, every level used.
    alpha = lambda y: 255 - 255 * y // (h - 1)
    png(folder + "/alpha.png", w, h,
        [[c for x in range(w) for c in picture(x, y, w, h) + (alpha(y),)] for y in range(h)], 4, 8)
    # The same, its colour multiplied by its alpha as a premultiplied picture stores it.
    png(folder + "/premultiplied.png", w, h,
        [[c for x in range(w) for c in tuple((v * alpha(y) + 127) // 255 for v in picture(x, y, w, h)) + (alpha(y),)]
         for y in range(h)], 4, 8)
    # 16-bit samples whose low bits matter: heif-enc keeps 10 or 12 of them.
    deep = lambda x, y: (257 * (40 + 180 * x // (w - 1)) + 97 * (y % 3), 60 * 257 + 700 * y, 65535 - 600 * x)
    png(folder + "/deep.png", w, h, [[c for x in range(w) for c in deep(x, y)] for y in range(h)], 3, 16)
    png(folder + "/deep-alpha.png", w, h,
        [[c for x in range(w) for c in deep(x, y) + (65535 - 1000 * y,)] for y in range(h)], 4, 16)
    # A small picture: heif-enc codes it as one 64 x 64 tile of a grid.
    png(folder + "/small.png", 20, 12, [[c for x in range(20) for c in picture(x, y, 20, 12)] for y in range(12)], 3, 8)


def boxes(data, start, end):
    """[(type, start, header, size)] of the boxes between start and end."""
    out, p = [], start
    while p + 8 <= end:
        size, kind = struct.unpack(">I4s", data[p:p + 8])
        header = 8
        if size == 1:
            size, header = struct.unpack(">Q", data[p + 8:p + 16])[0], 16
        elif size == 0:
            size = end - p
        out.append((kind.decode("latin-1"), p, header, size))
        p += size
    return out


def box(kind, body):
    return struct.pack(">I4s", 8 + len(body), kind.encode("latin-1")) + body


class File:
    """An HEIF file as heif-enc writes it: ftyp, meta, mdat; the meta's boxes kept as
    bytes so that they can be changed and the file written again."""

    def __init__(self, path):
        self.data = open(path, "rb").read()
        top = boxes(self.data, 0, len(self.data))
        meta = [b for b in top if b[0] == "meta"][0]
        self.before = self.data[:meta[1]]
        self.after = self.data[meta[1] + meta[3]:]
        self.meta_size = meta[3]
        self.children = [(k, self.data[s + h:s + z]) for k, s, h, z in boxes(self.data, meta[1] + 12, meta[1] + meta[3])]

    def body(self, kind):
        return [b for k, b in self.children if k == kind][0]

    def set(self, kind, body):
        self.children = [(k, body if k == kind else b) for k, b in self.children]

    def primary(self):
        pitm = self.body("pitm")
        return struct.unpack(">H", pitm[4:6])[0] if pitm[0] == 0 else struct.unpack(">I", pitm[4:8])[0]

    def properties(self):
        iprp = self.body("iprp")
        parts = {k: iprp[s:s + z] for k, s, h, z in boxes(iprp, 0, len(iprp))}
        ipco = parts["ipco"]
        return [ipco[s:s + z] for k, s, h, z in boxes(ipco, 8, len(ipco))], parts["ipma"]

    def associations(self, ipma):
        version, flags = ipma[8], int.from_bytes(ipma[9:12], "big")
        count = struct.unpack(">I", ipma[12:16])[0]
        p, entries = 16, []
        for _ in range(count):
            if version < 1:
                item = struct.unpack(">H", ipma[p:p + 2])[0]
                p += 2
            else:
                item = struct.unpack(">I", ipma[p:p + 4])[0]
                p += 4
            n = ipma[p]
            p += 1
            values = []
            for _ in range(n):
                if flags & 1:
                    values.append(struct.unpack(">H", ipma[p:p + 2])[0])
                    p += 2
                else:
                    values.append(ipma[p])
                    p += 1
            entries.append((item, values))
        return version, flags, entries

    def write_properties(self, props, version, flags, entries):
        ipco = box("ipco", b"".join(props))
        body = bytes([version]) + flags.to_bytes(3, "big") + struct.pack(">I", len(entries))
        for item, values in entries:
            body += struct.pack(">H" if version < 1 else ">I", item) + bytes([len(values)])
            for v in values:
                body += struct.pack(">H", v) if flags & 1 else bytes([v])
        self.set("iprp", ipco + box("ipma", body))

    def write(self, path):
        meta = lambda: box("meta", b"\0\0\0\0" + b"".join(box(k, b) for k, b in self.children))
        delta = len(meta()) - self.meta_size
        self.shift_iloc(delta)
        with open(path, "wb") as f:
            f.write(self.before + meta() + self.after)

    def shift_iloc(self, delta):
        """Moves the file offsets of the items stored in the file (not in idat) by delta."""
        iloc = bytearray(self.body("iloc"))
        version = iloc[0]
        offset_size, length_size = iloc[4] >> 4, iloc[4] & 15
        base_size, index_size = iloc[5] >> 4, (iloc[5] & 15) if version >= 1 else 0
        p = 6
        count_size = 4 if version == 2 else 2
        count = int.from_bytes(iloc[p:p + count_size], "big")
        p += count_size

        def shift(at, size):
            if size:
                iloc[at:at + size] = (int.from_bytes(iloc[at:at + size], "big") + delta).to_bytes(size, "big")

        for _ in range(count):
            p += count_size  # item ID
            method = 0
            if version >= 1:
                method = int.from_bytes(iloc[p:p + 2], "big") & 15
                p += 2
            p += 2  # data reference index
            base_at = p
            p += base_size
            extents = int.from_bytes(iloc[p:p + 2], "big")
            p += 2
            if method == 0 and base_size:
                shift(base_at, base_size)
            for _ in range(extents):
                p += index_size
                if method == 0 and not base_size:
                    shift(p, offset_size)
                p += offset_size + length_size
        self.set("iloc", bytes(iloc))


def transform(src, dst, props):
    f = File(src)
    listed, ipma = f.properties()
    version, flags, entries = f.associations(ipma)
    for prop in props:
        name, value = prop.split("=")
        if name == "irot":
            listed.append(box("irot", bytes([int(value) & 3])))
        elif name == "imir":
            listed.append(box("imir", bytes([int(value) & 1])))
        elif name == "clap":
            w, h = (int(v) for v in value.split(","))
            # Centred: both offsets 0 (the crop's centre is the picture's centre).
            listed.append(box("clap", struct.pack(">IIIIiIiI", w, 1, h, 1, 0, 1, 0, 1)))
        else:
            raise SystemExit("unknown property " + prop)
        entries = [(i, v + [0x80 | len(listed)]) for i, v in entries]
    f.write_properties(listed, version, flags, entries)
    f.write(dst)


def stored_size(src, dst, width, height):
    f = File(src)
    listed, ipma = f.properties()
    version, flags, entries = f.associations(ipma)
    mine = [v for i, v in entries if i == f.primary()][0]
    for index in mine:
        index &= 0x7FFF if flags & 1 else 0x7F
        if listed[index - 1][4:8] == b"ispe":
            listed[index - 1] = listed[index - 1][:12] + struct.pack(">II", width, height)
    f.write_properties(listed, version, flags, entries)
    f.write(dst)


def grid_canvas(src, dst, width, height):
    """The primary picture must be a grid kept in idat (as heif-enc and pillow-heif
    write small pictures)."""
    f = File(src)
    idat = bytearray(f.body("idat"))
    if idat[1] & 1:
        idat[4:12] = struct.pack(">II", width, height)
    else:
        idat[4:8] = struct.pack(">HH", width, height)
    f.set("idat", bytes(idat))
    f.write(dst)


class Bits:
    """An HEVC RBSP read and written bit by bit, with Exp-Golomb codes."""

    def __init__(self, data=b""):
        self.bits = [(byte >> (7 - i)) & 1 for byte in data for i in range(8)]
        self.at = 0

    def read(self, n):
        v = 0
        for _ in range(n):
            v = v << 1 | self.bits[self.at]
            self.at += 1
        return v

    def read_ue(self):
        zeros = 0
        while self.read(1) == 0:
            zeros += 1
        return (1 << zeros) - 1 + self.read(zeros)

    @staticmethod
    def ue(v):
        code = bin(v + 1)[2:]
        return [0] * (len(code) - 1) + [int(c) for c in code]


def unescape(nal):
    out, zeros = bytearray(), 0
    for b in nal:
        if zeros >= 2 and b == 3:
            zeros = 0
            continue
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


def escape(rbsp):
    out, zeros = bytearray(), 0
    for b in rbsp:
        if zeros >= 2 and b <= 3:
            out.append(3)
            zeros = 0
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


def with_coded_size(sps, width, height):
    """The SPS NAL unit (header included) with another pic_width/height_in_luma_samples."""
    bits = Bits(unescape(sps[2:]))
    bits.read(4)
    sub_layers = bits.read(3)
    bits.read(1)
    bits.read(96)  # general profile, tier and level
    present = [(bits.read(1), bits.read(1)) for _ in range(sub_layers)]
    if sub_layers:
        bits.read(2 * (8 - sub_layers))
    for profile, level in present:
        bits.read(88 * profile + 8 * level)
    bits.read_ue()  # sps_seq_parameter_set_id
    if bits.read_ue() == 3:  # chroma_format_idc
        bits.read(1)
    start = bits.at
    bits.read_ue()
    bits.read_ue()
    out = bits.bits[:start] + Bits.ue(width) + Bits.ue(height) + bits.bits[bits.at:]
    # The RBSP ends in its stop bit and zero bits up to a byte.
    while out and out[-1] == 0:
        out.pop()
    out += [0] * (-len(out) % 8)
    rbsp = bytes(int("".join(map(str, out[i:i + 8])), 2) for i in range(0, len(out), 8))
    return sps[:2] + escape(rbsp)


def coded_size(src, dst, width, height):
    f = File(src)
    listed, ipma = f.properties()
    version, flags, entries = f.associations(ipma)
    at = [i for i, p in enumerate(listed) if p[4:8] == b"hvcC"][0]
    hvcc = bytearray(listed[at][8:])
    p, arrays, out = 23, hvcc[22], bytearray(hvcc[:23])
    for _ in range(arrays):
        kind, count = hvcc[p] & 63, struct.unpack(">H", hvcc[p + 1:p + 3])[0]
        out += hvcc[p:p + 3]
        p += 3
        for _ in range(count):
            n = struct.unpack(">H", hvcc[p:p + 2])[0]
            nal = bytes(hvcc[p + 2:p + 2 + n])
            p += 2 + n
            if kind == 33:
                nal = with_coded_size(nal, width, height)
            out += struct.pack(">H", len(nal)) + nal
    listed[at] = box("hvcC", bytes(out))
    f.write_properties(listed, version, flags, entries)
    f.write(dst)


if __name__ == "__main__":
    what = sys.argv[1]
    if what == "sources":
        sources(sys.argv[2])
    elif what == "transform":
        transform(sys.argv[2], sys.argv[3], sys.argv[4:])
    elif what == "ispe":
        stored_size(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    elif what == "sps":
        coded_size(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    elif what == "grid":
        grid_canvas(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    else:
        raise SystemExit(__doc__)
