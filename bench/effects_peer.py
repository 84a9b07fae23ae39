"""The effects of effects_bench.cpp in Pillow on its 1000x1000 picture (raw RGB in the file named
by the first argument): prints each effect's name and the fewest seconds of one run of it.

Usage: /usr/bin/python3 effects_peer.py picture.rgb [runs]
"""
import sys
import time
from PIL import Image, ImageFilter, ImageOps


def fewest(f, runs):
    best = None
    for _ in range(runs + 1):   # the first warms up
        start = time.perf_counter()
        f()
        t = time.perf_counter() - start
        best = t if best is None or t < best else best
    return best


if __name__ == "__main__":
    image = Image.frombytes("RGB", (1000, 1000), open(sys.argv[1], "rb").read())
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    work = {
        "invert": lambda: ImageOps.invert(image),
        "flip": lambda: image.transpose(Image.Transpose.FLIP_LEFT_RIGHT),
        "rotate": lambda: image.transpose(Image.Transpose.ROTATE_90),
        "blur": lambda: image.filter(ImageFilter.Kernel((3, 3), [0, 1, 0, 1, 1, 1, 0, 1, 0], scale=5)),
        "grayscale": lambda: image.convert("L"),
        "fit": lambda: image.resize((1500, 700), Image.Resampling.NEAREST),
        "crop": lambda: image.crop((100, 100, 600, 600)).load(),
        "convolve": lambda: image.filter(ImageFilter.Kernel((3, 3), [0, -1, 0, -1, 5, -1, 0, -1, 0], scale=1)),
        "luma": lambda: image.point(lambda v: min(255, v + 20)),
    }
    for name, f in work.items():
        print(name, "%.6f" % fewest(f, runs))
