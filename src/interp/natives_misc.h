// What the miscellaneous natives share with the rest of the system.
// Relies on natives.h.
#pragma once
#include "natives.h"

// The browser path recorded by set-browser-path, in the local form: a string!, or none.
extern Cell* BrowserPathCell;

// Boot stage 0: the root cells of these natives.
void natives_misc_init();
