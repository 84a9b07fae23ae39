// The core's plug-in rows: what the core calls that another subsystem (or a later part of the
// core's own boot) supplies. Every row starts as a stand-in that does what the core does alone,
// so no caller tests for null; each subsystem's init fills its own rows before boot.
#pragma once
#include <cstdint>
#include "cell.h"

struct MoldOptions;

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
    // the port layer: a port's state flags as the collector reads and sets them, and its close
    uint32_t (*port_flags_get)(const Cell* port);
    void (*port_flags_set)(const Cell* port, uint32_t flags);
    void (*port_close)(const Cell* port);
    // the port layer's molder of a struct! value
    void (*mold_struct)(const Cell* value, Series* out, const MoldOptions* options);
    // what a script header needs from the system object, filled by the boot once it is built:
    // the header object made from system/standard/script and the (unevaluated) header block
    void (*make_header)(Cell* out, Series* header_block);
    // system/version, system/product, system/mersk into out; false when absent
    bool (*system_version)(Cell* out);
    bool (*system_product)(Cell* out);
    bool (*system_mersk)(Cell* out);
    // the header Version of the component so named in system/components; 0 absent, 1 found
    // with a tuple in out, 2 found without a tuple version
    int (*component_version)(const char* name, Cell* out);
};

extern CoreHooks Hooks;
