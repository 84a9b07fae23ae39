// Raising errors from the catalogue, catch points, printing and halting.
// Relies on the system object (boot.cpp) for the catalogue and prototype, eval.cpp to
// reduce message blocks, and the molder (through the debug formatter) to print values.
#include "error.h"
#include <string>
#include "boot.h"
#include "compiled.h"
#include "debug.h"
#include "eval.h"
#include "fast.h"
#include "function.h"
#include "hooks.h"
#include "types.h"

// Builds error values from the catalogue in the system object, throws them to the innermost catch
// point and prints those nobody catches. A raise fills ErrorCell through err_make_args and
// err_make, copies it to ThrownValue and throws ErrorUnwind; the catch point then puts back the
// state it saved. Until err_init_prototype has set up the prototype, an error carries only its
// code, and a raise with no catch point panics. ErrorCell and ThrownValue are reused by each
// raise, so a caller that needs an error longer must copy it.
CatchFrame* CatchPointer;
Cell* ThrownValue;
Cell* ErrorPrototype;
Cell* ErrorCell;
Cell* MissingValueCell;
Position NearPosition;
const Cell* WhereCell;
int TraceDepth;
int BootStage;
int ExitCode;
uint64_t CallDepth;

// Saves stack depths and pointers, not contents, so restoring can only cut back what the body
// added. The frame is linked in by address: it must stay alive until it is left or restored, and
// frames must be closed in reverse order.
void err_catch_enter(CatchFrame* f) {
    f->previous = CatchPointer;
    f->near_position = NearPosition;
    f->frame_depth = FrameStack->tail;
    f->protect_tail = ProtectStack->tail;
    f->hold = GcHoldDepth;
    f->trace_depth = TraceDepth;
    f->where = WhereCell;
    f->call_depth = CallDepth;
    CatchPointer = f;
}

// Puts back only the catch pointer and the position. A body that finishes normally is expected to
// have balanced its own frames, holds and depths.
void err_catch_leave(CatchFrame* f) {
    CatchPointer = f->previous;
    NearPosition = f->near_position;
}

void err_catch_restore(CatchFrame* f) {
    CatchPointer = f->previous;
    GcHoldDepth = f->hold;
    WhereCell = f->where;
    TraceDepth = f->trace_depth;
    CallDepth = f->call_depth;
    // Only ever shortens the stack; one already below the saved tail is left as it is.
    if (ProtectStack->tail > f->protect_tail) {
        ProtectStack->tail = f->protect_tail;
        ser_terminate(ProtectStack);
    }
    ctx_unwind_frames(f->frame_depth);
    NearPosition = f->near_position;
}

static bool prototype_ready() { return ErrorPrototype && ErrorPrototype->type == T_ERROR; }

void err_init_prototype() {
    ErrorCell = mem_root_cell();
    MissingValueCell = mem_root_cell();
    val_init_string(MissingValueCell, "(missing value)", 15);
    ThrownValue = mem_root_cell();
    ErrorPrototype = mem_root_cell();
    Cell* proto = boot_standard_value(STD_ERROR);
    if (proto && proto->type == T_OBJECT) {
        *ErrorPrototype = *proto;
        // This type is what prototype_ready tests. The copied cell still shares the standard
        // object's context, which err_make reads as its template.
        ErrorPrototype->type = T_ERROR;
        ErrorPrototype->p.obj.spec = nullptr;
    }
}

// Roots needed before the system object exists, so that early raises can be caught.
static void err_early_roots() {
    // One test covers both cells, as they are made together. err_init_prototype later points both
    // globals at new cells.
    if (!ThrownValue) {
        ThrownValue = mem_root_cell();
        ErrorCell = mem_root_cell();
    }
}

static Context* category_object(int code) {
    Cell* catalogue = boot_system_value(SYS_ERROR);
    // A broken catalogue panics instead of raising, because a raise would look up its own category
    // here and fail the same way.
    if (!catalogue || catalogue->type != T_OBJECT) dbg_panic(PANIC_ERR_CATEGORY, code);
    Context* errors = val_context(catalogue);
    // A code is category * 100 + message: 312 means the slot 3 past ERRCAT_THROW, and in that
    // category the message 12 past ERRMSG_FIRST.
    uint32_t slot = (uint32_t)(code / 100) + ERRCAT_THROW;
    if (slot >= ctx_slots(errors) || ctx_value(errors, slot)->type != T_OBJECT) dbg_panic(PANIC_ERR_CATEGORY, code);
    return val_context(ctx_value(errors, slot));
}

void err_make(int code) {
    if (!prototype_ready()) {
        // With no prototype there is no context to fill, so a bare code is all a catch point can
        // get; with no catch point either, only a panic can report it.
        if (!CatchPointer || !ThrownValue) dbg_panic(PANIC_BOOT, code);
        val_clear(ErrorCell, T_ERROR);
        ErrorCell->p.obj.code = (uint64_t)code;
        return;
    }
    Context* proto = val_context(ErrorPrototype);
    Context* category = category_object(code);
    uint32_t msg_slot = (uint32_t)(code % 100) + ERRMSG_FIRST;
    if (msg_slot >= ctx_slots(category)) dbg_panic(PANIC_ERR_INDEX, code);
    GcHold hold;
    Context* ctx = ctx_make(proto, ctx_slots(proto), true);
    // Copies the template's values, including its self slot, which is therefore pointed at the new
    // context below.
    for (uint32_t i = 0; i < ctx_slots(proto); i++) *ctx_value(ctx, i) = *ctx_value(proto, i);
    val_clear(ErrorCell, T_ERROR);
    ErrorCell->p.obj.context = ctx;
    ErrorCell->p.obj.code = (uint64_t)code;
    val_init_object(ctx_value(ctx, EF_SELF), T_OBJECT, ctx);
    val_init_integer(ctx_value(ctx, EF_CODE), code);
    Cell* catalogue = boot_system_value(SYS_ERROR);
    Context* errors = val_context(catalogue);
    uint32_t cat_slot = (uint32_t)(code / 100) + ERRCAT_THROW;
    Cell* type = ctx_value(ctx, EF_TYPE);
    val_init_word(type, (uint32_t)ctx_key(errors, cat_slot)->p.key.symbol);
    type->flags = 0;
    // The type word is bound by hand to its slot in the catalogue, and the id word below to its
    // slot in the category, so each leads to the entry it names.
    type->p.wrd.context = errors;
    type->p.wrd.index = cat_slot;
    Cell* id = ctx_value(ctx, EF_ID);
    val_init_word(id, (uint32_t)ctx_key(category, msg_slot)->p.key.symbol);
    id->flags = 0;
    id->p.wrd.context = category;
    id->p.wrd.index = msg_slot;
}

static void set_near(Context* ctx, const Position* at) {
    Cell* near = ctx_value(ctx, EF_NEAR);
    if (!at || !at->series) {
        val_init_none(near);
        return;
    }
    Series* s = at->series;
    // An index past the tail is pulled back to it, giving an empty block. Otherwise up to five
    // values are kept: tail 12 and index 9 give 3, index 2 gives 5.
    uint32_t index = at->index < s->tail ? at->index : s->tail;
    uint32_t count = s->tail - index;
    if (count > 5) count = 5;
    fast_error_cells(ser_cell(s, index), count);
    cmp_error_cells(ser_cell(s, index), count);
    Series* block = ser_make_block(ser_cell(s, index), count);
    // Only the copy's first value loses its line marker; the source series keeps its layout.
    if (count) ser_cell(block, 0)->markers &= ~MARK_NEWLINE;
    val_init_series(near, T_BLOCK, block, 0);
}

void err_make_args(int code, const Cell* arg1, const Cell* arg2, const Position* at) {
    GcHold hold;
    Cell a1, a2;   // the arguments may live in cells that err_make reuses
    if (arg1) a1 = *arg1;
    if (arg2) a2 = *arg2;
    if (arg1) fast_error_cells(&a1, 1);
    if (arg2) fast_error_cells(&a2, 1);
    if (WhereCell) fast_error_cells(WhereCell, 1);
    if (arg1) cmp_error_cells(&a1, 1);
    if (arg2) cmp_error_cells(&a2, 1);
    err_make(code);
    // An early error has no context, so there are no argument, Where or Near fields to fill.
    if (!prototype_ready()) return;
    Context* ctx = val_context(ErrorCell);
    if (arg1) *ctx_value(ctx, EF_ARG1) = a1; else val_init_none(ctx_value(ctx, EF_ARG1));
    if (arg2) *ctx_value(ctx, EF_ARG2) = a2; else val_init_none(ctx_value(ctx, EF_ARG2));
    if (WhereCell) {
        *ctx_value(ctx, EF_WHERE) = *WhereCell;
        ctx_value(ctx, EF_WHERE)->markers = 0;
    } else {
        val_init_none(ctx_value(ctx, EF_WHERE));
    }
    set_near(ctx, at ? at : &NearPosition);
}

void err_set_near(Cell* error, const Position* at) {
    if (error->type == T_ERROR && error->p.obj.context) set_near(val_context(error), at);
}

bool err_arg1_is_error(const Cell* error) {
    return error->type == T_ERROR && error->p.obj.context &&
           ctx_value(val_context(error), EF_ARG1)->type == T_ERROR;
}

int err_code(const Cell* error) { return (int)error->p.obj.code; }

// The exception itself is empty and the error travels in ThrownValue. Since the next throw
// overwrites that cell, a handler has to copy it before running anything that may raise, as
// err_try does. With no catch point the error is printed and the run halts instead.
[[noreturn]] void err_throw(const Cell* error) {
    if (!CatchPointer) err_print_halt(error);
    if (!ThrownValue) dbg_panic(PANIC_BOOT, err_code(error));
    *ThrownValue = *error;
    throw ErrorUnwind{};
}

[[noreturn]] static void raise_with(int code, const Cell* a, const Cell* b, const Cell* c) {
    // Must precede err_make, which writes through ErrorCell even before the prototype exists.
    err_early_roots();
    err_make_args(code, a, b, nullptr);
    if (c && prototype_ready()) {
        fast_error_cells(c, 1);
        cmp_error_cells(c, 1);
        *ctx_value(val_context(ErrorCell), EF_ARG3) = *c;
    }
    // A local copy, because with no catch point err_throw prints the error, and a raise during
    // printing would refill ErrorCell.
    Cell error = *ErrorCell;
    err_throw(&error);
}

void err_raise(int code) { raise_with(code, nullptr, nullptr, nullptr); }
void err_raise_arg1(int code, const Cell* a) { raise_with(code, a, nullptr, nullptr); }
void err_raise_arg2(int code, const Cell* a, const Cell* b) { raise_with(code, a, b, nullptr); }
void err_raise_arg3(int code, const Cell* a, const Cell* b, const Cell* c) { raise_with(code, a, b, c); }
void err_raise_invalid_arg(const Cell* a) { raise_with(ERR_INVALID_ARG, a, nullptr, nullptr); }

void err_raise_text(int code, const char* text) {
    Cell a;
    val_init_string(&a, text, std::strlen(text));
    raise_with(code, &a, nullptr, nullptr);
}

void err_feature_na(const char* name) {
    Cell word;
    val_init_word(&word, sym_intern(name, 0));
    const Cell* saved = WhereCell;
    WhereCell = &word;   // the placeholder names itself in the Where line
    err_early_roots();
    err_make_args(ERR_FEATURE_NA, &word, nullptr, nullptr);
    // Put back before the throw, as WhereCell must not go on pointing at the local word once this
    // function is left.
    WhereCell = saved;
    Cell error = *ErrorCell;
    err_throw(&error);
}

// Appends text to a line buffer, cut after max bytes with "..." appended.
// Appends the text cut after max characters of its own, with "..." where it was cut.
static void append_cut(std::string& line, const char* text, uint64_t len, uint64_t max) {
    // The dots come on top of max: with max 120, a text of 130 bytes adds 123, while one of
    // exactly 120 is added whole without dots.
    line.append(text, len < max ? len : max);
    if (len > max) line += "...";
}

static void form_into(std::string& out, const Cell* v, bool mold) {
    GcHold hold;
    Series* s = ser_make(64, 1, true);
    s->tail = 0;
    ser_terminate(s);
    // The hook's last argument asks for formed text, the opposite of mold.
    Hooks.debug_mold(s, v, !mold);
    out.append((const char*)s->data, s->tail);
}

// The error's message, its arguments formed into it.
static std::string message_text(const Cell* error) {
    Context* ctx = val_context(error);
    int code = err_code(error);
    Context* category = category_object(code);
    Cell* message = ctx_value(category, (uint32_t)(code % 100) + ERRMSG_FIRST);
    std::string text;
    if (message->type == T_BLOCK) {
        // Writes the placeholder into the error's own fields, so the error keeps it after the
        // report.
        for (int k = EF_ARG1; k <= EF_ARG3; k++)
            if (ctx_value(ctx, k)->type == T_UNSET) *ctx_value(ctx, k) = *MissingValueCell;
        Cell copy;
        // The loop below overwrites words with their values, so it works on a copy; the
        // catalogue's message must keep its words for the next error.
        val_init_series(&copy, T_BLOCK, ser_copy_block(val_series(message), val_index(message), 0, true), 0);
        GcProtect keep;
        gc_protect_value(&copy);
        // Binds the message's words to the error's context, so that a word such as arg1 finds this
        // error's field.
        ctx_bind_block(ctx, ser_cells(val_series(&copy)), false);
        // The arguments are shown as values: a function in arg1 is molded, never called.
        Series* parts = val_series(&copy);
        // Replaces each word or get-word by the value it refers to, or by the placeholder if it
        // has none. The block can then be formed without evaluating it.
        for (uint32_t i = 0; i < parts->tail; i++) {
            Cell* c = ser_cell(parts, i);
            if (c->type != T_WORD && c->type != T_GET_WORD) continue;
            Cell* v = ctx_word_get_quiet(c);
            *c = (v && v->type != T_UNSET) ? *v : *MissingValueCell;
            c->markers = 0;
        }
        form_into(text, &copy, false);
    } else {
        form_into(text, message, false);
    }
    return text;
}

// The category and the message, as the report's first line shows them.
static std::string report_line(const Cell* error) {
    std::string line;
    form_into(line, ctx_value(category_object(err_code(error)), ERRMSG_TYPE), false);
    line += ": ";
    std::string text = message_text(error);
    append_cut(line, text.data(), text.size(), 120);
    return line;
}

std::string err_report_line(const Cell* error) {
    if (error->type != T_ERROR || !error->p.obj.context) return "Error";
    return report_line(error);
}

void err_print(const Cell* error) {
    // Cleared first, so that an error raised while the report is being built does not take over
    // the old Where.
    WhereCell = nullptr;
    if (!error->p.obj.context) {
        dbg_printf("** Error: %d", err_code(error));
        return;
    }
    Context* ctx = val_context(error);
    std::string line = "** " + report_line(error) + "\n";
    Cell* where = ctx_value(ctx, EF_WHERE);
    if (where->type != T_NONE) {
        line += "** Where: ";
        form_into(line, where, true);
        line += "\n";
    }
    Cell* near = ctx_value(ctx, EF_NEAR);
    if (near->type != T_NONE) {
        std::string n;
        if (near->type == T_STRING) {
            n.assign((const char*)val_series(near)->data + val_index(near), val_series(near)->tail - val_index(near));
        } else if (type_is_any_block(near->type)) {
            Series* s = val_series(near);
            for (uint32_t i = val_index(near); i < s->tail; i++) {
                // molded as the block's own lines: a value marked to start a line starts one
                if (i > val_index(near)) n += (ser_cell(s, i)->markers & MARK_NEWLINE) ? '\n' : ' ';
                form_into(n, ser_cell(s, i), true);
                // Stops a long block early. The limit lies above the 120 bytes kept below, so a
                // text stopped here is still cut and marked with dots.
                if (n.size() > 130) break;
            }
        } else {
            form_into(n, near, true);
        }
        line += "** Near: ";
        append_cut(line, n.data(), n.size(), 120);
        line += "\n";
    }
    // The report of an output that cannot be written goes where it can still be read.
    if (!err_try([&] { dbg_print_bytes(line.data(), line.size()); }, nullptr)) std::fputs(line.c_str(), stderr);
}

void err_print_halt(const Cell* error) {
    // The caller may pass ErrorCell itself, which a raise during printing would overwrite.
    Cell copy = *error;
    err_print(&copy);
    err_halt();
}

// Clears the catch chain and unwinds past error handlers. Each err_try passed on the way restores
// its saved state and rethrows, since it turns only ErrorUnwind into a result.
void err_halt() {
    CatchPointer = nullptr;
    throw HaltUnwind{};
}

void err_halt_text(int n) {
    Cell text;
    const char* t = boot_text(n);
    val_init_string(&text, t, std::strlen(t));
    err_early_roots();
    err_make_args(ERR_MESSAGE, &text, nullptr, nullptr);
    Cell error = *ErrorCell;
    err_print_halt(&error);
}

void err_fatal_exit(const char* message) {
    // No message means a plain quit, which leaves ExitCode alone and prints nothing.
    if (!message) throw QuitUnwind{1};
    // An exit code already set is kept. A negative one suppresses both the printed message and the
    // box, but the fatal unwind still happens.
    if (ExitCode == 0) ExitCode = 20;
    if (ExitCode >= 0) {
        std::fputs(message, stderr);
        std::fputs("\n", stderr);
        Hooks.fatal_box(message);   // the window layer's box, if any
    }
    throw QuitUnwind{2};
}

// Handles make and to for errors, returning the new error in ResultCell without throwing it. A
// string becomes the message of a general error. A block gives a category word, a message word, up
// to three arguments and an optional Near block, in that order.
Cell* type_error(Context* frame, int action) {
    if (action != A_MAKE && action != A_TO) type_raise_cannot_use(T_ERROR, action);
    Cell* spec = arg(frame, ACTION_MAKE_ARG_SPEC);
    if (type_is_any_string(spec->type)) {
        Cell text = *spec;
        err_make_args(ERR_MESSAGE, &text, nullptr, nullptr);
        *ResultCell = *ErrorCell;
        return ResultCell;
    }
    if (spec->type != T_BLOCK) err_raise_invalid_arg(spec);
    Series* s = val_series(spec);
    uint32_t i = val_index(spec);
    Cell* items = ser_cell(s, i);
    uint32_t n = s->tail > i ? s->tail - i : 0;
    Cell* catalogue = boot_system_value(SYS_ERROR);
    // An empty block has no first item to blame, so the whole spec is reported instead.
    if (n < 2 || items[0].type != T_WORD || !catalogue) err_raise_invalid_arg(n ? &items[0] : spec);
    Context* errors = val_context(catalogue);
    int64_t cat = ctx_find_slot(errors, &items[0]);
    if (cat < 1 || ctx_value(errors, cat)->type != T_OBJECT) err_raise_invalid_arg(&items[0]);
    Context* category = val_context(ctx_value(errors, cat));
    if (items[1].type != T_WORD) err_raise_invalid_arg(&items[1]);
    int64_t msg = ctx_find_slot(category, &items[1]);
    // Slots before ERRMSG_FIRST hold the category's own fields, such as the title at ERRMSG_TYPE,
    // so a word naming one is refused along with unknown words.
    if (msg < ERRMSG_FIRST) err_raise_invalid_arg(&items[1]);
    // The reverse of the split in category_object and err_make: a category 3 past ERRCAT_THROW and
    // a message 12 past ERRMSG_FIRST give 312.
    int code = (int)(cat - ERRCAT_THROW) * 100 + (int)(msg - ERRMSG_FIRST);
    Cell args[3];
    for (int k = 0; k < 3; k++) {
        // Items 2 to 4 are the arguments, with none for those left out: a block of three items
        // fills only the first.
        if ((uint32_t)(k + 2) < n) args[k] = items[k + 2];
        else val_init_none(&args[k]);
    }
    Position at = NearPosition;
    // A block as the sixth item replaces the current position as Near; an item of another type
    // there is ignored.
    if (n > 5 && items[5].type == T_BLOCK) at = Position{val_series(&items[5]), val_index(&items[5])};
    // Takes only two arguments, so the third is stored into the finished error afterwards.
    err_make_args(code, &args[0], &args[1], &at);
    *ctx_value(val_context(ErrorCell), EF_ARG3) = args[2];
    *ResultCell = *ErrorCell;
    return ResultCell;
}
