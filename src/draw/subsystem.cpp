// The draw subsystem's rows: the draw component with its native and init hook, and the entry
// the face effect pipeline calls for the `draw` effect.
// Relies on the component table of the core; main calls draw_subsystem_init before boot.
#include "draw/subsystem.h"
#include <iterator>
#include "draw/draw.h"
#include "gui/gui_hooks.h"
#include "interp/component.h"

void draw_subsystem_init() {
    component_register("draw", DrawNatives, std::size(DrawNatives), draw_component_init);
    GuiHooks.effect_draw = draw_run_block;   // the `draw` effect of faces
}
