// The window layer's plug-in rows: what the event and effect code calls that the face manager
// or the draw subsystem supplies. Every row starts as a stand-in that does the no-subsystem
// thing, so no caller tests for null; gui_subsystem_init and draw_subsystem_init fill them.
#pragma once
#include <cstdint>
#include "interp/cell.h"

struct GuiHookTable {
    // the face an event's window slot shows; out stays none when there is none
    void (*event_face)(int slot, Cell* out);
    // the `draw` effect of a face: the draw block onto the image
    void (*effect_draw)(const Cell* image, int32_t color, const Cell* block);
};

extern GuiHookTable GuiHooks;
