// The graphics subsystem's rows in the core's tables, filled before boot: the image formats it
// decodes and writes, and the step that readies the effect pipeline.
// Relies on the codec table and boot.h's stage-1 steps; main calls gui_subsystem_init before boot.
#include "gui/subsystem.h"
#include "gui/effect.h"
#include "gui/gui.h"
#include "interp/boot.h"
#include "interp/codec.h"

// Until the graphics component has an init hook of its own, the effect pipeline is made ready
// as soon as the boot words exist.
static void gui_stage1(OptionsRecord*, int, char**) { fx_component_init(); }

void gui_subsystem_init() {
    // Signatures and feature names stay the core's own.
    codec_register({"bmp", nullptr, nullptr, img_bmp_decode, img_bmp_encode});
    codec_register({"gif", nullptr, nullptr, img_gif_decode, nullptr});
    codec_register({"jpeg", nullptr, nullptr, img_load_jpeg, nullptr});
    codec_register({"png", nullptr, nullptr, img_load_png, img_png_encode});
    boot_add_stage1(gui_stage1);
}
