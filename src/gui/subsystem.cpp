// The Varo subsystem's rows: the event! handler, the graphics and Varo components with their
// hooks, and the window layer's exit. Relies on the core's component and boot tables; main
// calls gui_subsystem_init after the crypt subsystem.
#include "gui/subsystem.h"
#include "gui/event.h"
#include "gui/event_port.h"
#include "gui/window.h"
#include "interp/boot.h"
#include "interp/component.h"

// The Varo component's hook: its schemes.
static bool vidu_component_init() {
    sch_varo_register();
    return true;
}

static bool graphics_component_init() { return true; }

void gui_subsystem_init() {
    event_register_type();
    component_register("graphics", nullptr, 0, graphics_component_init);
    component_register("varo", nullptr, 0, vidu_component_init);
    boot_add_exit(vidu_shutdown);
}
