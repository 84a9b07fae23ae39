#!/usr/bin/python3
# Checks the layout of a PNG file as VANTU writes it: IHDR, the Software text, IDAT chunks of
# 65536 bytes but the last, IEND; every row unfiltered. Prints "ok" or what is wrong.
import struct
import sys
import zlib

data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "signature"
pos, chunks = 8, []
while pos < len(data):
    length, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    crc = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]
    assert crc == zlib.crc32(kind + body) & 0xFFFFFFFF, "crc of " + kind.decode()
    chunks.append((kind, body))
    pos += 12 + length
kinds = [k for k, _ in chunks]
assert kinds[:2] == [b"IHDR", b"tEXt"] and kinds[-1] == b"IEND", kinds
assert chunks[1][1] == b"Software\0VANTU/Tovel", chunks[1][1]
idats = [b for k, b in chunks[2:-1]]
assert all(k == b"IDAT" for k in kinds[2:-1]) and idats, "IDAT chunks"
assert all(len(b) == 65536 for b in idats[:-1]) and 0 < len(idats[-1]) <= 65536, [len(b) for b in idats]
width, height, depth, ctype = struct.unpack(">IIBB", chunks[0][1][:10])
raw = zlib.decompress(b"".join(idats))
stride = 1 + width * (4 if ctype == 6 else 3)
assert depth == 8 and ctype in (2, 6) and len(raw) == stride * height, "size"
assert all(raw[y * stride] == 0 for y in range(height)), "filters"
print("ok", ctype, len(idats))
