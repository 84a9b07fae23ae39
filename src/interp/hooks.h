// The core's plug-in rows: what the core calls that another subsystem (or a later part of the
// core's own boot) supplies. Every row starts as a stand-in that does what the core does alone,
// so no caller tests for null; each subsystem's init fills its own rows before boot.
#pragma once
#include <cstdint>
#include "cell.h"

struct CoreHooks {
    // the window layer: a face as an image (make image! face), an event done by `do`
    Cell* (*face_to_image)(const Cell* face);
    void (*dispatch_event)(const Cell* event);
    // the window layer's message box for a fatal exit, after the message went to standard error
    void (*fatal_box)(const char* message);
    // the list! datatype's comparison, filled when the series handlers are installed
    int (*compare_list)(const Cell* a, const Cell* b, bool case_sensitive);
    // the molder serving the debug formatter and error printing, filled by mold_init
    void (*debug_mold)(Series* out, const Cell* value, bool form);
    // sees each symbol interned; the boot-image maker watches while it scans
    void (*symbol_interned)(uint32_t id);
};

extern CoreHooks Hooks;
