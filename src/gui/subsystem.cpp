// The graphics subsystem's rows: the image formats it decodes and writes.
// Relies on the codec table of the core; main calls gui_subsystem_init before boot.
#include "gui/gui.h"
#include "interp/codec.h"

void gui_subsystem_init() {
    // Signatures and feature names stay the core's own.
    codec_register({"bmp", nullptr, nullptr, img_bmp_decode, img_bmp_encode});
    codec_register({"gif", nullptr, nullptr, img_gif_decode, nullptr});
    codec_register({"jpeg", nullptr, nullptr, img_load_jpeg, nullptr});
    codec_register({"png", nullptr, nullptr, img_load_png, img_png_encode});
}
