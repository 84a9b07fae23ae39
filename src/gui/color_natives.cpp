// The color natives of Varo: rgb-to-hsv and hsv-to-rgb on tuples. Relies on gui/color.h.
#include "gui/color_natives.h"
#include "gui/color.h"
#include "interp/function.h"
#include "interp/boot_slots_varo.h"

// The whole argument cell is copied first, so its length and further bytes carry over and three
// bytes are replaced.
static Cell* tuple_copy_with(const Cell* t, int32_t rgb) {
    *ResultCell = *t;
    ResultCell->p.tuple.bytes[0] = (uint8_t)(rgb >> 16);
    ResultCell->p.tuple.bytes[1] = (uint8_t)(rgb >> 8);
    ResultCell->p.tuple.bytes[2] = (uint8_t)rgb;
    return ResultCell;
}

Cell* native_rgb_to_hsv(Context* frame, Position*) {
    const Cell* t = arg(frame, RGB_TO_HSV_ARG_RGB);
    double h, s, v;
    color_rgb_to_hsv(color_from(t), &h, &s, &v);
    // Hue is scaled from 360 degrees to one byte and fractions are cut off: 120 degrees gives 85.
    int32_t out = (int32_t)(h * 255 / 360) << 16 | (int32_t)(s * 255) << 8 | (int32_t)(v * 255);
    return tuple_copy_with(t, out);
}

Cell* native_hsv_to_rgb(Context* frame, Position*) {
    const Cell* t = arg(frame, HSV_TO_RGB_ARG_HSV);
    const uint8_t* b = t->p.tuple.bytes;
    // Undoes that byte scaling: 85 becomes 120 degrees, 255 becomes 360.
    return tuple_copy_with(t, color_hsv_to_rgb(b[0] * 360.0 / 255, b[1] / 255.0, b[2] / 255.0));
}
