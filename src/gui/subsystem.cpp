// The graphics subsystem's rows: the image formats it decodes and writes, the event! handler,
// the graphics and Varo components with their hooks, and the window layer's exit. Relies on the
// core's codec, component and boot tables; main calls gui_subsystem_init after the crypt subsystem.
#include "gui/subsystem.h"
#include <iterator>
#include "gui/effect.h"
#include "gui/gui.h"
#include "interp/codec.h"
#include "gui/event.h"
#include "gui/event_port.h"
#include "gui/gui_hooks.h"
#include "gui/window.h"
#include "interp/boot.h"
#include "interp/boot_tables.h"
#include "interp/component.h"
#include "interp/error.h"
#include "interp/hooks.h"
#include "interp/image.h"
#include "interp/load.h"
#include "gui/comp.h"
#include "gui/vidu.h"
#include "gui/dispatch.h"
#include "gui/color_natives.h"
#include "gui/text_natives.h"
#include "gui/dialog.h"

static const NativeRow VaroNatives[NATIVE_COUNT_VARO] = {
    {"init-vidu-system", native_init_vidu_system},
    {"show", native_show},
    {"hide", native_hide},
    {"size-text", native_size_text},
    {"textinfo", native_textinfo},
    {"offset-to-caret", native_offset_to_caret},
    {"caret-to-offset", native_caret_to_offset},
    {"local-request-file", native_local_request_file},
    {"rgb-to-hsv", native_rgb_to_hsv},
    {"hsv-to-rgb", native_hsv_to_rgb},
};

// The Varo component's hook: its schemes.
static bool vidu_component_init() {
    sch_varo_register();
    return true;
}

// At exit: the windows, then the display. A connection lost on the way ends its calls; the
// second pass frees what is left without it.
static void vidu_exit() {
    for (int pass = 0; pass < 2; pass++) {
        try {
            vidu_shutdown_windows();
            win_shutdown();
            return;
        } catch (QuitUnwind&) {
        }
    }
}

// The graphics component's hook: the effect pipeline's work cells and word lookup, drawn with
// the compositor's services.
static bool graphics_component_init() {
    effect_component_init();
    comp_install_effect_services();
    return true;
}

void gui_subsystem_init() {
    effect_check_table(effect_table, FX_ROWS);
    // Signatures and feature names stay the core's own.
    codec_register({"bmp", nullptr, nullptr, img_bmp_decode, img_bmp_encode});
    codec_register({"gif", nullptr, nullptr, img_gif_decode, nullptr});
    codec_register({"jpeg", nullptr, nullptr, img_load_jpeg, nullptr});
    codec_register({"png", nullptr, nullptr, img_load_png, img_png_encode});
    event_register_type();
    sch_varo_declare();
    component_register("graphics", nullptr, 0, graphics_component_init);
    component_register("varo", VaroNatives, std::size(VaroNatives), vidu_component_init);
    component_register("desktop", nullptr, 0, nullptr);   // language code on the two above
    boot_add_exit(vidu_exit);
    Hooks.face_to_image = vidu_face_to_image;
    Hooks.dispatch_event = dispatch_event;   // events done by `do` go to the faces
    GuiHooks.event_face = vidu_event_face;
    dialog_install_hooks();   // the fatal message box and the security question
}
