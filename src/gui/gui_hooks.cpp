// The stand-ins of the window layer's plug-in rows: no face for an event, no draw effect.
// Relies on error.h for feature-na.
#include "gui/gui_hooks.h"
#include "interp/error.h"

static void no_event_face(int, Cell*) {}
static void no_effect_draw(const Cell*, int32_t, const Cell*) { err_feature_na("draw"); }

GuiHookTable GuiHooks = {no_event_face, no_effect_draw};
