// The graphics subsystem's rows in the core's tables, filled before boot.
// Relies on boot.h (stage-1 steps) and the effect pipeline.
#include "gui/subsystem.h"
#include "gui/effect.h"
#include "interp/boot.h"

// Until the graphics component has an init hook of its own, the effect pipeline is made ready
// as soon as the boot words exist.
static void gui_stage1(OptionsRecord*, int, char**) { fx_component_init(); }

void gui_subsystem_init() {
    boot_add_stage1(gui_stage1);
}
