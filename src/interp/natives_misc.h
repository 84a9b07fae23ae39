// What the miscellaneous natives share with the rest of the system.
// Relies on function.h.
#pragma once
#include "function.h"

// The browser path recorded by set-browser-path, in the local form: a string!, or none.
extern Cell* BrowserPathCell;

// Boot stage 0: the root cells of these natives.
void natives_misc_init();

Cell* native_alias(Context* frame, Position* pos);
Cell* native_run(Context* frame, Position* pos);
Cell* native_set_browser_path(Context* frame, Position* pos);
Cell* native_encloak(Context* frame, Position* pos);
Cell* native_decloak(Context* frame, Position* pos);
Cell* native_create_link(Context* frame, Position* pos);
Cell* native_do_browser(Context* frame, Position* pos);
