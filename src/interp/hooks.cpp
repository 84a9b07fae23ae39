// The stand-ins of the core's plug-in rows: each does what the core does with no subsystem
// behind it, a quiet default or feature-na naming what is missing.
// Relies on error.h and series.h.
#include "hooks.h"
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

CoreHooks Hooks = {
    no_face_to_image, no_dispatch_event, no_fatal_box, no_compare_list, no_debug_mold,
    no_symbol_interned,
};
