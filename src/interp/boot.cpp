// Boot stages 0 to 3: the core, the boot script's action, native and system blocks, the
// base definitions, the initialisation and start-up code, the console loop, the exit path.
// Relies on every core module, the scanner for the boot script and compress.cpp to unpack it.
#include "boot.h"
#include "console.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "bootimg.h"
#include "component.h"
#include "fast.h"
#include "compress.h"
#include "debug.h"
#include "eval.h"
#include "function.h"
#include "literal.h"
#include "load.h"
#include "mold.h"
#include "natives.h"
#include "natives_misc.h"
#include "options.h"
#include "host.h"
#include "startup.h"
#include "types.h"

extern const unsigned char boot_script_data[];
extern const uint32_t boot_script_size;

Context* SystemContext;
static Cell* BootBlocksCell;   // the scanned outer block of eight blocks
static Cell* SystemCell;
uint32_t BootWordTable[BW_COUNT];
static uint32_t ActionNext;
// Steps the subsystems add, in order: few, and all added before boot.
enum { BOOT_HOOKS_MAX = 16 };
static BootStage1Hook stage1_hooks[BOOT_HOOKS_MAX];
static int stage1_count;
static void (*exit_hooks[BOOT_HOOKS_MAX])();
static int exit_count;

void boot_add_stage1(BootStage1Hook hook) {
    if (stage1_count == BOOT_HOOKS_MAX) dbg_panic(PANIC_BOOT, 1);
    stage1_hooks[stage1_count++] = hook;
}

void boot_add_exit(void (*hook)()) {
    if (exit_count == BOOT_HOOKS_MAX) dbg_panic(PANIC_BOOT, 1);
    exit_hooks[exit_count++] = hook;
}

void boot_stage1(OptionsRecord* options, int argc, char** argv) {
    startup_stage1(options, argc, argv);
    for (int i = 0; i < stage1_count; i++) stage1_hooks[i](options, argc, argv);
}

Series* boot_block(int n) {
    if (!BootBlocksCell || BootBlocksCell->type != T_BLOCK) return nullptr;
    Series* outer = val_series(BootBlocksCell);
    if ((uint32_t)n >= outer->tail) return nullptr;
    Cell* b = ser_cell(outer, n);
    return b->type == T_BLOCK ? val_series(b) : nullptr;
}

Cell* boot_system_value(int slot) {
    if (!SystemContext || slot < 0 || (uint32_t)slot >= ctx_slots(SystemContext)) return nullptr;
    return ctx_value(SystemContext, slot);
}

static Cell* object_field(Cell* obj, int slot) {
    if (!obj || obj->type != T_OBJECT) return nullptr;
    Context* ctx = val_context(obj);
    if (slot < 0 || (uint32_t)slot >= ctx_slots(ctx)) return nullptr;
    return ctx_value(ctx, slot);
}

Cell* boot_standard_value(int slot) { return object_field(boot_system_value(SYS_STANDARD), slot); }

static Cell* object_slot(Cell* obj, const char* field) {
    if (!obj || (obj->type != T_OBJECT && obj->type != T_PORT && obj->type != T_ERROR)) return nullptr;
    int64_t slot = ctx_find_symbol(val_context(obj), sym_intern(field, 0));
    return slot > 0 ? ctx_value(val_context(obj), slot) : nullptr;
}

Cell* boot_system_field(const char* object, const char* field) {
    if (!SystemContext) return nullptr;
    int64_t slot = ctx_find_symbol(SystemContext, sym_intern(object, 0));
    if (slot <= 0) return nullptr;
    return object_slot(ctx_value(SystemContext, slot), field);
}

Cell* boot_text_value(int n) {
    Series* texts = boot_block(5);
    if (!texts || n < 0 || (uint32_t)n >= texts->tail) return nullptr;
    return ser_cell(texts, n);
}

const char* boot_text(int n) {
    Cell* t = boot_text_value(n);
    if (!t || !type_is_any_string(t->type)) return "";
    return (const char*)val_series(t)->data + val_index(t);
}

static void boot_load_script() {
    Series* text = nullptr;
    Cell* scanned;
    Cell block;
    GcProtect keep;
    if (bootimg_is_image(boot_script_data, boot_script_size)) {
        // Scanned at build time; a damaged image stops the boot.
        ImageReader r;
        GcHold hold;
        if (!bootimg_open(&r, boot_script_data, boot_script_size) || r.has_header || !bootimg_section(&r, &block) ||
            !bootimg_done(&r))
            dbg_panic(PANIC_BOOT, 0);
        gc_protect_value(&block);
        scanned = &block;
    } else {
        int problem;
        if (!zlib_decompress_buffer(boot_script_data, boot_script_size, &text, &problem)) dbg_panic(PANIC_BOOT, problem);
        gc_protect_series(text);
        scanned = load_source((const char*)text->data, text->tail);
    }
    Series* top = val_series(scanned);
    if (top->tail < 1 || ser_cell(top, 0)->type != T_BLOCK) dbg_panic(PANIC_BOOT, 0);
    BootBlocksCell = mem_root_cell();
    *BootBlocksCell = *ser_cell(top, 0);
}

// Boot-only natives: action and infix number the boot script's action specs in order; native
// binds each native spec to the function registered under the spec's name.
// Their specs are the texts given to boot_define_native below, so their slots are named here.
enum : int { BOOT_ACTION_ARG_SPEC = 0, BOOT_INFIX_ARG_NAME = 0, BOOT_INFIX_ARG_WORD = 1, BOOT_NATIVE_ARG_SPEC = 0 };
static Cell* native_boot_action(Context* frame, Position* pos) {
    if (ActionNext >= A_MAX + 1) dbg_panic(PANIC_ACTIONS);
    Cell spec = *arg(frame, BOOT_ACTION_ARG_SPEC);
    Context* f = func_make_frame(nullptr, val_series(&spec), val_index(&spec));
    val_clear(ResultCell, T_ACTION);
    ResultCell->p.fn.spec = val_series(&spec);
    ResultCell->p.fn.frame = f;
    ResultCell->p.fn.action = ActionNext++;
    return ResultCell;
}

static Cell* native_boot_infix(Context* frame, Position* pos) {
    Cell* name = arg(frame, BOOT_INFIX_ARG_NAME);
    Cell* word = arg(frame, BOOT_INFIX_ARG_WORD);
    uint32_t id = sym_intern((const char*)val_series(name)->data + val_index(name), 0);
    Cell* target = ctx_global_value(id);
    if (!target) dbg_panic(PANIC_INFIX);
    Cell* action = ctx_global_value(val_word_sym(word));
    if (!action || action->type != T_ACTION) dbg_panic(PANIC_INFIX);
    *target = *action;
    target->type = T_OP;
    return UnsetCell;
}

static Cell* native_boot_native(Context* frame, Position* pos) {
    if (!NativeTableCurrent) err_raise(ERR_BAD_INTERNAL);
    Cell spec = *arg(frame, BOOT_NATIVE_ARG_SPEC);
    // The name is the set-word of `name: native [spec]`, just before the spec that was gathered.
    Series* s = pos->series;
    uint32_t at = pos->index;
    if (!s || at < 3 || at > s->tail || ser_cell(s, at - 3)->type != T_SET_WORD || ser_cell(s, at - 1)->type != T_BLOCK ||
        val_series(ser_cell(s, at - 1)) != val_series(&spec))
        dbg_panic(PANIC_NATIVE_NAME);
    const char* name = sym_name(val_word_sym(ser_cell(s, at - 3)));
    const NativeRow* row = native_find(NativeTableCurrent, NativeTableSize, name);
    if (!row) dbg_panic(PANIC_NATIVE_MISSING, name);
    Context* f = func_make_frame(nullptr, val_series(&spec), val_index(&spec));
    func_note_native(f, row->function);
    val_clear(ResultCell, T_NATIVE);
    ResultCell->p.fn.spec = val_series(&spec);
    ResultCell->p.fn.frame = f;
    ResultCell->p.fn.native = row->function;
    return ResultCell;
}

void boot_define_native(const char* spec_text, NativeFn fn, int type) {
    Cell* scanned = load_source(spec_text, std::strlen(spec_text));
    Cell block = *scanned;
    GcProtect keep;
    gc_protect_value(&block);
    Series* s = val_series(&block);
    if (s->tail < 1 || ser_cell(s, 0)->type != T_WORD) dbg_panic(PANIC_NATIVE_NAME);
    Cell name = *ser_cell(s, 0);
    ctx_bind_word(GlobalContext, &name, true);
    Cell* slot = ctx_word_get_quiet(&name);
    if (slot->type == T_NATIVE) dbg_panic(PANIC_NATIVE_TWICE, sym_name(val_word_sym(&name)));
    Series* spec = ser_copy_block(s, 1, 0, false);
    Cell spec_value;
    val_init_series(&spec_value, T_BLOCK, spec, 0);
    gc_protect_value(&spec_value);
    Context* f = func_make_frame(nullptr, spec, 0);
    slot = ctx_word_get_quiet(&name);
    val_clear(slot, type);
    slot->p.fn.spec = spec;
    slot->p.fn.frame = f;
    slot->p.fn.native = fn;
}

// Action words: the set-word before each `action` of block 0, numbered from 1, then the port actions.
static void fill_action_words() {
    Series* b0 = boot_block(0);
    uint32_t action_sym = sym_intern("action", 0);
    uint32_t n = 1;
    for (uint32_t i = 0; b0 && i + 1 < b0->tail && n < A_INIT; i++) {
        Cell* c = ser_cell(b0, i);
        Cell* next = ser_cell(b0, i + 1);
        if (c->type == T_SET_WORD && next->type == T_WORD && sym_same(val_word_sym(next), action_sym))
            ActionWordTable[n++] = val_word_sym(c);
    }
    for (int k = A_INIT; k < A_MAX; k++) ActionWordTable[k] = sym_intern(boot_action_names[k], 0);
    Cell* negate = ctx_global_value(sym_intern("negate", 0));
    NegateCell = mem_root_cell();
    if (negate) *NegateCell = *negate;
}

static void fill_boot_words() {
    Series* words = boot_block(4);
    for (uint32_t i = 0; i < BW_COUNT; i++) BootWordTable[i] = 0;
    if (!words) return;
    for (uint32_t i = 0; i < words->tail && i < BW_COUNT; i++) {
        Cell* w = ser_cell(words, i);
        if (w->type == T_WORD || w->type == T_LIT_WORD || w->type == T_REFINEMENT || w->type == T_GET_WORD)
            BootWordTable[i] = val_word_sym(w);
    }
}

static void make_base_object() {
    Context* ctx = ctx_make(nullptr, 1, false);
    Cell self;
    val_init_word(&self, sym_intern("self", 0));
    val_init_key(ctx_key(ctx, 0), &self);
    BaseObject = mem_root_cell();
    val_init_object(BaseObject, T_OBJECT, ctx);
    *ctx_value(ctx, 0) = *BaseObject;
}

void boot_init_types() {
    type_init_table();
    type_define_datatypes();
    type_define_tests();
    type_define_operators();
    boot_load_script();
    boot_define_native("action spec [block!]", native_boot_action, T_NATIVE);
    boot_define_native("infix name [string!] 'word [word!]", native_boot_infix, T_NATIVE);
    ActionNext = 1;
    Series* b0 = boot_block(0);
    if (b0) eval_do_global(b0, 0);
    fill_action_words();
    fill_boot_words();
    make_base_object();
}

void boot_init_natives() {
    boot_define_native("native spec [block!]", native_boot_native, T_NATIVE);
    ctx_define_global("nothing", T_UNSET, 0);
    val_init_none(ctx_define_global("none", T_NONE, 0));
    val_init_logic(ctx_define_global("true", T_LOGIC, 0), true);
    val_init_logic(ctx_define_global("false", T_LOGIC, 0), false);
    val_init_decimal(ctx_define_global("pi", T_DECIMAL, 0), 3.141592653589793);
    val_init_logic(ctx_define_global("net-watch", T_LOGIC, 0), false);
    native_register_core();
    // A boot image was made by the image step, which booted this core from the text and checked
    // its native table there: only a boot from the text checks it at the start.
    if (!boot_from_image()) boot_check_native_table();
    NativeTableCurrent = native_main_rows(&NativeTableSize);
    Series* b1 = boot_block(BOOT_BLOCK_NATIVES);
    if (b1) eval_do_global(b1, 0);
}

bool boot_from_image() { return bootimg_is_image(boot_script_data, boot_script_size); }

int boot_check_native_table() {
    uint32_t count;
    const NativeRow* rows = native_main_rows(&count);
    return (int)native_check_table(boot_block(BOOT_BLOCK_NATIVES), 0, rows, count);
}

// The time the program was built, noted by the build beside the boot data; the compiler's
// date for a tool linked without it.
extern const char VantuBuildTime[] __attribute__((weak));
static const char* build_time() { return VantuBuildTime ? VantuBuildTime : __DATE__; }

static void boot_init_system() {
    Series* b3 = boot_block(3);
    if (!b3) return;
    Cell sys = *eval_do_global(b3, 0);
    if (sys.type != T_OBJECT) dbg_panic(PANIC_BOOT, 3);
    // kept for the whole run by its root cell, not by a push left on the protect stack
    // (taking the cell allocates nothing, so sys needs no protection before it)
    SystemCell = mem_root_cell();
    *SystemCell = sys;
    SystemContext = val_context(&sys);
    Cell* version = boot_system_value(SYS_VERSION);
    if (version) {
        val_clear(version, T_TUPLE);
        const uint8_t v[5] = {VANTU_VERSION_MAJOR, VANTU_VERSION_MINOR, VANTU_VERSION_PATCH, 4, 3};
        version->p.tuple.length = 5;
        std::memcpy(version->p.tuple.bytes, v, 5);
    }
    Cell* words = boot_system_value(SYS_WORDS);
    if (words) val_init_object(words, T_OBJECT, GlobalContext);
    Cell* product = boot_system_value(SYS_PRODUCT);
    if (product) val_init_word(product, sym_intern("Tovel", 0));
    Cell* build = boot_system_value(SYS_BUILD);
    const char* built = build_time();
    if (build && !lit_date((const uint8_t*)built, std::strlen(built), build)) val_init_none(build);
}

// The boot makes its values once and keeps nearly all of them: a collection before the script
// runs would find little to free. The ballast starts large while the boot runs and is set to
// the limit the booted heap calls for before the start-up code; a boot that allocates past it
// still collects.
enum : int64_t { BOOT_BALLAST = 64000000 };

static void core_init(bool booting) {
    char here;
    if (!EvalStackTop) eval_init_stack(&here);
    BootStage = 0;
    eval_set_trace_values(false);
    SystemContext = nullptr;
    BootBlocksCell = nullptr;
    mem_init();
    if (booting) MemBallast = MemBallastLimit = BOOT_BALLAST;
    func_reset_cache();
    fast_reset();
    eval_reset_frames();
    dbg_alloc_buffers();
    sym_init();
    load_init();
    mold_init();
    ctx_init_global();
    boot_init_types();
    boot_init_natives();
    boot_init_system();
    err_init_prototype();
    startup_init();
    natives_misc_init();
}

void boot_core_init() { core_init(false); }

static void print_banner() {
    char line[80];
    const char* built = build_time();
    int day = (int)(std::strchr(built, '/') ? std::strchr(built, '/') - built : std::strlen(built));
    std::snprintf(line, sizeof line, "VANTU/Tovel %d.%d.%d.4.3 (%.*s)\n", VANTU_VERSION_MAJOR, VANTU_VERSION_MINOR,
                  VANTU_VERSION_PATCH, day, built);
    dbg_print(line);
}

static void run_block(int n) {
    Series* b = boot_block(n);
    if (b) eval_do_global(b, 0);
}

void boot_free_blocks() {
    Series* outer = BootBlocksCell ? val_series(BootBlocksCell) : nullptr;
    if (!outer) return;
    for (int n : {0, 1, 2, 3, 4, 6})
        if ((uint32_t)n < outer->tail) val_init_none(ser_cell(outer, n));
}

void boot_base_init() { run_block(2); }

int boot_run(OptionsRecord* options, int argc, char** argv) {
    try {
        try {
            core_init(true);
            if (!(options->flags & (OPT_NO_CONSOLE | OPT_QUIET))) print_banner();
            BootStage = 1;
            boot_stage1(options, argc, argv);
            boot_base_init();
            component_load_all(false);
            // No native can be made after the components: the boot-only `native` is unset by
            // the initialisation code, and the table it drew from is gone.
            NativeTableCurrent = nullptr;
            NativeTableSize = 0;
            BootStage = 2;
            component_run_blocks();
            run_block(6);
            fast_init();
            // No script may bind a C function to a spec of its own.
            if (Cell* n = ctx_global_value(sym_intern("native", 0))) val_init_unset(n);
            ctx_functions_settle();
            BootStage = 3;
            if (options->flags & OPT_TRACE) eval_set_trace_values(true);
            boot_free_blocks();
            MemBallast = MemBallastLimit = gc_next_limit();   // the booted heap counts as live
            // Test hook: collect at every allocation from here on, poisoning what is freed;
            // VANTU_TORTURE=N collects at every Nth (large programs under the sanitizer).
            if (const char* t = Host.env_get("VANTU_TORTURE"); t && *t >= '1' && *t <= '9') {
                int64_t stride = 0;
                for (; *t >= '0' && *t <= '9' && stride < 1000000; t++) stride = stride * 10 + (*t - '0');
                MemTortureStride = stride;
                MemBallastLimit = MemBallast = 0;
            }
        } catch (HaltUnwind&) {
            // An error before the console exists ends the program.
            if (!ExitCode) ExitCode = 50;
            throw QuitUnwind{2};
        }
        for (bool first = true;; first = false) {
            try {
                if (first) {
                    Cell r = *eval_do_global(boot_block(7) ? boot_block(7) : val_series(BlockCell), 0);
                    if (r.type == T_ERROR) err_print_halt(&r);
                }
                Ports.apply_command_line_policy();   // also when a start-up file ended in an error
                if (!(options->flags & OPT_NO_CONSOLE)) con_loop();
                break;
            } catch (HaltUnwind&) {
                Ports.apply_command_line_policy();
                // An error or halt in the start-up code: with no interactive console to
                // return to, it ends the run with a failure status.
                if ((options->flags & OPT_NO_CONSOLE) || !Host.console_interactive()) {
                    if (!ExitCode) ExitCode = 1;
                    break;
                }
            }
        }
    } catch (QuitUnwind&) {
    }
    for (int i = 0; i < exit_count; i++) exit_hooks[i]();
    return ExitCode;
}
