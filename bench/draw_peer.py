"""The draw benchmarks in Pillow (ImageDraw) or cairo: python3 draw_peer.py pillow|cairo lines|circles|text|fills.

Prints the seconds the drawing took, as the VANTU scripts beside it do; for fills a line of a
workload's name and the fewest seconds of one draw of it, for each workload of draw_fills.vn.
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


def fewest(f, runs=20):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        f()
        t = time.perf_counter() - start
        best = t if best is None or t < best else best
    return best


def boxes(rng):
    return [(rng.randint(1, 800) - 1, rng.randint(1, 800) - 1) for _ in range(200)]


def pillow_fills(rng):
    from PIL import Image, ImageDraw
    image = Image.new("RGBA", (1000, 1000), (0, 0, 0, 255))
    d = ImageDraw.Draw(image)
    places = boxes(rng)

    def many():
        for x, y in places:
            d.rectangle((x, y, x + 199, y + 199), fill=(20, 40, 200, 255))
    print("fill_solid", fewest(lambda: d.rectangle((0, 0, 999, 999), fill=(200, 60, 20, 255))))
    print("boxes_solid", fewest(many))


def cairo_fills(rng):
    import cairo
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, 1000, 1000)
    c = cairo.Context(surface)
    places = boxes(rng)

    def box(source, x, y, w, h):
        c.set_source(source)
        c.rectangle(x, y, w, h)
        c.fill()

    def linear(x0, y0, x1, y1):
        g = cairo.LinearGradient(x0, y0, x1, y1)
        g.add_color_stop_rgb(0, 1, 0, 0)
        g.add_color_stop_rgb(1, 0, 0, 1)
        return g

    def radial():
        g = cairo.RadialGradient(500, 500, 0, 500, 500, 500)
        g.add_color_stop_rgb(0, 1, 0, 0)
        g.add_color_stop_rgb(1, 0, 0, 1)
        return g

    def solid_boxes():
        for x, y in places:
            box(cairo.SolidPattern(20 / 255, 40 / 255, 200 / 255), x, y, 200, 200)
        surface.flush()

    def linear_boxes():
        for x, y in places:
            box(linear(x, 0, x + 200, 0), x, y, 200, 200)
        surface.flush()

    def whole(make):
        box(make(), 0, 0, 1000, 1000)
        surface.flush()
    print("fill_solid", fewest(lambda: whole(lambda: cairo.SolidPattern(200 / 255, 60 / 255, 20 / 255))))
    print("fill_linear", fewest(lambda: whole(lambda: linear(0, 0, 1000, 0))))
    print("fill_vertical", fewest(lambda: whole(lambda: linear(0, 0, 0, 1000))))
    print("fill_diagonal", fewest(lambda: whole(lambda: linear(0, 0, 1000, 1000))))
    print("fill_radial", fewest(lambda: whole(radial)))
    print("boxes_solid", fewest(solid_boxes))
    print("boxes_linear", fewest(linear_boxes))


if __name__ == "__main__":
    peer, kind = sys.argv[1], sys.argv[2]
    rng = random.Random(7)
    if kind == "fills":
        (pillow_fills if peer == "pillow" else cairo_fills)(rng)
    else:
        print("%.6f" % (pillow(kind, rng) if peer == "pillow" else cairo_run(kind, rng)))
