// Shared libraries on x86-64 System V: the dynamic loader and the callback entry points that C
// code calls back into. The call layer is ccall.h. Relies on the C dynamic loader only; the
// interpreter's side of callbacks is callback.cpp.
#pragma once
#include <cstdint>

// ---- the dynamic loader ----
void* dl_open(const char* path, const char** message);   // null on failure; message may stay null
const char* dl_close(void* handle);                      // the loader's message, or null
void* dl_symbol(void* handle, const char* name);

// ---- callback entry points ----
// One entry per slot and return convention; entering one calls the handler with the
// saved argument registers, the caller's stack arguments and a result area.
enum { CALLBACK_SLOTS = 16, CALLBACK_GROUPS = 5 };
enum CallbackGroup { CB_RAW, CB_INTEGER, CB_FLOAT, CB_DOUBLE, CB_POINTER };

struct CallbackFrame {
    const uint64_t* gpr;     // the six integer argument registers
    const uint64_t* xmm;     // the eight vector argument registers, low 64 bits
    const uint64_t* stack;   // first stack argument
    uint64_t* result;        // [0] goes to rax, [1] to xmm0
};

void* dl_callback_entry(int slot, int group);
// Set by the interpreter: runs entry (slot, group).
