"""The draw benchmarks in Pillow (ImageDraw) or cairo: python3 draw_peer.py pillow|cairo lines|circles|text.

Prints the seconds the drawing took, as the VANTU scripts beside it do.
"""
import random
import sys
import time

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def pillow(kind, rng):
    from PIL import Image, ImageDraw, ImageFont
    image = Image.new("RGBA", (1000, 1000), (0, 0, 0, 255))
    d = ImageDraw.Draw(image)
    if kind == "lines":
        work = [(rng.randint(1, 1000), rng.randint(1, 1000), rng.randint(1, 1000), rng.randint(1, 1000)) for _ in range(10000)]
        start = time.perf_counter()
        for x1, y1, x2, y2 in work:
            d.line((x1, y1, x2, y2), fill=(20, 40, 200, 255), width=1)
    elif kind == "circles":
        work = [(rng.randint(1, 1000), rng.randint(1, 1000), 5 + rng.randint(1, 45)) for _ in range(1000)]
        start = time.perf_counter()
        for x, y, r in work:
            d.ellipse((x - r, y - r, x + r, y + r), fill=(200, 60, 20, 255))
    else:
        font = ImageFont.truetype(FONT, 12)
        work = [(rng.randint(1, 900), rng.randint(1, 980)) for _ in range(1000)]
        start = time.perf_counter()
        for x, y in work:
            d.text((x, y), "Hello, world", font=font, fill=(250, 250, 250, 255))
    return time.perf_counter() - start


def cairo_run(kind, rng):
    import cairo
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, 1000, 1000)
    c = cairo.Context(surface)
    c.set_source_rgb(0, 0, 0)
    c.paint()
    if kind == "lines":
        work = [(rng.randint(1, 1000), rng.randint(1, 1000), rng.randint(1, 1000), rng.randint(1, 1000)) for _ in range(10000)]
        start = time.perf_counter()
        c.set_source_rgb(20 / 255, 40 / 255, 200 / 255)
        c.set_line_width(1)
        for x1, y1, x2, y2 in work:
            c.move_to(x1 + 0.5, y1 + 0.5)
            c.line_to(x2 + 0.5, y2 + 0.5)
            c.stroke()
    elif kind == "circles":
        work = [(rng.randint(1, 1000), rng.randint(1, 1000), 5 + rng.randint(1, 45)) for _ in range(1000)]
        start = time.perf_counter()
        c.set_source_rgb(200 / 255, 60 / 255, 20 / 255)
        for x, y, r in work:
            c.arc(x, y, r, 0, 6.283185307179586)
            c.fill()
    else:
        work = [(rng.randint(1, 900), rng.randint(1, 980)) for _ in range(1000)]
        start = time.perf_counter()
        c.select_font_face("DejaVu Sans")
        c.set_font_size(12)
        c.set_source_rgb(250 / 255, 250 / 255, 250 / 255)
        for x, y in work:
            c.move_to(x, y + 12)
            c.show_text("Hello, world")
    surface.flush()
    return time.perf_counter() - start


if __name__ == "__main__":
    peer, kind = sys.argv[1], sys.argv[2]
    rng = random.Random(7)
    print("%.6f" % (pillow(kind, rng) if peer == "pillow" else cairo_run(kind, rng)))
