# Pillow's decoding of the PNG and JPEG files and encoding of the PNG's image named by BENCH_PNG
# and BENCH_JPEG, then of the BMPs named by BENCH_BMP_2000 and BENCH_BMP_4000; prints the best
# seconds of each: png-decode jpeg-decode png-encode, then bmp-decode bmp-encode of each BMP.
import io
import os
import time
from PIL import Image


def best(f):
    b = None
    for _ in range(3):
        t = time.perf_counter()
        f()
        t = time.perf_counter() - t
        b = t if b is None or t < b else b
    return b


png = open(os.environ["BENCH_PNG"], "rb").read()
jpeg = open(os.environ["BENCH_JPEG"], "rb").read()
image = Image.open(io.BytesIO(png))
image.load()
p = best(lambda: Image.open(io.BytesIO(png)).load())
j = best(lambda: Image.open(io.BytesIO(jpeg)).load())
e = best(lambda: image.save(io.BytesIO(), "PNG"))
bmps = []
for name in ("BENCH_BMP_2000", "BENCH_BMP_4000"):
    bmp = open(os.environ[name], "rb").read()
    decoded = Image.open(io.BytesIO(bmp))
    decoded.load()
    bmps.append(best(lambda: Image.open(io.BytesIO(bmp)).load()))
    bmps.append(best(lambda: decoded.save(io.BytesIO(), "BMP")))
print(p, j, e, *bmps)
