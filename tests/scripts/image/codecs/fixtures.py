#!/usr/bin/python3
# Hand-made GIF, BMP and PNG edge files, each beside the pixels a reader must give for it
# (NAME.bin: 4 bytes a pixel, blue, green, red, T; T 0 opaque, 255 transparent).
# Usage: fixtures.py DIR. Writes DIR/cases.txt: a block of [file expected] pairs, where
# expected is a word: ok (one image, NAME.bin), images-N (NAME-1.bin ...), bad (refused), or
# unclaimed (no whole signature: the data come back as they are).
import random
import struct
import sys
import zlib

out = sys.argv[1]
cases = []


def save(name, data, expected, images=None, claimed=True):
    with open(f"{out}/{name}", "wb") as f:
        f.write(data)
    stem = name.rsplit(".", 1)[0]
    if expected is None:
        cases.append(f"%{name} {'bad' if claimed else 'unclaimed'}")
    elif images is None:
        with open(f"{out}/{stem}.bin", "wb") as f:
            f.write(pixels_bin(expected))
        cases.append(f"%{name} ok")
    else:
        for i, px in enumerate(expected):
            with open(f"{out}/{stem}-{i + 1}.bin", "wb") as f:
                f.write(pixels_bin(px))
        cases.append(f"%{name} images-{len(expected)}")


def pixels_bin(px):   # px: list of (r, g, b, t)
    return b"".join(bytes((b, g, r, t)) for r, g, b, t in px)


# ---------------------------------------------------------------- PNG

def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def pack_row(samples, depth):
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    if depth == 8:
        return bytes(samples)
    bits = "".join(format(s, f"0{depth}b") for s in samples)
    bits += "0" * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def filter_row(kind, row, prior, bpp):
    out = bytearray()
    for i, x in enumerate(row):
        a = row[i - bpp] if i >= bpp else 0
        b = prior[i] if prior else 0
        c = prior[i - bpp] if prior and i >= bpp else 0
        pred = [0, a, b, (a + b) // 2, paeth(a, b, c)][kind] if kind < 5 else 0
        out.append((x - pred) & 255)
    return bytes([kind]) + bytes(out)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def png(width, height, ctype, depth, samples, interlace=False, pre=b"", split=None, iend=True,
        cut=0, filters=(0, 1, 2, 3, 4)):
    """samples: rows of pixels, each pixel a tuple of channel samples."""
    ch = CHANNELS[ctype]
    bpp = max(1, ch * depth // 8)
    raw = bytearray()
    n = 0
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    for x0, y0, dx, dy in passes:
        prior = None
        for y in range(y0, height, dy):
            pix = [samples[y][x] for x in range(x0, width, dx)]
            if not pix:
                continue
            row = pack_row([s for p in pix for s in p], depth)
            raw += filter_row(filters[n % len(filters)], row, prior, bpp)
            prior = row
            n += 1
    packed = zlib.compress(bytes(raw))
    if cut:
        packed = packed[:-cut]
    ihdr = struct.pack(">IIBBBBB", width, height, depth, ctype, 0, 0, 1 if interlace else 0)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + pre
    if split:
        for i in range(0, len(packed), split):
            data += chunk(b"IDAT", packed[i:i + split])
    else:
        data += chunk(b"IDAT", packed)
    if iend:
        data += chunk(b"IEND", b"")
    return data


def grey8(s, depth):
    return s * 255 // ((1 << depth) - 1) if depth < 16 else s >> 8


def t16(a):
    return 0 if a == 0xFFFF else 255 if a == 0 else min((65535 - a) // 255, 255)


rnd = random.Random(7)

# Grey of every depth, odd widths, every filter, with and without Adam7.
for depth in (1, 2, 4, 8, 16):
    for interlace, (w, h) in ((False, (13, 7)), (True, (9, 11)), (True, (3, 5))):
        top = (1 << depth) - 1
        s = [[(rnd.randint(0, top),) for x in range(w)] for y in range(h)]
        exp = [(grey8(p[0], depth),) * 3 + (0,) for row in s for p in row]
        save(f"grey{depth}-{w}x{h}{'-i' if interlace else ''}.png", png(w, h, 0, depth, s, interlace), exp)

# Grey with a key: the key is compared at the sample's own depth.
s = [[(x % 4,) for x in range(6)] for y in range(2)]
exp = [(0, 0, 0, 255) if p[0] == 2 else (p[0] * 0x55,) * 3 + (0,) for row in s for p in row]
save("grey2-key.png", png(6, 2, 0, 2, s, pre=chunk(b"tRNS", struct.pack(">H", 2))), exp)
s = [[(v,) for v in (0x1234, 0x1299, 0xFFFF)]]
exp = [(0, 0, 0, 255), (0x12, 0x12, 0x12, 0), (255, 255, 255, 0)]
save("grey16-key.png", png(3, 1, 0, 16, s, pre=chunk(b"tRNS", struct.pack(">H", 0x1234))), exp)
# A key chunk of the wrong length is passed over.
s = [[(5,), (9,)]]
save("grey8-bad-trns.png", png(2, 1, 0, 8, s, pre=chunk(b"tRNS", b"\x00")), [(5, 5, 5, 0), (9, 9, 9, 0)])

# RGB 8 and 16, with a key; interlaced with odd sizes.
for depth in (8, 16):
    w, h = 7, 5
    top = (1 << depth) - 1
    s = [[tuple(rnd.randint(0, top) for _ in range(3)) for x in range(w)] for y in range(h)]
    key = s[1][2]
    trns = chunk(b"tRNS", struct.pack(">HHH", *key))
    hi = (lambda v: v) if depth == 8 else (lambda v: v >> 8)
    exp = [(0, 0, 0, 255) if p == key else tuple(hi(v) for v in p) + (0,) for row in s for p in row]
    save(f"rgb{depth}-key.png", png(w, h, 2, depth, s, pre=trns), exp)
    save(f"rgb{depth}-key-i.png", png(w, h, 2, depth, s, True, pre=trns), exp)

# Palette of every depth with partial alphas; indexes beyond the palette are black.
for depth in (1, 2, 4, 8):
    w, h = 11, 3
    count = min(1 << depth, 5)
    pal = [tuple(rnd.randint(0, 255) for _ in range(3)) for _ in range(count)]
    alphas = [0, 128, 254][:count - 1]
    s = [[(rnd.randint(0, (1 << depth) - 1),) for x in range(w)] for y in range(h)]
    pre = chunk(b"PLTE", b"".join(bytes(c) for c in pal)) + chunk(b"tRNS", bytes(alphas))

    def colour(i):
        if i >= count:
            return (0, 0, 0, 0)
        a = alphas[i] if i < len(alphas) else 255
        return (0, 0, 0, 255) if a == 0 else pal[i] + (255 - a,)
    exp = [colour(p[0]) for row in s for p in row]
    save(f"palette{depth}.png", png(w, h, 3, depth, s, pre=pre), exp)
# A palette image after one with transparency keeps nothing of it.
s = [[(0,), (1,), (2,)]]
save("palette-plain.png", png(3, 1, 3, 8, s, pre=chunk(b"PLTE", bytes((9, 8, 7)))),
     [(9, 8, 7, 0), (0, 0, 0, 0), (0, 0, 0, 0)])
# A palette image without PLTE is refused.
save("palette-none.png", png(3, 1, 3, 8, s), None)

# Grey + alpha and RGBA at 8 and 16 bits, with the 16-bit alpha edges.
alphas16 = [0, 1, 256, 0x7FFF, 65534, 65535]
s = [[(0x1234 * (i + 1) & 0xFFFF, a) for i, a in enumerate(alphas16)]]
exp = [(0, 0, 0, 255) if a == 0 else ((v >> 8),) * 3 + (t16(a),) for v, a in s[0]]
save("grey-alpha16.png", png(6, 1, 4, 16, s), exp)
s = [[(v, v ^ 0x5555, v ^ 0xAAAA, a) for v, a in zip((0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666), alphas16)]]
exp = [(0, 0, 0, 255) if p[3] == 0 else (p[0] >> 8, p[1] >> 8, p[2] >> 8, t16(p[3])) for p in s[0]]
save("rgba16.png", png(6, 1, 6, 16, s, True), exp)
s = [[(x * 20, y * 30, 255 - x, (x * 37 + y * 11) % 256) for x in range(9)] for y in range(4)]
save("rgba8.png", png(9, 4, 6, 8, s), [(r, g, b, 255 - a) for row in s for r, g, b, a in row])
s = [[(x * 25, (x * 77) % 256) for x in range(10)] for y in range(3)]
save("grey-alpha8-i.png", png(10, 3, 4, 8, s, True), [(v, v, v, 255 - a) for row in s for v, a in row])

# Chunk layout: split image data, an ancillary chunk, no IEND, damaged CRCs, odd filters.
w, h = 5, 4
s = [[(x * 50, y * 60, 7) for x in range(w)] for y in range(h)]
exp = [p + (0,) for row in s for p in row]
save("split-1.png", png(w, h, 2, 8, s, split=1), exp)
save("split-7-i.png", png(w, h, 2, 8, s, True, split=7), exp)
save("ancillary.png", png(w, h, 2, 8, s, pre=chunk(b"tEXt", b"Comment\0hi") + chunk(b"zzZz", b"x")), exp)
save("no-iend.png", png(w, h, 2, 8, s, iend=False), exp)
data = bytearray(png(w, h, 2, 8, s))
data[29:33] = b"\0\0\0\0"   # IHDR's CRC
save("bad-crc.png", bytes(data), exp)
save("one-pixel-i.png", png(1, 1, 2, 8, [[(1, 2, 3)]], True), [(1, 2, 3, 0)])
# A filter byte it does not know leaves the row as it is.
save("filter-5.png", png(2, 1, 0, 8, [[(10,), (20,)]], filters=(5,)), [(10, 10, 10, 0), (20, 20, 20, 0)])

# Refused: data ending early, an unknown critical chunk, IEND first, sizes beyond the PNG rule.
save("cut.png", png(w, h, 2, 8, s, cut=9, iend=False), None)
save("critical.png", png(w, h, 2, 8, s, pre=chunk(b"ZZZZ", b"")), None)
save("iend-first.png", png(w, h, 2, 8, s, pre=chunk(b"IEND", b"")), None)
big = bytearray(png(w, h, 2, 8, s))
big[16:20] = struct.pack(">I", 0x80000000)
save("wide.png", bytes(big), None)
big[16:24] = struct.pack(">II", 0x7FFFFFFF, 0x7FFFFFFF)
save("huge.png", bytes(big), None)
bad = bytearray(png(w, h, 2, 8, s))
bad[24] = 4   # RGB at 4 bits
save("rgb4.png", bytes(bad), None)


# ---------------------------------------------------------------- GIF

def lzw(indices, m, deferred=False, end_after=None, bad_first=False):
    """Codes for the indices; deferred: no clear when the table is full."""
    clear, end = 1 << m, (1 << m) + 1
    bits = []
    st = {}

    def reset():
        st.update(size=m + 1, dnext=clear + 2, first=True)

    def emit(code):
        bits.append((code, st["size"]))
        if code == clear:
            reset()
            return
        if st["first"]:
            st["first"] = False
            return
        if st["dnext"] < 4096:   # the reader's next free code, one behind ours
            st["dnext"] += 1
            if st["dnext"] == 1 << st["size"] and st["size"] < 12:
                st["size"] += 1

    reset()
    emit(clear)
    if bad_first:
        emit(clear + 2)
        emit(end)
        return bits
    table, nxt, prefix = {}, clear + 2, None
    for k, b in enumerate(indices):
        if end_after is not None and k == end_after:
            break
        if prefix is None:
            prefix = b
            continue
        if (prefix, b) in table:
            prefix = table[(prefix, b)]
            continue
        emit(prefix)
        if nxt < 4096:
            table[(prefix, b)] = nxt
            nxt += 1
        elif not deferred:
            emit(clear)
            table, nxt = {}, clear + 2
        prefix = b
    if prefix is not None:
        emit(prefix)
    emit(end)
    return bits


def pack_codes(codes):
    acc = n = 0
    out = bytearray()
    for code, size in codes:
        acc |= code << n
        n += size
        while n >= 8:
            out.append(acc & 255)
            acc >>= 8
            n -= 8
    if n:
        out.append(acc & 255)
    return bytes(out)


def sub_blocks(data, size=255):
    out = bytearray()
    for i in range(0, len(data), size):
        part = data[i:i + size]
        out += bytes([len(part)]) + part
    return bytes(out) + b"\0"


def table_bytes(colours):
    n = 2
    while n < len(colours):
        n *= 2
    cols = list(colours) + [(0, 0, 0)] * (n - len(colours))
    return n.bit_length() - 2, b"".join(bytes(c) for c in cols)


def gif_image(w, h, indices, m=8, local=None, interlace=False, gce=None, data=None, block=255, **kw):
    out = b""
    if gce is not None:
        out += b"\x21\xF9\x04" + bytes([1 if gce >= 0 else 0]) + b"\0\0" + bytes([max(gce, 0)]) + b"\0"
    flags = 0x40 if interlace else 0
    table = b""
    if local is not None:
        bits, table = table_bytes(local)
        flags |= 0x80 | bits
    stored = indices
    if interlace:
        order = [y for start, step in ((0, 8), (4, 8), (2, 4), (1, 2)) for y in range(start, h, step)]
        stored = [indices[y * w + x] for y in order for x in range(w)]
    out += b"\x2C" + struct.pack("<HHHHB", 0, 0, w, h, flags) + table + bytes([m])
    out += data if data is not None else sub_blocks(pack_codes(lzw(stored, m, **kw)), block)
    return out


def gif(colours, *images, version=b"GIF89a", trailer=True):
    head = version + struct.pack("<HHBBB", 1, 1, 0, 0, 0)
    table = b""
    if colours:
        bits, table = table_bytes(colours)
        head = head[:10] + bytes([0x80 | bits]) + head[11:]
    return head + table + b"".join(images) + (b";" if trailer else b"")


def gif_pixels(indices, colours, key=None):
    px = []
    for i in indices:
        c = colours[i] if i < len(colours) else colours[0]
        px.append(c + (255 if key is not None and c == colours[key] else 0,))
    return px


pal = [(rnd.randint(0, 255), rnd.randint(0, 255), rnd.randint(0, 255)) for _ in range(256)]
w, h = 23, 19
pic = [(x * 7 + y * 13 + (x * y) % 5) % 256 for y in range(h) for x in range(w)]
save("plain.gif", gif(pal, gif_image(w, h, pic)), gif_pixels(pic, pal))
save("interlaced.gif", gif(pal, gif_image(w, h, pic, interlace=True)), gif_pixels(pic, pal))
save("interlaced-h3.gif", gif(pal, gif_image(5, 3, pic[:15], interlace=True)), gif_pixels(pic[:15], pal))
save("blocks-1.gif", gif(pal, gif_image(w, h, pic, block=1)), gif_pixels(pic, pal))
small = pal[:4]
few = [(x + y) % 4 for y in range(3) for x in range(5)]
save("code-size-2.gif", gif(small, gif_image(5, 3, few, m=2), version=b"GIF87a"), gif_pixels(few, small))
# A table that fills without a clear code: the rest decodes with the table as it is.
noise = [rnd.randint(0, 255) for _ in range(120 * 100)]
save("deferred.gif", gif(pal, gif_image(120, 100, noise, deferred=True)), gif_pixels(noise, pal))
save("cleared.gif", gif(pal, gif_image(120, 100, noise)), gif_pixels(noise, pal))
# Indexes beyond a short table take entry 0.
short = pal[:3]   # a table of 4 entries: index 3 is the padding, 5 and 7 lie beyond
idx = [0, 1, 2, 5, 7, 1]
save("beyond-table.gif", gif(short, gif_image(6, 1, idx, m=3)),
     gif_pixels(idx, short + [(0, 0, 0)]))
# A local table wins over the global one.
loc = [(1, 2, 3), (4, 5, 6)]
save("local.gif", gif(pal, gif_image(2, 1, [1, 0], local=loc)), gif_pixels([1, 0], loc))
save("local-only.gif", gif(None, gif_image(2, 1, [1, 0], local=loc)), gif_pixels([1, 0], loc))

# Several images: each its own size; the transparent index carries on without a new control block.
dup = [(10, 10, 10), (200, 0, 0), (0, 200, 0), (200, 0, 0)]   # one colour under two indexes
a = [0, 1, 2, 3, 1, 0]
b = [3, 3, 2, 0]
save("two.gif", gif(dup, gif_image(3, 2, a, m=2, gce=1), gif_image(2, 2, b, m=2)),
     [gif_pixels(a, dup, key=1), gif_pixels(b, dup, key=1)], images=True)
save("three.gif", gif(dup, gif_image(1, 1, [0], m=2), gif_image(2, 1, [1, 2], m=2, gce=2),
                      gif_image(3, 1, [2, 2, 0], m=2, interlace=True)),
     [gif_pixels([0], dup), gif_pixels([1, 2], dup, key=2), gif_pixels([2, 2, 0], dup, key=2)], images=True)
# An early end code: the rest of the data, blocks that look like images and trailers, is passed over.
codes = pack_codes(lzw(a, 2, end_after=2))
junk = sub_blocks(codes) [:-1] + bytes([6]) + b",;!\x2C\x3B\x21" + bytes([3]) + b";;;" + b"\0"
early = a[:2] + [None] * 4
save("early-end.gif", gif(dup, gif_image(3, 2, a, m=2, data=junk), gif_image(2, 2, b, m=2)),
     [[dup[i] + (0,) if i is not None else (0, 0, 0, 0) for i in early], gif_pixels(b, dup)], images=True)
# A first code after a clear with nothing to extend ends the image; the pixels stay 0.
save("bad-first.gif", gif(dup, gif_image(2, 1, [1, 1], m=2, bad_first=True)), [(0, 0, 0, 0)] * 2)
# Refused: code sizes outside 2..8, no colour table, a cut header or table. A file with no image
# at all gives nothing: load hands the data back.
save("code-size-9.gif", gif(pal, gif_image(2, 1, [0, 1], m=9)), None)
save("code-size-1.gif", gif(small, gif_image(2, 1, [0, 1], m=1)), None)
save("no-table.gif", gif(None, gif_image(2, 1, [0, 1], m=2)), None)
save("cut-table.gif", gif(pal, gif_image(2, 1, [0, 1]))[:400], None)
save("cut-descriptor.gif", gif(small, gif_image(2, 1, [0, 1], m=2))[:28], None)
save("no-image.gif", gif(small), None, claimed=False)
save("only-extensions.gif", gif(small, b"\x21\xF9\x04\x01\x00\x00\x00\x00" + b"\x21\xFE\x02hi\x00"), None, claimed=False)
save("too-big.gif", gif(small, b"\x2C" + struct.pack("<HHHHB", 0, 0, 65535, 65535, 0) + b"\x02\x02\x4c\x01\0"), None)


# ---------------------------------------------------------------- BMP

def bmp(w, h, bits, rows, colours=(), compression=0, core=False, gap=b"", used=None, raw=None):
    """rows: stored order (bottom row first unless h < 0), each a list of indexes or (r, g, b)."""
    if raw is None:
        data = bytearray()
        for row in rows:
            if bits == 24:
                line = b"".join(bytes((b_, g, r)) for r, g, b_ in row)
            else:
                line = pack_row(row, bits)
            data += line + b"\0" * (-len(line) % 4)
        raw = bytes(data)
    if core:
        header = struct.pack("<IHHHH", 12, w, h, 1, bits)
        table = b"".join(bytes((c[2], c[1], c[0])) for c in colours)
    else:
        header = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, compression, len(raw), 2835, 2835,
                             len(colours) if used is None else used, 0)
        table = b"".join(bytes((c[2], c[1], c[0], 0)) for c in colours)
    offset = 14 + len(header) + len(table) + len(gap)
    return b"BM" + struct.pack("<IHHI", offset + len(raw), 0, 0, offset) + header + table + gap + raw


def opaque(rows_top_first, colours=None):
    return [(colours[p] if colours else p) + (0,) for row in rows_top_first for p in row]


bw = [(0, 0, 0), (255, 255, 255)]
rows = [[(x + y) % 2 for x in range(9)] for y in range(3)]   # top row first
save("mono.bmp", bmp(9, 3, 1, rows[::-1], bw), opaque(rows, bw))
c16 = [tuple(rnd.randint(0, 255) for _ in range(3)) for _ in range(16)]
rows = [[(x * 3 + y) % 16 for x in range(7)] for y in range(4)]
save("four.bmp", bmp(7, 4, 4, rows[::-1], c16), opaque(rows, c16))
rows = [[(x * 5 + y * 3) % 256 for x in range(5)] for y in range(3)]
save("core8.bmp", bmp(5, 3, 8, rows[::-1], pal, core=True), opaque(rows, pal))
save("gap8.bmp", bmp(5, 3, 8, rows[::-1], pal, gap=b"\xAA" * 10), opaque(rows, pal))
rgb = [[(x * 40, y * 70, 99) for x in range(1)] for y in range(3)]
save("width1.bmp", bmp(1, 3, 24, rgb[::-1]), opaque(rgb))
save("top-down.bmp", bmp(1, -3, 24, rgb), opaque(rgb))
save("no-rows.bmp", bmp(4, 0, 24, []), [])
# Run-length data: runs, absolute runs with padding, ends of rows and of the bitmap.
# Stored bottom row first: row 0 below is the image's last row.
rle8 = bytes([3, 1, 0, 3, 2, 3, 4, 0, 1, 5, 0, 0,      # row 0: 1 1 1, then 2 3 4 (padded), then 5
              0, 0,                                     # row 1: empty, stays 0 (black: entry 0)
              2, 7, 0, 1])                              # row 2: 7 7, then the bitmap ends
cols = [(i * 10, i * 20 % 256, 255 - i) for i in range(8)]
img = [[1, 1, 1, 2, 3, 4, 5], [None] * 7, [7, 7] + [None] * 5]
exp = [(cols[i] if i is not None else (0, 0, 0)) + (0,) for row in img[::-1] for i in row]
save("rle8.bmp", bmp(7, 3, 8, None, cols, compression=1, raw=rle8), exp)
rle4 = bytes([5, 0x12, 0, 3, 0x34, 0x50, 0, 0, 4, 0x67, 0, 1])
img = [[1, 2, 1, 2, 1, 3, 4, 5], [6, 7, 6, 7] + [None] * 4]
exp = [(c16[i] if i is not None else (0, 0, 0)) + (0,) for row in img[::-1] for i in row]
save("rle4.bmp", bmp(8, 2, 4, None, c16, compression=2, raw=rle4), exp)
# Runs may cover the row's padding (to 4 bytes): those pixels are dropped.
save("rle8-padding.bmp", bmp(3, 2, 8, None, cols, compression=1, raw=bytes([4, 2, 0, 0, 0, 4, 1, 2, 3, 4, 0, 1])),
     [(cols[i] + (0,)) for i in (1, 2, 3)] + [(cols[2] + (0,))] * 3)
save("rle4-padding.bmp", bmp(3, 1, 4, None, c16, compression=2, raw=bytes([8, 0x12, 0, 1])),
     [(c16[i] + (0,)) for i in (1, 2, 1)])
# Refused: deltas, runs past the row, indexes beyond the table, tables and data past the end.
save("rle8-delta.bmp", bmp(4, 2, 8, None, cols, compression=1, raw=bytes([0, 2, 1, 1, 0, 1])), None)
save("rle8-long.bmp", bmp(4, 1, 8, None, cols, compression=1, raw=bytes([5, 1, 0, 1])), None)
save("rle4-long.bmp", bmp(3, 1, 4, None, c16, compression=2, raw=bytes([9, 0x12, 0, 1])), None)
save("rle8-cut.bmp", bmp(4, 2, 8, None, cols, compression=1, raw=bytes([4, 1, 0, 0])), None)
save("index-beyond.bmp", bmp(2, 1, 8, [[0, 8]], cols), None)
save("used-huge.bmp", bmp(2, 1, 8, [[0, 1]], cols, used=0x40000000), None)
# its header's file size lies beyond the data: "BM" alone is no signature
save("cut-pixels.bmp", bmp(40, 40, 24, [[(1, 2, 3)] * 40] * 40)[:2000], None, claimed=False)
save("bits16.bmp", bmp(2, 1, 16, None, raw=b"\0" * 4), None)
save("negative-width.bmp", bmp(-2, 1, 24, None, raw=b"\0" * 8), None)

with open(f"{out}/cases.txt", "w") as f:
    f.write("[\n" + "\n".join(cases) + "\n]\n")
