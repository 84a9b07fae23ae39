// The C call layer for x86-64 System V. Relies on the compiler placing a call's arguments by
// the same ABI: a call through a pointer typed with six integers, eight doubles and then
// variadic eightbytes puts our arrays into rdi..r9, xmm0-7 and the stack, in order, with
// al = 8 for variadic callees.
#include "ccall.h"
#include <cstring>

void ccall_begin(CcallArgs* a) { std::memset(a, 0, sizeof *a); }

static bool ccall_on_stack(CcallArgs* a, uint64_t bits) {
    if (a->stacks >= CCALL_STACK) return false;
    a->stack[a->stacks++] = bits;
    return true;
}

bool ccall_add_integer(CcallArgs* a, uint64_t v) {
    if (a->gprs < CCALL_GPR) {
        a->gpr[a->gprs++] = v;
        return true;
    }
    return ccall_on_stack(a, v);
}

bool ccall_add_float(CcallArgs* a, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    if (a->xmms < CCALL_XMM) {
        a->xmm[a->xmms++] = bits;
        return true;
    }
    return ccall_on_stack(a, bits);
}

bool ccall_add_double(CcallArgs* a, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    if (a->xmms < CCALL_XMM) {
        a->xmm[a->xmms++] = bits;
        return true;
    }
    return ccall_on_stack(a, bits);
}

#define CCALL_PARAMS uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, \
    double, double, double, double, double, double, double, double, ...
typedef uint64_t (*IntegerCall)(CCALL_PARAMS);
typedef double (*DoubleCall)(CCALL_PARAMS);
typedef float (*FloatCall)(CCALL_PARAMS);

// Every register and all stack words are always passed: the callee reads what it declares
// and the caller removes the rest.
#define CCALL_ARGS g[0], g[1], g[2], g[3], g[4], g[5], x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7], \
    s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11], s[12], s[13], s[14], \
    s[15], s[16], s[17], s[18], s[19], s[20], s[21], s[22], s[23], s[24], s[25]

void ccall_call(void* fn, const CcallArgs* a, int ret, CcallResult* out) {
    static_assert(CCALL_STACK == 26, "the argument list below names 26 stack words");
    const uint64_t* g = a->gpr;
    const uint64_t* s = a->stack;
    double x[CCALL_XMM];
    std::memcpy(x, a->xmm, sizeof x);   // bit patterns, moved unchanged into xmm registers
    std::memset(out, 0, sizeof *out);
    switch (ret) {
    case CCALL_RET_FLOAT:
        out->single = ((FloatCall)fn)(CCALL_ARGS);
        out->real = out->single;
        break;
    case CCALL_RET_DOUBLE:
        out->real = ((DoubleCall)fn)(CCALL_ARGS);
        break;
    default:
        out->integer = ((IntegerCall)fn)(CCALL_ARGS);
        break;
    }
}
