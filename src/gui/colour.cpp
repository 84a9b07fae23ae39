// Colours as 0x00RRGGBB integers, -1 for none: the colour of a value, HSV both ways and the
// bevel shades, one behaviour for the compositor, the effects and the colour natives.
// Relies on the core's cells.
#include "gui/colour.h"
#include <algorithm>
#include <cmath>

int32_t colour_from(const Cell* v) {
    if (v->type != T_TUPLE) return -1;
    const uint8_t* b = v->p.tuple.bytes;
    int n = v->p.tuple.length;
    return (n > 0 ? b[0] << 16 : 0) | (n > 1 ? b[1] << 8 : 0) | (n > 2 ? b[2] : 0);
}

bool colour_rgb_to_hsv(int32_t colour, double* hue, double* saturation, double* value) {
    double r = ((colour >> 16) & 0xFF) / 255.0, g = ((colour >> 8) & 0xFF) / 255.0, b = (colour & 0xFF) / 255.0;
    double max = std::fmax(r, std::fmax(g, b)), min = std::fmin(r, std::fmin(g, b));
    *value = max;
    *hue = 0;
    *saturation = 0;
    if (max == 0 || max - min == 0) return false;
    *saturation = (max - min) / max;
    double rp = (max - r) / (max - min), gp = (max - g) / (max - min), bp = (max - b) / (max - min);
    double sextant = 0;
    if (r == max) sextant = g == min ? 5 + bp : 1 - gp;
    if (g == max) sextant = b == min ? 1 + rp : 3 - bp;
    if (b == max) sextant = r == min ? 3 + gp : 5 - rp;
    *hue = sextant * 60;
    return true;
}

// Out of 0..1 a channel is held at its end, so it cannot run into its neighbour.
static int32_t channel(double x) {
    int64_t c = (int64_t)(x * 255);
    return c < 0 ? 0 : c > 255 ? 255 : (int32_t)c;
}

int32_t colour_hsv_to_rgb(double hue, double s, double v) {
    if (hue >= 360) hue = 0;
    int i = (int)std::floor(hue / 60);
    double f = hue / 60 - i, p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    double r, g, b;
    switch (i) {
    case 0: r = v; g = t; b = p; break;
    case 1: r = q; g = v; b = p; break;
    case 2: r = p; g = v; b = t; break;
    case 3: r = p; g = q; b = v; break;
    case 4: r = t; g = p; b = v; break;
    default: r = v; g = p; b = q; break;
    }
    return channel(r) << 16 | channel(g) << 8 | channel(b);
}

static int32_t grey(int v) { return v << 16 | v << 8 | v; }

void colour_bevel(int32_t colour, int32_t* light, int32_t* dark) {
    double h, s, v;
    if (colour >= 0 && colour_rgb_to_hsv(colour, &h, &s, &v)) {
        *light = colour_hsv_to_rgb(h, s, std::fmin(v + 0.25, 1.0));
        *dark = v - 0.25 <= 0 ? 0 : colour_hsv_to_rgb(h, s, v - 0.25);
        return;
    }
    int b = colour < 0 ? 0 : colour & 0xFF;
    *light = grey(b > 192 ? 255 : std::min(b + 63, 255));
    *dark = grey(b < 63 ? 0 : b - 63);
}
