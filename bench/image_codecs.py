# Pillow's decoding of the PNG and JPEG files and encoding of the PNG's image named by BENCH_PNG
# and BENCH_JPEG; prints the best seconds of each: png-decode jpeg-decode png-encode.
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
print(p, j, e)
