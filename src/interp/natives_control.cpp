// Control natives: conditionals, loops, catch and throw, try, exits, local words,
// protection; throw-class values (codes 0-2) pass through everything but their taker.
// Relies on eval.cpp for block evaluation and error.cpp for the throw-class values.
#include "natives_control.h"
#include "compiled_loop.h"
#include "debug.h"
#include "types.h"
#include "interp/boot_slots_core.h"

// Break, return, exit and throw travel as plain result cells: make_throw builds an error cell with
// a throw-class code and the native simply returns it. Loops test their results with loop_ends,
// which takes ERR_NO_LOOP, and catch takes ERR_NO_CATCH; other codes are handed outwards
// unchanged. Answers go through the shared ResultCell, so a result that has to outlast more
// evaluation is first copied to a local. Only none and logic false count as false, so 0, unset and
// even an error cell are true.
static inline bool is_true(const Cell* c) { return !(c->type == T_NONE || (c->type == T_LOGIC && !val_logic(c))); }

// A throw-class value of the given code carrying the value (and a name for throws).
static Cell* make_throw(int code, const Cell* value, const Cell* name) {
    Cell v, n;
    // Missing parts become unset, so exit and a plain break carry unset as their value.
    if (value) v = *value; else val_init_unset(&v);
    if (name) n = *name; else val_init_unset(&n);
    // The value lands in slot 4 and the name in slot 5 of the error's object, where throw_arg1 and
    // throw_arg2 read them back.
    err_make_args(code, &v, &n, nullptr);
    *ResultCell = *ErrorCell;
    return ResultCell;
}

// An error cell may come without a context; UnsetCell then stands in, so callers can dereference
// the answer untested.
static Cell* throw_arg1(const Cell* error) {
    if (!error->p.obj.context) return UnsetCell;
    return ctx_value(val_context(error), 4);
}

static Cell* throw_arg2(const Cell* error) {
    if (!error->p.obj.context) return UnsetCell;
    return ctx_value(val_context(error), 5);
}

static Cell* do_arg(Context* frame, int n) { return eval_do_cells(arg(frame, n)); }

// Loop outcome of one body result: true ends the loop with *result set.
static bool loop_ends(Cell* r, Cell* result) {
    if (r->type != T_ERROR) return false;
    int code = err_code(r);
    // Break's code alone is consumed here: break/return 5 makes the loop answer 5, and a plain
    // break makes it answer unset.
    if (code == ERR_NO_LOOP) *result = *throw_arg1(r);
    else *result = *r;   // return, exit, throw go on outwards
    return true;
}

Cell* native_if(Context* frame, Position* pos) {
    if (is_true(arg(frame, IF_ARG_CONDITION))) return do_arg(frame, IF_ARG_THEN_BLOCK);
    if (ref_on(frame, IF_REF_ELSE)) return do_arg(frame, IF_ARG_ELSE_BLOCK);
    return NoneCell;
}

Cell* native_either(Context* frame, Position* pos) { return do_arg(frame, is_true(arg(frame, EITHER_ARG_CONDITION)) ? EITHER_ARG_TRUE_BLOCK : EITHER_ARG_FALSE_BLOCK); }

Cell* native_unless(Context* frame, Position* pos) {
    if (!is_true(arg(frame, UNLESS_ARG_CONDITION))) return do_arg(frame, UNLESS_ARG_BLOCK);
    return NoneCell;
}

Cell* native_while(Context* frame, Position* pos) {
    Cell cond = *arg(frame, WHILE_ARG_COND_BLOCK), body = *arg(frame, WHILE_ARG_BODY_BLOCK);
    Cell last;
    val_init_none(&last);
    GcProtect keep;
    gc_protect_value(&last);
    // The protected cell is the copy on ProtectStack, not last itself, so each turn's value is
    // written there. An index is kept because a cell pointer would go stale if the stack grew and
    // moved.
    uint32_t slot = ProtectStack->tail - 1;
    Cell result;
    CmlRun run;
    cml_begin(&run, &cond, &body);
    for (;;) {
        Cell c, r;
        // Both blocks from records in one call where it can: the condition was then true.
        int ran = cml_while_turn(&run, &c, &r);
        // ran tells how far the turn got: 0 leaves both blocks to run here, 1 has filled c and
        // leaves the test and the body, 2 has filled r as well.
        if (ran < 1) cml_run(&run, 0, &c);
        if (ran < 2) {
            if (c.type == T_UNSET) err_raise(ERR_NO_RETURN);
            if (loop_ends(&c, &result)) break;
            // A false condition answers the last body value, or none if the body never ran.
            if (!is_true(&c)) { result = *ser_cell(ProtectStack, slot); break; }
            cml_run(&run, 1, &r);
        }
        if (loop_ends(&r, &result)) break;
        *ser_cell(ProtectStack, slot) = r;
    }
    *ResultCell = result;
    return ResultCell;
}

Cell* native_until(Context* frame, Position* pos) {
    Cell body = *arg(frame, UNTIL_ARG_BLOCK);
    Cell result;
    CmlRun run;
    cml_begin(&run, &body, nullptr);
    for (;;) {
        Cell r;
        cml_run(&run, 0, &r);
        if (r.type == T_UNSET) err_raise(ERR_NO_RETURN);
        if (loop_ends(&r, &result)) break;
        // The body is its own condition, and its first true value is the answer: a body ending in
        // 0 stops after one turn with 0.
        if (is_true(&r)) { result = r; break; }
    }
    *ResultCell = result;
    return ResultCell;
}

Cell* native_loop(Context* frame, Position* pos) {
    int32_t count = val_int(arg(frame, LOOP_ARG_COUNT));
    Cell body = *arg(frame, LOOP_ARG_BLOCK);
    Cell result;
    // A zero or negative count runs no turn and answers this unset.
    val_init_unset(&result);
    CmlRun run;
    cml_begin(&run, &body, nullptr);
    for (int32_t i = 0; i < count; i++) {
        Cell r;
        cml_run(&run, 0, &r);
        if (loop_ends(&r, &result)) break;
        result = r;
    }
    *ResultCell = result;
    return ResultCell;
}

static bool name_matches(const Cell* wanted, const Cell* name) {
    if (!type_is_any_word(name->type)) return false;
    if (type_is_any_word(wanted->type)) return sym_same(val_word_sym(wanted), val_word_sym(name));
    if (wanted->type == T_BLOCK) {
        // Any word of the block from its index on will do; the match is by symbol, so bindings
        // play no part.
        Series* s = val_series(wanted);
        for (uint32_t i = val_index(wanted); i < s->tail; i++) {
            Cell* w = ser_cell(s, i);
            if (type_is_any_word(w->type) && sym_same(val_word_sym(w), val_word_sym(name))) return true;
        }
    }
    return false;
}

Cell* native_catch(Context* frame, Position* pos) {
    Cell r = *do_arg(frame, CATCH_ARG_BLOCK);
    if (r.type == T_ERROR && err_code(&r) == ERR_NO_CATCH) {
        // Without /name a named throw is taken too. With it, a throw named a is caught by 'a or [a
        // b] and answered by its value, while under 'b the error cell goes on outwards.
        if (!ref_on(frame, CATCH_REF_NAME) || name_matches(arg(frame, CATCH_ARG_WORD), throw_arg2(&r))) {
            *ResultCell = *throw_arg1(&r);
            return ResultCell;
        }
    }
    *ResultCell = r;
    return ResultCell;
}

Cell* native_throw(Context* frame, Position* pos) {
    return make_throw(ERR_NO_CATCH, arg(frame, THROW_ARG_VALUE), ref_on(frame, THROW_REF_NAME) ? arg(frame, THROW_ARG_WORD) : nullptr);
}

Cell* native_try(Context* frame, Position* pos) {
    Cell block = *arg(frame, TRY_ARG_BLOCK);
    return eval_try(val_series(&block), val_index(&block), false);
}

Cell* native_return(Context* frame, Position* pos) { return make_throw(ERR_NO_FUNCTION, arg(frame, RETURN_ARG_VALUE), nullptr); }
Cell* native_exit(Context* frame, Position* pos) { return make_throw(ERR_NO_FUNCTION, nullptr, nullptr); }

Cell* native_break(Context* frame, Position* pos) {
    return make_throw(ERR_NO_LOOP, ref_on(frame, BREAK_REF_RETURN) ? arg(frame, BREAK_ARG_VALUE) : nullptr, nullptr);
}

// The body is bound in place, not copied, so after the call its words still point at this call's
// context.
Cell* native_use(Context* frame, Position* pos) {
    Cell words = *arg(frame, USE_ARG_WORDS), body = *arg(frame, USE_ARG_BODY);
    Context* ctx;
    if (words.type == T_BLOCK) {
        ctx = ctx_make_local(nullptr, ser_cell(val_series(&words), val_index(&words)));
    } else {
        ctx = ctx_make(nullptr, 1, false);
        val_init_key(ctx_key(ctx, 0), &words);
    }
    uint32_t depth = FrameStack->tail;
    ctx_frame_push(ctx, ctx->values);
    Series* bs = val_series(&body);
    ctx_bind_block(ctx, ser_cell(bs, val_index(&body) < bs->tail ? val_index(&body) : bs->tail), false);
    // Break, return and throw come back here as values, so the unwinding below runs for them as
    // well.
    Cell r = *eval_do_cells(&body);
    ctx_unwind_frames(depth);
    *ResultCell = r;
    return ResultCell;
}

static void set_protected(const Cell* value, bool on) {
    auto mark = [on](const Cell* w) {
        if (!val_word_bound(w)) err_raise_arg1(ERR_NOT_DEFINED, w);
        // The mark sits on the context's key, not on the value, so it holds for the slot whatever
        // is stored there; native_unset in natives_core.cpp tests it.
        Cell* key = ctx_key_own(val_word_context(w), val_word_index(w));
        if (on) key->markers |= MARK_PROTECTED;
        else key->markers &= ~MARK_PROTECTED;
    };
    if (value->type == T_WORD) {
        mark(value);
        return;
    }
    Series* s = val_series(value);
    for (uint32_t i = val_index(value); i < s->tail; i++) {
        Cell* c = ser_cell(s, i);
        if (type_is_any_word(c->type)) mark(c);
    }
}

Cell* native_protect(Context* frame, Position* pos) {
    set_protected(arg(frame, PROTECT_ARG_VALUE), true);
    return UnsetCell;
}

Cell* native_unprotect(Context* frame, Position* pos) {
    set_protected(arg(frame, UNPROTECT_ARG_VALUE), false);
    return UnsetCell;
}

Cell* native_else(Context* frame, Position* pos) { err_raise(ERR_ELSE_GONE); }
Cell* native_comment(Context* frame, Position* pos) { return UnsetCell; }

Cell* native_all(Context* frame, Position* pos) {
    Cell block = *arg(frame, ALL_ARG_BLOCK);
    Position p{val_series(&block), val_index(&block)};
    if (p.index > p.series->tail) p.index = p.series->tail;
    Cell result;
    // An empty block answers this true.
    val_init_logic(&result, true);
    Position saved = NearPosition;
    while (!eval_at_end(&p)) {
        NearPosition = p;
        result = *eval_next(&p, false);
        // Throw-class cells have type T_ERROR too, so they must be told apart before the next line
        // raises ordinary errors.
        if (err_is_throw(&result)) break;
        if (result.type == T_ERROR) err_throw(&result);
        // The answer is none even for false: all [1 false 2] gives none and leaves 2 unevaluated.
        if (!is_true(&result)) { val_init_none(&result); break; }
    }
    NearPosition = saved;
    *ResultCell = result;
    return ResultCell;
}

Cell* native_any(Context* frame, Position* pos) {
    Cell block = *arg(frame, ANY_ARG_BLOCK);
    Position p{val_series(&block), val_index(&block)};
    if (p.index > p.series->tail) p.index = p.series->tail;
    Position saved = NearPosition;
    Cell result;
    val_init_none(&result);
    while (!eval_at_end(&p)) {
        NearPosition = p;
        Cell r = *eval_next(&p, false);
        if (r.type == T_ERROR && !err_is_throw(&r)) err_throw(&r);
        // A throw-class cell counts as true, which is how it leaves the loop as the result.
        if (is_true(&r)) { result = r; break; }
    }
    NearPosition = saved;
    *ResultCell = result;
    return ResultCell;
}

Cell* native_case(Context* frame, Position* pos) {
    Cell block = *arg(frame, CASE_ARG_BLOCK);
    bool all = ref_on(frame, CASE_REF_ALL);
    Position p{val_series(&block), val_index(&block)};
    if (p.index > p.series->tail) p.index = p.series->tail;
    Cell result;
    val_init_none(&result);
    Position saved = NearPosition;
    while (!eval_at_end(&p)) {
        NearPosition = p;
        Cell cond = *eval_next(&p, false);
        if (cond.type == T_UNSET) err_raise(ERR_NO_RETURN);
        if (cond.type == T_ERROR) { result = cond; break; }
        if (!is_true(&cond)) {
            // A false condition skips one cell, not one expression, so the part after a condition
            // has to be a single value such as a block.
            if (!eval_at_end(&p)) p.index++;
            continue;
        }
        // A true condition with nothing after it answers true.
        if (eval_at_end(&p)) { val_init_logic(&result, true); break; }
        Cell r = *eval_next(&p, false);
        if (r.type == T_BLOCK) {
            r = *eval_do_cells(&r);
            // A block that yields unset answers true, so the caller can tell a case that ran from
            // the none of no match.
            if (r.type == T_UNSET) val_init_logic(&r, true);
        }
        result = r;
        if (!all || r.type == T_ERROR) break;
    }
    NearPosition = saved;
    *ResultCell = result;
    return ResultCell;
}

// equal? through the value's own handler, as the language's `=` does.
static bool values_equal(const Cell* a, const Cell* b) {
    Cell* fn = ctx_global_value(sym_intern("equal?", 0));
    if (!fn || fn->type != T_ACTION) return false;
    const Cell* args[2] = {a, b};
    Cell r = *func_call_array(fn, args, 2);
    return r.type == T_LOGIC && val_logic(&r);
}

Cell* native_switch(Context* frame, Position* pos) {
    Cell value = *arg(frame, SWITCH_ARG_VALUE), cases = *arg(frame, SWITCH_ARG_CASES);
    bool all = ref_on(frame, SWITCH_REF_ALL);
    Series* s = val_series(&cases);
    bool matched = false;
    Cell result;
    val_init_none(&result);
    for (uint32_t i = val_index(&cases); i < s->tail; i++) {
        Cell* c = ser_cell(s, i);
        // Blocks are bodies and are never compared, so a block value finds no match.
        if (c->type == T_BLOCK) continue;
        if (!values_equal(&value, c)) continue;
        // Values in a row share the next block: for 1 in [1 2 [x]], i is 0 and j moves from 1 to
        // 2.
        uint32_t j = i + 1;
        while (j < s->tail && ser_cell(s, j)->type != T_BLOCK) j++;
        if (j >= s->tail) break;
        matched = true;
        Cell body = *ser_cell(s, j);
        result = *eval_do_cells(&body);
        if (!all || result.type == T_ERROR) {
            *ResultCell = result;
            return ResultCell;
        }
        // Going on after the block keeps /all from running it twice when a second value before it
        // would match too.
        i = j;
    }
    if (!matched) {
        if (ref_on(frame, SWITCH_REF_DEFAULT)) {
            Cell d = *arg(frame, SWITCH_ARG_CASE);
            if (d.type == T_BLOCK) return eval_do_cells(&d);
            *ResultCell = d;
            return ResultCell;
        }
        return NoneCell;
    }
    *ResultCell = result;
    return ResultCell;
}
