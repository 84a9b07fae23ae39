// The main native table: every subsystem registers its natives as rows {name, function}
// before boot, and each native spec of the boot script is bound to the row of its name. The
// natives themselves are declared beside their files (natives_core.h, natives_control.h, ...).
// Relies on function.h for the calling convention.
#pragma once
#include "function.h"

void native_register(const NativeRow* rows, uint32_t count);   // a name already held panics naming it
void native_register_core();                                   // the natives of the core itself
const NativeRow* native_main_rows(uint32_t* count);
const NativeRow* native_find(const NativeRow* rows, uint32_t count, const char* name);   // null: none
// Every `name: native [spec]` of specs from index has a row by name and every row its spec, each
// name once; a fault panics naming the native. Answers the number of specs.
uint32_t native_check_table(Series* specs, uint32_t index, const NativeRow* rows, uint32_t count);
