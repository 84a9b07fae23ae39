// The dynamic loader and the callback entry points for x86-64 System V. Relies on dlfcn and,
// for the entries, on the port layer's hook that runs a callback.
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

void* dl_callback_entry(int slot, int group) {
    static_assert(CALLBACK_SLOTS * CALLBACK_GROUPS == 80, "the entry table above holds 80 entries");
    if (slot < 0 || slot >= CALLBACK_SLOTS || group < 0 || group >= CALLBACK_GROUPS) return nullptr;
    return vantu_callback_entries + 16 * (slot * CALLBACK_GROUPS + group);
}
