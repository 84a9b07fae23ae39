// Boot stages and the exit path. Stage 0 brings up memory, symbols, the global context
// and the datatypes; later stages come with the boot script.
// Relies on every core module.
#include "boot.h"
#include "debug.h"
#include "eval.h"
#include "function.h"
#include "types.h"

Context* SystemContext;

Cell* boot_system_value(int slot) {
    if (!SystemContext || (uint32_t)slot >= ctx_slots(SystemContext)) return nullptr;
    return ctx_value(SystemContext, slot);
}

Cell* boot_standard_value(int slot) {
    Cell* standard = boot_system_value(SYS_STANDARD_SLOT);
    if (!standard || standard->type != T_OBJECT) return nullptr;
    Context* ctx = val_context(standard);
    if ((uint32_t)slot >= ctx_slots(ctx)) return nullptr;
    return ctx_value(ctx, slot);
}

const char* boot_text(int n) { return ""; }

void boot_core_init() {
    char here;
    if (!eval_stack_top) eval_init_stack(&here);
    BootStage = 0;
    TraceValues = false;
    mem_init();
    dbg_alloc_buffers();
    sym_init();
    ctx_init_global();
    type_init_table();
    type_define_datatypes();
    type_define_operators();
    type_define_tests();
}

int boot_run(OptionsRecord* options, int argc, char** argv) {
    try {
        boot_core_init();
    } catch (QuitUnwind&) {
    } catch (HaltUnwind&) {
        if (!ExitCode) ExitCode = 1;
    }
    return ExitCode;
}
