// Word, value and block natives: set, get, in, bind, reduce, compose, repeat, foreach,
// type inspection, printing, quitting, tracing and the collector's natives.
// Relies on eval.cpp, context.cpp and, for text, the molder.
#include "natives_core.h"
#include "compiled_loop.h"
#include <cstdlib>
#include <string>
#include <vector>
#include "boot.h"
#include "debug.h"
#include "cstr.h"
#include "hash.h"
#include "host.h"
#include "list.h"
#include "mold.h"
#include "series_actions.h"
#include "types.h"
#include "interp/boot_slots_core.h"
#include "interp/boot_texts.h"
#include <initializer_list>

// Natives read their arguments from the call's frame and answer through ResultCell, BlockCell or a
// constant cell. repeat, foreach and remove-each share one path: loop_context binds a copy of the
// body to a new context on the frame stack, a CmlRun runs it turn by turn, loop_ends looks at the
// results, and the frame stack is unwound to the depth noted before. List reduction, compose,
// construct and stats/pools guard a new series from the collector while they go on working. stats
// fills several of its counts by walking memory pools with callbacks. Only none and logic false
// count as false.
static inline bool is_true(const Cell* c) { return !(c->type == T_NONE || (c->type == T_LOGIC && !val_logic(c))); }
// A value keeps its index when its series shrinks, so the index can stand past the tail. Index 7
// over a tail of 4 gives 4, and a loop from there does nothing.
static inline uint32_t clipped_index(const Cell* v) {
    Series* s = val_series(v);
    return val_index(v) < s->tail ? val_index(v) : s->tail;
}

// The target is a word, a block of words or an object, and the answer is the value as given,
// whatever was spread over the target.
Cell* native_set(Context* frame, Position* pos) {
    Cell target = *arg(frame, SET_ARG_WORD), value = *arg(frame, SET_ARG_VALUE);
    bool any = ref_on(frame, SET_REF_ANY), pad = ref_on(frame, SET_REF_PAD);
    if (!any && value.type == T_UNSET) err_raise_arg1(ERR_NEED_VALUE, &target);
    if (type_is_any_word(target.type)) {
        ctx_word_set(&target, &value);
    } else if (target.type == T_BLOCK) {
        Series* s = val_series(&target);
        // A block value is dealt out word by word: set [a b c] [1 2] gives a 1, b 2 and c none.
        // Any other value goes whole to each word, so set [a b] 5 makes both 5.
        bool spread = value.type == T_BLOCK;
        uint32_t vi = spread ? clipped_index(&value) : 0;
        for (uint32_t i = clipped_index(&target); i < s->tail; i++) {
            Cell w = *ser_cell(s, i);
            if (!(w.type == T_WORD || w.type == T_GET_WORD || w.type == T_LIT_WORD || w.type == T_SET_WORD))
                err_raise_invalid_arg(&w);
            Cell taken;
            if (spread) {
                Series* vs = val_series(&value);
                if (vi < vs->tail) taken = *ser_cell(vs, vi++);
                else val_init_none(&taken);
            } else {
                taken = value;
            }
            // A get-word in the target asks for one more lookup: when its share is a word, it
            // receives what that word refers to and not the word itself.
            if (w.type == T_GET_WORD && taken.type == T_WORD) taken = *ctx_word_get(&taken);
            ctx_word_set(&w, &taken);
        }
    } else {   // object
        Context* ctx = val_context(&target);
        uint32_t n = ctx_slots(ctx);
        if (value.type == T_BLOCK) {
            Series* vs = val_series(&value);
            uint32_t vi = clipped_index(&value);
            // Slot 0 holds the object's own value, so the fields start at 1.
            for (uint32_t i = 1; i < n; i++) {
                if (ctx_key(ctx, i)->markers & MARK_PROTECTED) {
                    Cell w;
                    // The key holds just a symbol, so a word is built from it for the error to
                    // name.
                    val_init_word(&w, (uint32_t)ctx_key(ctx, i)->p.key.symbol);
                    err_raise_arg1(ERR_LOCKED_WORD, &w);
                }
                // With fields a, b, c and the block [1 2], c becomes none under /pad and otherwise
                // keeps its old value.
                if (vi < vs->tail) *ctx_value(ctx, i) = *ser_cell(vs, vi++);
                else if (pad) val_init_none(ctx_value(ctx, i));
                else break;
                // The flag is cleared after the store, since the copied cell may bring
                // CELL_UNCHANGED along with it.
                ctx_value(ctx, i)->flags &= ~CELL_UNCHANGED;
            }
        } else {
            for (uint32_t i = 1; i < n; i++) {
                *ctx_value(ctx, i) = value;
                ctx_value(ctx, i)->flags &= ~CELL_UNCHANGED;
            }
        }
    }
    *ResultCell = value;
    return ResultCell;
}

Cell* native_get(Context* frame, Position* pos) {
    Cell target = *arg(frame, GET_ARG_WORD);
    bool any = ref_on(frame, GET_REF_ANY);
    if (target.type == T_NONE) return NoneCell;
    if (target.type == T_OBJECT) {
        Context* ctx = val_context(&target);
        uint32_t n = ctx_slots(ctx);
        // The block leaves out slot 0, the object's own value. The tests on n keep n - 1 from
        // wrapping round for a context without slots.
        Series* out = ser_make_block(ser_cell(ctx->values, n ? 1 : 0), n ? n - 1 : 0);
        val_init_series(BlockCell, T_BLOCK, out, 0);
        return BlockCell;
    }
    // The quiet lookup answers null instead of raising, so the error raised here can name the
    // target.
    Cell* v = ctx_word_get_quiet(&target);
    if (!v) err_raise_arg1(ERR_NOT_DEFINED, &target);
    // An unset value is an error unless /any asks for it.
    if (v->type == T_UNSET && !any) err_raise_arg1(ERR_NO_VALUE, &target);
    *ResultCell = *v;
    return ResultCell;
}

Cell* native_in(Context* frame, Position* pos) {
    Context* ctx = val_context(arg(frame, IN_ARG_OBJECT));
    Cell word = *arg(frame, IN_ARG_WORD);
    int64_t slot = ctx_find_slot(ctx, &word);
    if (slot < 0) return NoneCell;
    // The local copy keeps its word type and spelling and is pointed at the object's slot.
    // Context, index and the unbound flag have to change together, or the word would look bound to
    // one place and read another. The caller's word stays as it was.
    word.p.wrd.context = ctx;
    word.p.wrd.index = (uint64_t)slot;
    word.flags &= ~CELL_UNBOUND;
    *ResultCell = word;
    return ResultCell;
}

Cell* native_bind(Context* frame, Position* pos) {
    Cell words = *arg(frame, BIND_ARG_WORDS), known = *arg(frame, BIND_ARG_KNOWN_WORD);
    Context* ctx;
    // The context comes straight from an object or port, or else from the context the known word
    // is bound to, which is why an unbound word raises.
    if (known.type == T_OBJECT || known.type == T_PORT) {
        ctx = val_context(&known);
    } else {
        if (!val_word_bound(&known)) err_raise_arg1(ERR_NOT_DEFINED, &known);
        ctx = val_word_context(&known);
    }
    if (type_is_any_word(words.type)) {
        // A single word is bound in the local copy, so the caller sees the new binding only in the
        // answer.
        ctx_bind_word(ctx, &words, false);
        *ResultCell = words;
        return ResultCell;
    }
    // Without /copy the caller's own block is rebound in place. The copy begins at the block's
    // position, so its index starts over at 0.
    if (ref_on(frame, BIND_REF_COPY)) {
        Series* copy = ser_copy_block(val_series(&words), clipped_index(&words), 0, true);
        val_init_series(&words, T_BLOCK, copy, 0);
    }
    ctx_bind_block(ctx, ser_cell(val_series(&words), clipped_index(&words)), false);
    *ResultCell = words;
    return ResultCell;
}

Cell* native_bound_q(Context* frame, Position* pos) {
    Cell* w = arg(frame, BOUND_Q_ARG_WORDS);
    // An unbound word answers none; a bound one answers its context as an object, which shares the
    // slots and is no copy.
    if (!val_word_bound(w)) return NoneCell;
    val_init_object(ResultCell, T_OBJECT, val_word_context(w));
    return ResultCell;
}

Cell* native_reduce(Context* frame, Position* pos) {
    Cell value = *arg(frame, REDUCE_ARG_VALUE);
    // /only is for blocks. A words argument that is not a block is passed on as null.
    if (ref_on(frame, REDUCE_REF_ONLY)) {
        if (value.type != T_BLOCK) err_raise_invalid_arg(&value);
        Cell words = *arg(frame, REDUCE_ARG_WORDS);
        return eval_reduce_only(val_series(&value), clipped_index(&value), words.type == T_BLOCK ? &words : nullptr, nullptr);
    }
    return native_reduce_series(&value);
}

Cell* native_reduce_series(const Cell* value) {
    if (value->type == T_BLOCK) return eval_reduce_block(val_series(value), clipped_index(value));
    if (value->type == T_HASH) {
        Cell* r = eval_reduce_block(val_series(value), clipped_index(value));
        hash_make(r);   // a new hash! is indexed, or every lookup on it scans
        return r;
    }
    if (value->type == T_LIST) {
        // A list's position is a node: its values in link order from there are what reduces.
        GcProtect keep;
        Cell values;
        val_init_series(&values, T_BLOCK, list_to_block(value), 0);
        // The block made from the list is referenced from here alone, and evaluating its values
        // may start a collection.
        gc_protect_value(&values);
        Cell* r = eval_reduce_block(val_series(&values), 0);
        list_make(r, val_series(r)->tail, true);
        return r;
    }
    *ResultCell = *value;
    return ResultCell;
}

// A null answer means that a paren gave a throw-class value, which then stands in *thrown; thrown
// is not written otherwise.
static Series* compose_block(const Cell* block, bool deep, bool only, Cell* thrown) {
    eval_stack_check();   // /deep follows nesting however deep, and a block that holds itself
    Series* s = val_series(block);
    Series* out = ser_make_block(nullptr, s->tail);
    Cell out_value;
    val_init_series(&out_value, T_BLOCK, out, 0);
    GcProtect keep;
    // out is reachable from this call alone while the parens are evaluated, and they may run
    // arbitrary code that allocates.
    gc_protect_value(&out_value);
    Position saved = NearPosition;
    for (uint32_t i = clipped_index(block); i < s->tail; i++) {
        // A copy is taken because evaluating a paren may change or move the source series.
        Cell c = *ser_cell(s, i);
        if (c.type == T_PAREN) {
            // The position is set for this one evaluation and put back right after it, before the
            // exits below, so no path out leaves it pointing into this block.
            NearPosition = Position{s, i};
            Cell r = *eval_do_cells(&c);
            NearPosition = saved;
            if (r.type == T_ERROR) {
                if (err_is_throw(&r)) {
                    *thrown = r;
                    return nullptr;
                }
                err_throw(&r);
            }
            // An unset result adds nothing: compose [a (print 1)] gives [a].
            if (r.type == T_UNSET) continue;
            GcHold hold;   // r may hold the only reference to a new series
            // A block result is spliced in unless /only is given: [x (reduce [1 2])] becomes [x 1
            // 2], or [x [1 2]] with /only.
            if (r.type == T_BLOCK && !only) {
                Series* rs = val_series(&r);
                for (uint32_t k = clipped_index(&r); k < rs->tail; k++) *ser_append_cell(out) = *ser_cell(rs, k);
                continue;
            }
            *ser_append_cell(out) = r;
        } else if (c.type == T_BLOCK && deep) {
            Series* inner = compose_block(&c, deep, only, thrown);
            // A throw from a nested level is already in *thrown, so null is passed up without
            // touching it.
            if (!inner) return nullptr;
            GcHold hold;   // inner is reachable only from here
            Cell* slot = ser_append_cell(out);
            val_init_series(slot, T_BLOCK, inner, 0);
            // The new cell takes over the source cell's markers, or the nested block would lose
            // its newline mark.
            slot->markers = c.markers;
        } else {
            *ser_append_cell(out) = c;
        }
    }
    return out;
}

Cell* native_compose(Context* frame, Position* pos) {
    Cell value = *arg(frame, COMPOSE_ARG_VALUE);
    if (value.type != T_BLOCK) {
        *ResultCell = value;
        return ResultCell;
    }
    Cell thrown;
    Series* out = compose_block(&value, ref_on(frame, COMPOSE_REF_DEEP), ref_on(frame, COMPOSE_REF_ONLY), &thrown);
    // The throw-class value becomes the answer and travels on outwards; the half-built block is
    // dropped.
    if (!out) {
        *ResultCell = thrown;
        return ResultCell;
    }
    val_init_series(BlockCell, T_BLOCK, out, 0);
    return BlockCell;
}

// A context of the loop's words bound into a deep copy of the body, kept on the frame stack.
static Context* loop_context(const Cell* words, Cell* body) {
    Context* ctx;
    if (words->type == T_BLOCK) {
        Series* s = val_series(words);
        for (uint32_t i = clipped_index(words); i < s->tail; i++)
            if (ser_cell(s, i)->type != T_WORD) err_raise_invalid_arg(ser_cell(s, i));
        ctx = ctx_make_local(nullptr, ser_cell(s, clipped_index(words)));
    } else {
        ctx = ctx_make(nullptr, 1, false);
        val_init_key(ctx_key(ctx, 0), words);
    }
    // Two frames are pushed, this one and the one for the copy, so the caller has to note
    // FrameStack->tail before the call and unwind to it afterwards.
    ctx_frame_push(ctx, ctx->values);
    // Binding changes the cells of a block, so it is done on a copy. The caller's body keeps its
    // bindings, and a loop that is entered again from its own body gets words of its own.
    Series* copy = ser_copy_block(val_series(body), clipped_index(body), 0, true);
    val_init_series(body, T_BLOCK, copy, 0);
    ctx_frame_push(nullptr, copy);   // keeps the copy alive
    ctx_bind_block(ctx, ser_cells(copy), false);
    return ctx;
}

static bool loop_ends(Cell* r, Cell* result) {
    if (r->type != T_ERROR) return false;
    // Break hands over the value it carries in slot 4, or unset if there is no context. The branch
    // after it keeps the whole error cell, so return, exit and throw leave the loop as its result.
    if (err_code(r) == ERR_NO_LOOP) *result = r->p.obj.context ? *ctx_value(val_context(r), 4) : *UnsetCell;
    else *result = *r;
    return true;
}

// An integer counts from 1 up to it; a series is walked value by value. With no turn at all the
// answer is unset.
Cell* native_repeat(Context* frame, Position* pos) {
    Cell word = *arg(frame, REPEAT_ARG_WORD), value = *arg(frame, REPEAT_ARG_VALUE), body = *arg(frame, REPEAT_ARG_BODY);
    // Noted before loop_context pushes its frames, so that unwinding to it takes both of them off.
    uint32_t depth = FrameStack->tail;
    Context* ctx = loop_context(&word, &body);
    Cell result;
    val_init_unset(&result);
    if (value.type == T_INTEGER) {
        int64_t n = val_int(&value);
        if (n >= 1) {
            val_init_integer(ctx_value(ctx, 0), 1);
            CmlRun run;
            cml_begin(&run, &body, nullptr);
            for (;;) {
                Cell r;
                cml_run(&run, 0, &r);
                if (loop_ends(&r, &result)) break;
                result = r;
                // The counter is read back from the word after each turn, so the body can steer
                // it: if it sets the word to 8 in a repeat of 10, the next turn gets 9. A value
                // that is not an integer ends the loop.
                Cell* counter = ctx_value(ctx, 0);
                // The sum is made in 64 bits, so a limit of 2147483647 ends the loop instead of
                // wrapping to a negative counter.
                if (counter->type != T_INTEGER || (int64_t)val_int(counter) + 1 > n) break;
                val_init_integer(counter, val_int(counter) + 1);
            }
        }
    } else {
        Series* s = val_series(&value);
        CmlRun run;
        cml_begin(&run, &body, nullptr);
        // The tail is read anew each turn, so values appended by the body are visited too.
        for (uint32_t i = val_index(&value); i < s->tail; i++) {
            Cell item;
            // Blocks give their cells, a binary gives integers from 0 to 255 and other strings
            // give characters.
            if (type_is_any_block(value.type)) item = *ser_cell(s, i);
            else if (value.type == T_BINARY) val_init_integer(&item, s->data[i]);
            else val_init_char(&item, s->data[i]);
            // Markers such as the newline mark belong to the place in the block and should not
            // follow the value into the word.
            item.markers = 0;
            *ctx_value(ctx, 0) = item;
            Cell r;
            cml_run(&run, 0, &r);
            if (loop_ends(&r, &result)) break;
            result = r;
        }
    }
    ctx_unwind_frames(depth);
    *ResultCell = result;
    return ResultCell;
}

// remove-each comes through here too, and its arguments are read with the foreach slot names; the
// assertions at the end of the file keep the two in step.
static Cell* each_loop(Context* frame, bool remove) {
    Cell words = *arg(frame, FOREACH_ARG_WORD), data = *arg(frame, FOREACH_ARG_DATA), body = *arg(frame, FOREACH_ARG_BODY);
    uint32_t depth = FrameStack->tail;
    Context* ctx = loop_context(&words, &body);
    uint32_t n = ctx_slots(ctx);
    Series* s = val_series(&data);
    Cell result;
    // Empty data answers this none, where repeat answers unset.
    val_init_none(&result);
    std::vector<uint32_t> marked;
    uint32_t i = clipped_index(&data);
    bool cells = type_is_any_block(data.type);
    CmlRun run;
    cml_begin(&run, &body, nullptr);
    while (i < s->tail) {
        uint32_t start = i;
        if (n == 1 && cells) {   // one word over a block: the commonest loop
            Cell* slot = ctx_value(ctx, 0);
            *slot = *ser_cell(s, i++);
            slot->markers = 0;
        } else {
            // Each turn takes one value per word, and words past the tail get none: foreach [a b]
            // [1 2 3] ends with a as 3 and b as none.
            for (uint32_t k = 0; k < n; k++, i++) {
                Cell item;
                if (i >= s->tail) val_init_none(&item);
                else if (cells) item = *ser_cell(s, i);
                else if (data.type == T_BINARY) val_init_integer(&item, s->data[i]);
                else val_init_char(&item, s->data[i]);
                item.markers = 0;
                *ctx_value(ctx, k) = item;
            }
        }
        Cell r;
        cml_run<true>(&run, 0, &r);
        if (loop_ends(&r, &result)) break;
        result = r;
        // The start of the record is kept and not i, which has already moved past it. Removal
        // waits until the loop is over, so the body does not see positions shift.
        if (remove && is_true(&r)) marked.push_back(start);
        // An empty word block takes no values, so i would never advance; one turn is run and the
        // loop stops.
        if (n == 0) break;
    }
    if (remove) {
        // Close up the series, last marked record first, so earlier positions hold.
        for (size_t m = marked.size(); m-- > 0;) ser_remove(s, marked[m], n);
        // The values after a removed record have moved, so a lookup index over the series has to
        // be rebuilt.
        if (!marked.empty()) series_rehash(&data);
        result = data;
    }
    ctx_unwind_frames(depth);
    *ResultCell = result;
    return ResultCell;
}

Cell* native_foreach(Context* frame, Position* pos) { return each_loop(frame, false); }
Cell* native_remove_each(Context* frame, Position* pos) { return each_loop(frame, true); }

Cell* native_type_q(Context* frame, Position* pos) {
    int t = arg(frame, TYPE_Q_ARG_VALUE)->type;
    if (ref_on(frame, TYPE_Q_REF_WORD)) {
        val_init_word(ResultCell, type_word_symbol(t));
        return ResultCell;
    }
    val_init_datatype(ResultCell, t);
    return ResultCell;
}

Cell* native_value_q(Context* frame, Position* pos) {
    Cell* v = arg(frame, VALUE_Q_ARG_VALUE);
    if (type_is_any_word(v->type)) {
        // A word is judged by what it refers to: no slot or an unset slot gives false. Other
        // values are true unless they are unset themselves.
        Cell* slot = ctx_word_get_quiet(v);
        return (!slot || slot->type == T_UNSET) ? FalseCell : TrueCell;
    }
    return v->type == T_UNSET ? FalseCell : TrueCell;
}

Cell* native_unset(Context* frame, Position* pos) {
    Cell target = *arg(frame, UNSET_ARG_WORD);
    auto clear = [](const Cell* w) {
        Cell* slot = ctx_word_get_quiet(w);
        // A word without a slot has nothing to clear and is passed over without an error.
        if (!slot) return;
        // The slot is written directly below and not through ctx_word_set, so the protection mark
        // has to be tested here.
        if (ctx_key(val_word_context(w), val_word_index(w))->markers & MARK_PROTECTED)
            err_raise_arg1(ERR_LOCKED_WORD, w);
        val_init_unset(slot);
    };
    if (target.type == T_WORD) clear(&target);
    else {
        Series* s = val_series(&target);
        for (uint32_t i = clipped_index(&target); i < s->tail; i++)
            if (type_is_any_word(ser_cell(s, i)->type)) clear(ser_cell(s, i));
    }
    return UnsetCell;
}

Cell* native_not(Context* frame, Position* pos) { return is_true(arg(frame, NOT_ARG_VALUE)) ? FalseCell : TrueCell; }

Cell* native_disarm(Context* frame, Position* pos) {
    Cell e = *arg(frame, DISARM_ARG_ERROR);
    if (!e.p.obj.context) return NoneCell;
    // The object is the error's own context under another type, so changing a field of it changes
    // the error as well.
    val_init_object(ResultCell, T_OBJECT, val_context(&e));
    return ResultCell;
}

Cell* native_as_string(Context* frame, Position* pos) {
    *ResultCell = *arg(frame, AS_STRING_ARG_STRING);
    // Just the type of the cell changes. The bytes and the index are shared with the argument, so
    // a later change through either value shows in both.
    ResultCell->type = T_STRING;
    return ResultCell;
}

Cell* native_as_binary(Context* frame, Position* pos) {
    *ResultCell = *arg(frame, AS_BINARY_ARG_STRING);
    ResultCell->type = T_BINARY;
    return ResultCell;
}

Cell* native_construct(Context* frame, Position* pos) {
    Cell spec = *arg(frame, CONSTRUCT_ARG_BLOCK);
    // Without /with the new object descends from BaseObject.
    Context* parent = ref_on(frame, CONSTRUCT_REF_WITH) ? val_context(arg(frame, CONSTRUCT_ARG_OBJECT)) : val_context(BaseObject);
    Series* copy = ser_copy_block(val_series(&spec), clipped_index(&spec), 0, false);
    Cell keep;
    val_init_series(&keep, T_BLOCK, copy, 0);
    GcProtect held;
    // The copied spec is held from here alone while the object is built.
    gc_protect_value(&keep);
    Series* values = ctx_make_object(copy, parent, nullptr, OBJ_CONSTRUCT);
    *ResultCell = *ser_cell(values, 0);
    return ResultCell;
}

Cell* native_to_hex(Context* frame, Position* pos) {
    char digits[12];
    // The cast makes a negative number its 32-bit two's complement, and the text has eight digits:
    // 16 gives 00000010.
    cstr_hex(digits, (uint32_t)val_int(arg(frame, TO_HEX_ARG_VALUE)), 8);
    val_init_string(ResultCell, digits, 8);
    ResultCell->type = T_ISSUE;
    return ResultCell;
}

Cell* native_new_line(Context* frame, Position* pos) {
    Cell block = *arg(frame, NEW_LINE_ARG_BLOCK);
    bool flag = is_true(arg(frame, NEW_LINE_ARG_VALUE));
    bool all = ref_on(frame, NEW_LINE_REF_ALL);
    Series* s = val_series(&block);
    uint32_t start = clipped_index(&block);
    // The mark is written into the cells of the caller's block, so the change shows through every
    // value that shares the series.
    auto put = [](Cell* c, bool on) {
        if (on) c->markers |= MARK_NEWLINE;
        else c->markers &= ~MARK_NEWLINE;
    };
    if (ref_on(frame, NEW_LINE_REF_SKIP)) {
        int64_t size = val_int(arg(frame, NEW_LINE_ARG_SIZE));
        // A size below 1 would make the remainder below divide by zero or run on a negative step.
        if (size < 1) size = 1;
        // With a size of 2, the cells 0, 2 and 4 from the start get the flag and cells 1 and 3 get
        // its opposite, so old marks between them do not survive.
        for (uint32_t i = start; i < s->tail; i++) put(ser_cell(s, i), ((i - start) % size == 0) ? flag : !flag);
    } else if (all) {
        for (uint32_t i = start; i < s->tail; i++) put(ser_cell(s, i), flag);
    } else if (start < s->tail) {
        put(ser_cell(s, start), flag);
    }
    *ResultCell = block;
    return ResultCell;
}

Cell* native_new_line_q(Context* frame, Position* pos) {
    Cell* b = arg(frame, NEW_LINE_Q_ARG_BLOCK);
    Series* s = val_series(b);
    // At or past the tail there is no value to look at, and the answer is false.
    if (val_index(b) >= s->tail) return FalseCell;
    return (ser_cell(s, val_index(b))->markers & MARK_NEWLINE) ? TrueCell : FalseCell;
}

Cell* native_get_env(Context* frame, Position* pos) {
    Cell* name = arg(frame, GET_ENV_ARG_VAR);
    uint64_t index = series_index(name);   // from the string's index, as every native takes it
    std::string key((const char*)ser_at(val_series(name), index), val_series(name)->tail - index);
    const char* v = Host.env_get(key.c_str());
    // A variable that is not set answers none, which keeps it apart from one set to an empty text.
    if (!v) return NoneCell;
    val_init_string(ResultCell, v, std::strlen(v));
    return ResultCell;
}

Cell* native_halt(Context* frame, Position* pos) { err_halt(); }

Cell* native_quit(Context* frame, Position* pos) {
    // Without /return ExitCode keeps the value it already has.
    if (ref_on(frame, QUIT_REF_RETURN)) {
        ExitCode = val_int(arg(frame, QUIT_ARG_VALUE));
    }
    err_fatal_exit(nullptr);
}

Cell* native_recycle(Context* frame, Position* pos) {
    // This runs for every call, /off included, so any later recycle ends the zero limit that
    // /torture sets.
    MemBallastLimit = BALLAST_LIMIT;
    // The remaining ballast is cut down to the limit, as it must not start out above it.
    if (MemBallast > MemBallastLimit) MemBallast = MemBallastLimit;
    if (ref_on(frame, RECYCLE_REF_OFF)) {
        GcEnabled = false;
        return UnsetCell;
    }
    if (ref_on(frame, RECYCLE_REF_ON)) GcEnabled = true;
    // The two zeroes have to come after the reset at the top, which would overwrite them.
    if (ref_on(frame, RECYCLE_REF_TORTURE)) {
        GcEnabled = true;
        MemBallastLimit = 0;
        MemBallast = 0;
    }
    gc_collect();
    return UnsetCell;
}

Cell* native_trace(Context* frame, Position* pos) {
    bool mode = val_logic(arg(frame, TRACE_ARG_MODE));
    if (ref_on(frame, TRACE_REF_NET)) {
        Cell* w = ctx_global_value(sym_intern("net-watch", 0));
        // If the global word does not exist, the call does nothing and raises no error.
        if (w) val_init_logic(w, mode);
    } else if (ref_on(frame, TRACE_REF_FUNCTION)) {
        eval_set_trace_calls(mode);
    } else {
        eval_set_trace_values(mode);
    }
    return UnsetCell;
}

Cell* native_mold(Context* frame, Position* pos) {
    Cell value = *arg(frame, MOLD_ARG_VALUE);
    MoldOptions options = mold_options(ref_on(frame, MOLD_REF_ALL), ref_on(frame, MOLD_REF_FLAT));
    // The molder keeps state between calls, so it is reset before each new text, as native_form
    // and print_value do too.
    mold_reset();
    Series* out;
    // /only changes the result for blocks; other values are molded as usual.
    if (ref_on(frame, MOLD_REF_ONLY) && value.type == T_BLOCK) out = mold_block_only(&value, nullptr, &options);
    else out = mold_value(&value, nullptr, &options);
    val_init_series(ResultCell, T_STRING, out, 0);
    return ResultCell;
}

Cell* native_form(Context* frame, Position* pos) {
    Cell value = *arg(frame, FORM_ARG_VALUE);
    mold_reset();
    Series* out = mold_form_value(&value, nullptr, nullptr);
    val_init_series(ResultCell, T_STRING, out, 0);
    return ResultCell;
}

static Cell* print_value(Context* frame, bool newline) {
    Cell value = *arg(frame, PRINT_ARG_VALUE);
    // A block is reduced first, so print shows the values of its expressions and not their source.
    if (value.type == T_BLOCK) value = *eval_reduce_block(val_series(&value), clipped_index(&value));
    // A throw, break or return out of the reduced block is passed on as the answer and nothing is
    // printed.
    if (err_is_throw(&value)) {
        *ResultCell = value;
        return ResultCell;
    }
    GcProtect keep;
    gc_protect_value(&value);
    mold_reset();
    if (newline) mold_print_line(&value, 0, false);
    else mold_print(&value, 0, false);
    return UnsetCell;
}

Cell* native_print(Context* frame, Position* pos) { return print_value(frame, true); }
Cell* native_prin(Context* frame, Position* pos) { return print_value(frame, false); }

// Integer cells hold 32 bits, so a larger count is cut to its low 32 bits: 4294967297 shows as 1.
static void stats_append_int(Series* block, int64_t n) { val_init_integer(ser_append_cell(block), (int32_t)n); }

struct SeriesCounts { uint64_t total, blocks, strings, other, avail; };

// The pool walk also hands over free units. A width of 0 marks those, so they count in total and
// avail but in none of the kinds.
static void count_series(void* unit, void* arg) {
    Series* s = (Series*)unit;
    SeriesCounts* c = (SeriesCounts*)arg;
    c->total++;
    if (s->width == sizeof(Cell)) c->blocks++;
    else if (s->width == 1) c->strings++;
    else if (s->width == 0) c->avail++;
    else c->other++;
}

struct FrameCounts { uint64_t total, used, unused, values; };

static void count_frames(void* unit, void* arg) {
    Context* ctx = (Context*)unit;
    FrameCounts* c = (FrameCounts*)arg;
    c->total++;
    // A context without a values series counts as unused; for the others the series tail gives the
    // number of slots.
    if (ctx->values) {
        c->used++;
        c->values += ctx->values->tail;
    } else {
        c->unused++;
    }
}

struct TypeCounts { uint64_t count[T_MAX]; };

static void count_types(void* unit, void* arg) {
    Series* s = (Series*)unit;
    // Other widths hold raw text or data, or are free units, and reading them as cells would give
    // nonsense types.
    if (s->width != sizeof(Cell)) return;
    TypeCounts* c = (TypeCounts*)arg;
    for (uint32_t i = 0; i < s->tail; i++) {
        int t = ser_cell(s, i)->type;
        // A type outside the table is reported with its series and position, since counting it
        // would write past the end of count.
        if (t < T_MAX) c->count[t]++;
        else dbg_printf(boot_text(BT_STATS_BAD_SERIES_VALUE), t, (unsigned)(uintptr_t)s, (int)i, (int)s->tail);
    }
}

// The refinements are tested in a fixed order and the first one found decides the form of the
// answer; with none of them it is the total of bytes as an integer.
Cell* native_stats(Context* frame, Position* pos) {
    Series* block;
    if (ref_on(frame, STATS_REF_POOLS)) {   // /pools
        block = ser_make_block(nullptr, POOL_COUNT);
        Cell keep;
        val_init_series(&keep, T_BLOCK, block, 0);
        GcProtect held;
        // The outer block is reachable from here alone while the rows are allocated.
        gc_protect_value(&keep);
        for (int i = 0; i < POOL_COUNT; i++) {
            const PoolSpec& p = MemPools[i];
            Series* row = ser_make_block(nullptr, 6);
            val_init_series(ser_append_cell(block), T_BLOCK, row, 0);
            stats_append_int(row, p.width);
            stats_append_int(row, (int64_t)p.total_units);
            stats_append_int(row, (int64_t)p.free_units);
            stats_append_int(row, p.units_per_segment);
            stats_append_int(row, (int64_t)p.segments);
            // The bytes of the pool, a header for each segment included: 2 segments of 100 units
            // of 16 bytes take 2 * (1600 + sizeof(PoolSegment)).
            stats_append_int(row, (int64_t)(p.segments * ((uint64_t)p.width * p.units_per_segment + sizeof(PoolSegment))));
        }
    } else if (ref_on(frame, STATS_REF_TYPES)) {   // /types
        TypeCounts counts{};
        // The walk comes before the answer block is made, so that block is not part of its own
        // counts.
        mem_walk_pool(POOL_SERIES, count_types, &counts);
        block = ser_make_block(nullptr, T_MAX * 2);
        for (int t = 0; t < T_MAX; t++) {
            val_init_word(ser_append_cell(block), type_word_symbol(t));
            stats_append_int(block, (int64_t)counts.count[t]);
        }
    } else if (ref_on(frame, STATS_REF_SERIES)) {   // /series
        SeriesCounts c{};
        mem_walk_pool(POOL_SERIES, count_series, &c);
        block = ser_make_block(nullptr, 7);
        for (uint64_t v : {c.total, c.blocks, c.strings, c.other, c.avail, MemPools[POOL_SERIES].free_units, MemExpansions})
            stats_append_int(block, (int64_t)v);
    } else if (ref_on(frame, STATS_REF_FRAMES)) {   // /frames
        FrameCounts c{};
        mem_walk_pool(POOL_CONTEXT, count_frames, &c);
        block = ser_make_block(nullptr, 5);
        for (uint64_t v : {c.total, c.used, c.unused, MemPools[POOL_CONTEXT].free_units, c.values})
            stats_append_int(block, (int64_t)v);
    } else if (ref_on(frame, STATS_REF_RECYCLE)) {   // /recycle
        block = ser_make_block(nullptr, 6);
        for (uint64_t v : {GcCount, GcSeriesTotal, GcSeriesLast, GcFramesTotal, GcFramesLast})
            stats_append_int(block, (int64_t)v);
        stats_append_int(block, MemBallastLimit);   // the limit in force: it follows the live heap
    } else if (ref_on(frame, STATS_REF_EVALS)) {   // /evals
        block = ser_make_block(nullptr, 3);
        for (uint64_t v : {EvalValues, EvalFunctions, EvalBlocks}) stats_append_int(block, (int64_t)v);
        // The counters are cleared after they are copied out, so the answer still shows the old
        // values. /clear is read under /evals alone.
        if (ref_on(frame, STATS_REF_CLEAR)) EvalValues = EvalFunctions = EvalBlocks = 0;
    } else {
        val_init_integer(ResultCell, (int32_t)mem_pool_bytes());
        return ResultCell;
    }
    val_init_series(BlockCell, T_BLOCK, block, 0);
    return BlockCell;
}

// Functions serving several natives or actions read the slots of the first.
static_assert(REMOVE_EACH_ARG_BODY == FOREACH_ARG_BODY, "remove-each is read through the slots of foreach");
static_assert(REMOVE_EACH_ARG_DATA == FOREACH_ARG_DATA, "remove-each is read through the slots of foreach");
static_assert(REMOVE_EACH_ARG_WORD == FOREACH_ARG_WORD, "remove-each is read through the slots of foreach");
// print_value reads its argument by the print slot for both natives, so a change to one spec that
// moves it stops the build here.
static_assert(PRIN_ARG_VALUE == PRINT_ARG_VALUE, "prin is read through the slots of print");
