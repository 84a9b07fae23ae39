// Natives whose work comes with later parts of the system: each raises feature-na naming itself.
// One line each, so that building a native means deleting its line here.
#include "natives.h"

#define PENDING(fn, name) \
    Cell* fn(Context* frame, Position* pos) { err_feature_na(name); }

PENDING(native_alias, "alias")
PENDING(native_debase, "debase")
PENDING(native_dehex, "dehex")
PENDING(native_enbase, "enbase")
PENDING(native_free, "free")
PENDING(native_reverse, "reverse")
PENDING(native_shift, "shift")
PENDING(native_lowercase, "lowercase")
PENDING(native_uppercase, "uppercase")
PENDING(native_entab, "entab")
PENDING(native_detab, "detab")
PENDING(native_connected_q, "connected?")
PENDING(native_browse, "browse")
PENDING(native_launch, "launch")
PENDING(native_run, "run")
PENDING(native_set_browser_path, "set-browser-path")
PENDING(native_encloak, "encloak")
PENDING(native_decloak, "decloak")
PENDING(native_create_link, "create-link")
PENDING(native_do_browser, "do-browser")
