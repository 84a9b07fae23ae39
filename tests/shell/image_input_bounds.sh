#!/usr/bin/env bash
# Small inputs that ask for large work. Image files that declare large images: a decoder makes
# an image only when the file's data can describe it, and the pixels of all the images of a
# file are counted together. The program runs with a memory limit far below what these files
# ask for (a gigabyte and more), so a decoder that makes the image first fails for memory
# instead of refusing the file; files of real pictures of the same sizes still load. Faces
# whose edges are far larger than they are: drawn as a face whose edge fills it.
# Usage: image_input_bounds.sh <path of vantu>
set -u
VANTU=$(realpath "$1")
PYTHON=/usr/bin/python3
CONVERT=/usr/bin/convert
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home
mkdir -p "$HOME"
unset DISPLAY
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for tool in "$PYTHON" "$CONVERT"; do
    [ -x "$tool" ] || { echo "FAIL: $tool is missing (scripts/setup-deps.sh installs it)"; exit 1; }
done

# Real pictures of 12 million pixels, three times the size a file of any length may have.
for kind in gif png jpg; do
    "$CONVERT" -size 4000x3000 xc:red "$WORK/real.$kind" || fail "convert made no $kind"
done
"$CONVERT" -size 16x16 xc:red -quality 90 "$WORK/small.jpg" || fail "convert made no small jpg"

"$PYTHON" - "$WORK" <<'EOF'
import struct, sys, zlib
out = sys.argv[1]

def save(name, data):
    with open(f"{out}/{name}", "wb") as f:
        f.write(data)

# GIF: a global table of two colours, then images of one pixel's data (clear, 0, end).
def gif(sizes, transparent=False):
    d = b"GIF89a" + struct.pack("<HHBBB", 1, 1, 0x80, 0, 0) + b"\0\0\0\xff\xff\xff"
    if transparent:
        d += b"\x21\xf9\x04\x01\0\0\0\0"
    for w, h in sizes:
        d += b"\x2c" + struct.pack("<HHHHB", 0, 0, w, h, 0) + b"\x02\x02\x44\x01\x00"
    return d + b"\x3b"

save("four-images.gif", gif([(16384, 16384)] * 4))            # 4 GiB of pixels in 77 bytes
save("one-image.gif", gif([(16384, 16384)], True))
save("many-images.gif", gif([(1024, 1024)] * 40))             # 40 million pixels in 600 bytes

# BMP: a 24-bit 16000x16000 header without its rows; the same with RLE8 and only the end code.
def bmp(bits, compression, palette, data):
    info = struct.pack("<IiiHHIIiiII", 40, 16000, 16000, 1, bits, compression, 0, 0, 0, len(palette) // 4, 0)
    offset = 14 + 40 + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + palette + data

save("rows-missing.bmp", bmp(24, 0, b"", b""))
save("rle-end-only.bmp", bmp(8, 1, b"\0\0\xff\0", b"\x00\x01"))

# PNG: 16000x16000 RGB with a few bytes of image data.
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

ihdr = struct.pack(">IIBBBBB", 16000, 16000, 8, 2, 0, 0, 0)
save("data-missing.png", b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(b"\0" * 64))
     + chunk(b"IEND", b""))

# JPEG: a real 16x16 file whose frame header is made to say 16000x16000.
jpeg = bytearray(open(f"{out}/small.jpg", "rb").read())
at = next(i for i in range(len(jpeg) - 1) if jpeg[i] == 0xFF and jpeg[i + 1] in (0xC0, 0xC2))
jpeg[at + 5:at + 9] = struct.pack(">HH", 16000, 16000)
save("rows-missing.jpg", bytes(jpeg))
EOF

# Each file in a run of its own: image (or a block of them), refused (the data handed back, or
# bad-image), or the error a run out of memory gives.
CHECK='error? set/any first [r] try [load read/binary to-file system/script/args]
print either error? get/any first [r] [r: disarm r either r/id = to word! "bad-image" ["refused"] [form r/id]] [
    either any [image? r block? r] ["image"] ["refused"]
]'
printf 'VANTU []\n%s\n' "$CHECK" >"$WORK/check.vn"

# A gigabyte is beyond the limit: the address space under a plain build, single allocations
# under the sanitizers (which reserve their own large address space).
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}max_allocation_size_mb=400:allocator_may_return_null=1
limit=500000
ldd "$VANTU" | grep -q libasan && limit=unlimited
cd "$WORK"
while read -r file want; do
    got=$( ([ $limit = unlimited ] || ulimit -v $limit; timeout 300 "$VANTU" -q -w -s check.vn "$file") 2>&1)
    [ "$got" = "$want" ] || fail "$file: got [$got], wanted [$want]"
done <<'EOF2'
four-images.gif refused
one-image.gif refused
many-images.gif refused
rows-missing.bmp refused
rle-end-only.bmp refused
data-missing.png refused
rows-missing.jpg refused
real.gif image
real.png image
real.jpg image
EOF2

# ---- edges larger than their face ----
# An edge of half the face or more leaves no room inside: none is drawn, whatever its size.
cat >"$WORK/edges.vn" <<'EOF2'
VANTU []
drawn: func [style size /local f] [
    f: make face [size: 40x40 color: 0.0.200 edge: make edge [size: 5x5 color: 200.0.0]]
    f/edge/effect: style f/edge/size: size
    to image! f
]
foreach style [bevel ibevel bezel ibezel nubs none] [
    plain: drawn style 20x20
    print [style (drawn style 5x5) <> plain
        plain = drawn style 40x40
        plain = drawn style 1073741824x1073741824
        plain = drawn style 2147483647x20
        plain = drawn style 20x1073741824]
]
EOF2
got=$(timeout 120 "$VANTU" -q -w -s edges.vn 2>&1)
want="bevel true true true true true
ibevel true true true true true
bezel true true true true true
ibezel true true true true true
nubs true true true true true
none true true true true true"
[ "$got" = "$want" ] || fail "edges: got
$got
wanted
$want"

if [ $failures -gt 0 ]; then echo "$failures failures"; exit 1; fi
echo "image input bounds: all passed"
