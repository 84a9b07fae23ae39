// Shared libraries and C calls on x86-64 System V: the dynamic loader, a call layer that places
// integer, pointer, float and double arguments the way the ABI wants, and callback entry points.
// Relies on the C dynamic loader only; the interpreter's side of callbacks is callback.cpp.
#pragma once
#include <cstdint>

// ---- the dynamic loader ----
void* dl_open(const char* path, const char** message);   // null on failure; message may stay null
const char* dl_close(void* handle);                      // the loader's message, or null
void* dl_symbol(void* handle, const char* name);

// ---- calls ----
enum { CCALL_GPR = 6, CCALL_XMM = 8, CCALL_STACK = 26 };
enum CcallReturn { CCALL_RET_VOID, CCALL_RET_INT, CCALL_RET_FLOAT, CCALL_RET_DOUBLE };

struct CcallArgs {
    uint64_t gpr[CCALL_GPR];       // rdi rsi rdx rcx r8 r9
    uint64_t xmm[CCALL_XMM];       // xmm0-7, low bits; a float in the low 32
    uint64_t stack[CCALL_STACK];   // eightbytes in argument order
    int gprs, xmms, stacks;
};

struct CcallResult {
    uint64_t integer;   // rax
    double real;        // xmm0 as a double
    float single;       // xmm0 as a float
};

void ccall_begin(CcallArgs* a);
bool ccall_add_integer(CcallArgs* a, uint64_t v);   // false: no room left
bool ccall_add_float(CcallArgs* a, float v);
bool ccall_add_double(CcallArgs* a, double v);
void ccall_call(void* fn, const CcallArgs* a, int ret, CcallResult* out);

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

void* callback_entry(int slot, int group);
// Set by the interpreter: runs entry (slot, group).
