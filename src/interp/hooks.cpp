// The stand-ins of the core's plug-in rows: each does what the core does with no subsystem
// behind it, a quiet default or feature-na naming what is missing.
// Relies on error.h, series.h and collector.h (the port flag bits).
#include "hooks.h"
#include "collector.h"
#include "error.h"
#include "series.h"
#include "types.h"

static Cell* no_face_to_image(const Cell*) { err_feature_na("face-to-image"); }
static void no_dispatch_event(const Cell*) { err_feature_na("do of an event"); }
static void no_fatal_box(const char*) {}

// Without the list handler, a list equals only itself.
static int no_compare_list(const Cell* a, const Cell* b, bool) {
    if (val_series(a) == val_series(b) && val_index(a) == val_index(b)) return 0;
    err_feature_na("list-compare");
}

// Before the molder is ready: a string's own text, any other value its type's name.
static void no_debug_mold(Series* out, const Cell* v, bool) {
    if (v->type == T_STRING) ser_append(out, val_series(v)->data + val_index(v), val_series(v)->tail - val_index(v));
    else ser_append_cstr(out, type_names[v->type < T_MAX ? v->type : 0]);
}

static void no_symbol_interned(uint32_t) {}

// Without the port layer no port is ever flagged for closing: each reads as kept.
static uint32_t no_port_flags_get(const Cell*) { return PORT_KEEP; }
static void no_port_flags_set(const Cell*, uint32_t) {}
static void no_port_close(const Cell*) {}

static void no_mold_struct(const Cell*, Series*, const MoldOptions*) { err_feature_na("mold struct!"); }

// Before the system object is built a script header can be neither made nor checked.
static void no_make_header(Cell*, Series*) { err_feature_na("script header"); }
static bool no_system_version(Cell*) { err_feature_na("needs version"); }
static bool no_system_product(Cell*) { err_feature_na("needs product"); }
static bool no_system_mersk(Cell*) { err_feature_na("needs mersk"); }
static int no_component_version(const char*, Cell*) { err_feature_na("needs components"); }

CoreHooks Hooks = {
    no_face_to_image, no_dispatch_event, no_fatal_box, no_compare_list, no_debug_mold,
    no_symbol_interned, no_port_flags_get, no_port_flags_set, no_port_close, no_mold_struct,
    no_make_header, no_system_version, no_system_product, no_system_mersk, no_component_version,
};
