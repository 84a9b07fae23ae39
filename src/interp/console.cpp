// The console loop: prompt, read, evaluate with global binding, print the result; every
// line runs under its own catch point so an error or halt returns to the prompt.
// Relies on eval.cpp, the loader and molder, and the console input of src/ports.
#include "boot.h"
#include "console.h"
#include "debug.h"
#include "eval.h"
#include "load.h"
#include "mold.h"
#include "host.h"

// Runs the interactive loop: each pass polls for escape, prints the prompt, reads a line, loads
// it, evaluates it globally and prints the result. Prompt and result prefix come from the system
// console object, looked up afresh each time, with a fixed fallback when the field is absent or
// none. A catch frame per pass lets errors and halts end that pass without ending the loop.
static Cell* console_field(int slot) {
    Cell* console = boot_system_value(SYS_CONSOLE);
    if (!console || console->type != T_OBJECT) return nullptr;
    Context* ctx = val_context(console);
    return (uint32_t)slot < ctx_slots(ctx) ? ctx_value(ctx, slot) : nullptr;
}

static void print_field(int slot, const char* fallback) {
    Cell* v = console_field(slot);
    if (v && v->type == T_BLOCK) {
        Cell block = *v;
        Cell r = *eval_try(val_series(&block), val_index(&block), true);
        if (r.type == T_ERROR) {
            // The failing block is overwritten before the raise, so the next prompt prints a plain
            // string instead of failing again.
            val_init_string(v, ">> ", 3);
            err_raise(ERR_BAD_PROMPT);
        }
        mold_print(&r, 64, false);
    } else if (v && v->type != T_NONE) {
        Cell copy = *v;
        mold_print(&copy, 64, false);
    } else {
        dbg_print(fallback);
    }
}

bool ConsoleLoopStop;

void con_loop() {
    Series* line = ser_make(1020, 1, true);
    ser_set_tail(line, 0);
    GcProtect keep;
    gc_protect_series(line);
    const Cell* where = WhereCell;
    int trace = TraceDepth;
    bool prompting = Host.console_prompting();
    for (;;) {
        // An unwound evaluation may leave these at its own depth, so each pass restores the values
        // held on entry.
        WhereCell = where;
        TraceDepth = trace;
        bool closed = false;
        CatchFrame frame;
        err_catch_enter(&frame);
        try {
            int escape = Host.console_poll_escape();
            if (escape < CONSOLE_ESCAPE) closed = true;
            else if (escape == CONSOLE_ESCAPE) Host.console_show_escape();
            if (prompting && !closed) print_field(SYSCONSOLE_PROMPT, ">> ");
            int64_t n = closed ? (int64_t)CONSOLE_CLOSED : Host.console_read(line);
            if (n < CONSOLE_ESCAPE) {
                closed = true;
            } else if (n < 0) {
                err_halt();
            } else {
                Cell block = *load_source((const char*)line->data, line->tail);
                GcProtect keep;
                gc_protect_value(&block);
                // A line that loads to an empty block evaluates and prints nothing.
                if (val_series(&block)->tail) {
                    Cell r = *eval_do_global(val_series(&block), 0);
                    if (err_is_throw(&r)) err_print_halt(&r);
                    if (prompting && (r.type >= T_WORD || r.type == T_DATATYPE)) {
                        // Printing the prefix may evaluate a block, so the result must be
                        // protected from collection first.
                        gc_protect_value(&r);
                        print_field(SYSCONSOLE_RESULT, "== ");
                        mold_print_line(&r, 128, true);
                    }
                }
            }
            err_catch_leave(&frame);
        } catch (ErrorUnwind&) {
            err_catch_restore(&frame);
            Cell e = *ThrownValue;
            err_print(&e);
        } catch (HaltUnwind&) {
            err_catch_restore(&frame);
        }
        // Declared outside the try, closed is still readable here after an unwind.
        if (closed || ConsoleLoopStop) break;
    }
}
