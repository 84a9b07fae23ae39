// C calls on x86-64 System V: a call layer that places integer, pointer, float and double
// arguments the way the ABI wants, and reads the result registers. Relies on nothing else.
#pragma once
#include <cstdint>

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
