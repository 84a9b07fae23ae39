// The dynamic loader, the C call layer and the callback entry points for x86-64 System V.
// Relies on dlfcn and on the compiler placing a call's arguments by the same ABI: a call
// through a pointer typed with six integers, eight doubles and then variadic eightbytes puts
// our arrays into rdi..r9, xmm0-7 and the stack, in order, with al = 8 for variadic callees.
#include "dynlib.h"
#include "port_hooks.h"
#include <dlfcn.h>
#include <cstring>

void* dl_open(const char* path, const char** message) {
    dlerror();
    void* h = dlopen(path, RTLD_LAZY);
    *message = h ? nullptr : dlerror();
    return h;
}

const char* dl_close(void* handle) {
    dlerror();
    dlclose(handle);
    return dlerror();
}

void* dl_symbol(void* handle, const char* name) {
    dlerror();
    return dlsym(handle, name);
}

// ---- calls ----

void ccall_begin(CcallArgs* a) { std::memset(a, 0, sizeof *a); }

static bool on_stack(CcallArgs* a, uint64_t bits) {
    if (a->stacks >= CCALL_STACK) return false;
    a->stack[a->stacks++] = bits;
    return true;
}

bool ccall_add_integer(CcallArgs* a, uint64_t v) {
    if (a->gprs < CCALL_GPR) {
        a->gpr[a->gprs++] = v;
        return true;
    }
    return on_stack(a, v);
}

bool ccall_add_float(CcallArgs* a, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    if (a->xmms < CCALL_XMM) {
        a->xmm[a->xmms++] = bits;
        return true;
    }
    return on_stack(a, bits);
}

bool ccall_add_double(CcallArgs* a, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    if (a->xmms < CCALL_XMM) {
        a->xmm[a->xmms++] = bits;
        return true;
    }
    return on_stack(a, bits);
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

// ---- callback entry points ----

extern "C" __attribute__((used)) void vantu_callback_enter(int index, uint64_t* registers, const uint64_t* stack, uint64_t* result) {
    result[0] = result[1] = 0;
    CallbackFrame frame{registers, registers + 6, stack, result};
    PortHooks.callback_run(index / CALLBACK_GROUPS, index % CALLBACK_GROUPS, &frame);
}

extern "C" char vantu_callback_entries[];

// Each entry is 16 bytes: it loads its number and jumps to the common part, which saves the
// argument registers beside a result area and calls vantu_callback_enter.
asm(R"(
    .text
    .p2align 4
    .globl vantu_callback_entries
    .hidden vantu_callback_entries
    .type vantu_callback_entries, @function
vantu_callback_entries:
    .cfi_startproc
    .set vantu_callback_number, 0
    .rept 80
    .p2align 4
    endbr64
    movl $vantu_callback_number, %r11d
    jmp vantu_callback_common
    .set vantu_callback_number, vantu_callback_number + 1
    .endr
    .cfi_endproc
    .size vantu_callback_entries, . - vantu_callback_entries

    .p2align 4
    .type vantu_callback_common, @function
vantu_callback_common:
    .cfi_startproc
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    subq $128, %rsp
    movq %rdi, 0(%rsp)
    movq %rsi, 8(%rsp)
    movq %rdx, 16(%rsp)
    movq %rcx, 24(%rsp)
    movq %r8, 32(%rsp)
    movq %r9, 40(%rsp)
    movq %xmm0, 48(%rsp)
    movq %xmm1, 56(%rsp)
    movq %xmm2, 64(%rsp)
    movq %xmm3, 72(%rsp)
    movq %xmm4, 80(%rsp)
    movq %xmm5, 88(%rsp)
    movq %xmm6, 96(%rsp)
    movq %xmm7, 104(%rsp)
    movl %r11d, %edi
    movq %rsp, %rsi
    leaq 16(%rbp), %rdx
    leaq 112(%rsp), %rcx
    call vantu_callback_enter@PLT
    movq 112(%rsp), %rax
    movq 120(%rsp), %xmm0
    leave
    .cfi_def_cfa %rsp, 8
    ret
    .cfi_endproc
    .size vantu_callback_common, . - vantu_callback_common
)");

void* callback_entry(int slot, int group) {
    static_assert(CALLBACK_SLOTS * CALLBACK_GROUPS == 80, "the entry table above holds 80 entries");
    if (slot < 0 || slot >= CALLBACK_SLOTS || group < 0 || group >= CALLBACK_GROUPS) return nullptr;
    return vantu_callback_entries + 16 * (slot * CALLBACK_GROUPS + group);
}
