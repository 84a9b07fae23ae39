// C callbacks: slots whose entry addresses call back into a function! of the language.
#pragma once
#include "interp/cell.h"

// Takes count consecutive slots for the callback type blocks of a routine; -1 when count is 0.
int callback_take_slots(const Cell* const* type_blocks, int count, uint32_t library_serial);
void callback_release_library(uint32_t library_serial);
void* callback_arm(int slot, const Cell* function);   // the entry address C may call
void callback_rethrow_pending();                       // a halt or quit met inside a callback
void callback_init();

// The entry every armed callback calls, through the port layer's plug-in row.
struct CallbackFrame;
void callback_run_entry(int slot, int group, CallbackFrame* frame);
