// Action handlers of words, objects and functions; object field pairs and changed words.
// Relies on context.cpp (object construction, binding) and types.cpp (dispatch, errors).
#include "object.h"
#include "compiled.h"
#include "cstr.h"
#include "fast.h"
#include "function.h"
#include "types.h"
#include <initializer_list>

// Carries out actions on words, objects and functions, and lists an object's fields as set-word
// and value pairs or as changed words. The three handlers, installed in the dispatch table at the
// end, take an action number and read their arguments from the frame. They answer through shared
// cells such as ResultCell and BlockCell, so a result must be copied before a later action
// overwrites it. Slot 0 of an object holds the object itself, which is why field walks start at
// slot 1.
int object_word_compare(const Cell* a, const Cell* b, bool case_sensitive) {
    uint32_t sa = val_word_sym(a), sb = val_word_sym(b);
    if (case_sensitive) return std::strcmp(sym_name(sa), sym_name(sb));
    if (sym_canon(sa) == sym_canon(sb)) return 0;
    return cstr_compare_nocase(sym_name(sa), sym_name(sb));
}

// Three slots mean two fields and room for four cells. The zero test matters because n is unsigned
// and n - 1 would wrap. Each set-word is bound straight to its slot, without a lookup by name.
Series* object_field_pairs(Context* obj) {
    uint32_t n = ctx_slots(obj);
    Series* block = ser_make_block(nullptr, n ? (n - 1) * 2 : 0);
    for (uint32_t i = 1; i < n; i++) {
        Cell* w = ser_append_cell(block);
        val_init_word_type(w, T_SET_WORD, (uint32_t)ctx_key(obj, i)->p.key.symbol);
        w->flags = 0;
        w->p.wrd.context = obj;
        w->p.wrd.index = i;
        *ser_append_cell(block) = *ctx_value(obj, i);
    }
    return block;
}

// A field counts as changed while its value cell lacks CELL_UNCHANGED. With clear set, each listed
// field gets the flag, so a second call straight after gives none.
Cell* object_changed_words(Context* obj, bool clear, Cell* out) {
    GcProtect keep;
    Series* block = nullptr;
    for (uint32_t i = 1; i < ctx_slots(obj); i++) {
        Cell* v = ctx_value(obj, i);
        if (v->flags & CELL_UNCHANGED) continue;
        // The block is made at the first changed field, so an object without changes costs no
        // allocation. The out cell is filled and protected at once, keeping the block reachable
        // while later appends allocate.
        if (!block) {
            block = ser_make_block(nullptr, 4);
            val_init_series(out, T_BLOCK, block, 0);
            gc_protect_value(out);
        }
        Cell* w = ser_append_cell(block);
        val_init_word(w, (uint32_t)ctx_key(obj, i)->p.key.symbol);
        w->flags = 0;
        w->p.wrd.context = obj;
        w->p.wrd.index = i;
        if (clear) v->flags |= CELL_UNCHANGED;
    }
    if (!block) {
        val_init_none(out);
        return out;
    }
    return out;
}

static Cell* logic(bool b) { return b ? TrueCell : FalseCell; }

// Builds a word of type target from a string, another word or a datatype; other specs raise an
// error. A string is read from its index: "abcd" at index 1 gives the three bytes "bcd".
static Cell* word_make(Context* frame, int target) {
    Cell b = *arg(frame, ACTION_MAKE_ARG_SPEC);
    Cell out;
    if (type_is_any_string(b.type)) {
        Series* s = val_series(&b);
        // An index can lie past the tail, and the length computed below would then be wrong. An
        // index equal to the tail passes and interns zero bytes.
        if (val_index(&b) > s->tail) err_raise(ERR_PAST_END);
        uint32_t id = sym_intern((const char*)s->data + val_index(&b), s->tail - val_index(&b));
        val_init_word_type(&out, target, id);
        ctx_bind_word(GlobalContext, &out, true);
    } else if (type_is_any_word(b.type) || b.type == T_SYMBOL) {
        out = b;
        out.type = (uint8_t)target;
        out.markers = 0;
        // A word that is already bound keeps its context through the type change; only an unbound
        // one is attached to the global context.
        if (!val_word_bound(&out)) ctx_bind_word(GlobalContext, &out, true);
    } else if (b.type == T_DATATYPE) {
        val_init_word_type(&out, target, type_word_symbol((int)b.p.dtype.number));
        ctx_bind_word(GlobalContext, &out, true);
    } else {
        Cell expected, got;
        val_init_word(&expected, type_word_symbol(T_WORD));
        val_init_word(&got, type_word_symbol(b.type));
        err_raise_arg2(ERR_EXPECT_SET, &expected, &got);
    }
    *ResultCell = out;
    return ResultCell;
}

Cell* type_word(Context* frame, int action) {
    Cell* a = arg(frame, ACTIONS_ARG_SUBJECT);
    if (action == A_MAKE || action == A_TO) {
        // The subject is either a datatype, which names the type to make, or an example word whose
        // own type is used.
        int target = a->type == T_DATATYPE ? (int)a->p.dtype.number : a->type;
        return word_make(frame, target);
    }
    // The range test relies on the comparison actions being numbered consecutively from A_SAME to
    // A_LESSER_OR_EQUAL, the last of which is served by the default case.
    if (action >= A_SAME && action <= A_LESSER_OR_EQUAL) {
        Cell* b = arg(frame, ACTION_SAME_ARG_VALUE2);
        // Comparing with something that is not a word raises no error: the two not-equal actions
        // answer true and the others, ordering included, answer false.
        if (!type_is_any_word(b->type) && b->type != T_SYMBOL) return logic(action == A_NOT_EQUAL || action == A_STRICT_NOT_EQUAL);
        bool same_canon = sym_same(val_word_sym(a), val_word_sym(b));
        switch (action) {
        // Sameness needs the identical symbol, context and slot, so one spelling bound in two
        // contexts is not the same word. The equality actions below ignore binding, and the strict
        // ones also compare the word type.
        case A_SAME:
            return logic(val_word_sym(a) == val_word_sym(b) && val_word_context(a) == val_word_context(b) &&
                         val_word_index(a) == val_word_index(b));
        case A_EQUAL: return logic(same_canon);
        case A_STRICT_EQUAL: return logic(a->type == b->type && same_canon);
        case A_NOT_EQUAL: return logic(!same_canon);
        case A_STRICT_NOT_EQUAL: return logic(a->type != b->type || !same_canon);
        case A_GREATER: return logic(object_word_compare(a, b, false) > 0);
        case A_LESSER: return logic(object_word_compare(a, b, false) < 0);
        case A_GREATER_OR_EQUAL: return logic(object_word_compare(a, b, false) >= 0);
        default: return logic(object_word_compare(a, b, false) <= 0);
        }
    }
    type_raise_cannot_use(a->type, action);
}

// Starts at slot 0, unlike object_field_pairs, so its entries line up by position with the values
// that object_part gives for part 2.
static Series* object_words(Context* ctx) {
    uint32_t n = ctx_slots(ctx);
    Series* block = ser_make_block(nullptr, n);
    for (uint32_t i = 0; i < n; i++) {
        Cell* w = ser_append_cell(block);
        val_init_word(w, (uint32_t)ctx_key(ctx, i)->p.key.symbol);
        w->flags = 0;
        w->p.wrd.context = ctx;
        w->p.wrd.index = i;
    }
    return block;
}

static Cell* object_part(Context* ctx, int which) {
    Series* s;
    if (which == 1) s = object_words(ctx);
    else if (which == 2) s = ser_make_block(ser_cells(ctx->values), ctx_slots(ctx));
    else s = object_field_pairs(ctx);
    val_init_series(BlockCell, T_BLOCK, s, 0);
    return BlockCell;
}

Cell* type_object(Context* frame, int action) {
    Cell* a = arg(frame, ACTIONS_ARG_SUBJECT);
    switch (action) {
    case A_SAME: case A_EQUAL: case A_STRICT_EQUAL: case A_NOT_EQUAL: case A_STRICT_NOT_EQUAL: {
        Cell* b = arg(frame, ACTION_SAME_ARG_VALUE2);
        // Objects are compared by identity of context, so two objects with equal fields are still
        // different.
        bool same = b->type == T_OBJECT && val_context(b) == val_context(a);
        // Depends on both not-equal actions being numbered from A_NOT_EQUAL upward, after the
        // three equality actions.
        return logic(action >= A_NOT_EQUAL ? !same : same);
    }
    case A_PICK: {
        Cell* index = arg(frame, ACTION_PICK_ARG_INDEX);
        int n;
        if (index->type == T_INTEGER) n = val_int(index);
        else if (index->type == T_LOGIC) n = val_logic(index) ? 1 : 2;
        else err_raise_invalid_arg(a);
        if (n < 1 || n > 2) err_raise(ERR_PAST_END);
        return object_part(val_context(a), n);
    }
    case A_FIRST: return object_part(val_context(a), 1);
    case A_SECOND: return object_part(val_context(a), 2);
    case A_THIRD: return object_part(val_context(a), 3);
    case A_PATH: {
        Cell* selector = arg(frame, ACTION_PATH_ARG_SELECTOR);
        Context* ctx = val_context(a);
        // A selector that is not a word takes the same error path as a field that does not exist.
        int64_t slot = type_is_any_word(selector->type) ? ctx_find_slot(ctx, selector) : -1;
        if (slot < 0) err_raise_arg1(ERR_INVALID_PATH, selector);
        Cell* value = arg(frame, ACTION_PATH_ARG_SETTING);
        // An unset setting argument marks a read, so an unset value cannot be stored by this
        // route. The protection check below applies to writes only.
        if (value->type == T_UNSET) {
            *ResultCell = *ctx_value(ctx, slot);
            return ResultCell;
        }
        if (ctx_key(ctx, slot)->markers & MARK_PROTECTED) err_raise_arg1(ERR_LOCKED_WORD, selector);
        Cell* field = ctx_value(ctx, slot);
        *field = *value;
        // Must follow the assignment, which replaced the cell's markers and flags with those of
        // the value. Dropping CELL_UNCHANGED makes object_changed_words report the field.
        field->markers &= ~MARK_NEWLINE;
        field->flags &= ~CELL_UNCHANGED;
        *ResultCell = *value;
        return ResultCell;
    }
    case A_MAKE:
    case A_TO: {
        Cell b = *arg(frame, ACTION_MAKE_ARG_SPEC);
        Context* parent;
        // Making from the datatype accepts only a block and inherits from BaseObject. Making from
        // an existing object uses that object as parent and also accepts a second object as spec.
        if (a->type == T_DATATYPE) {
            if (b.type != T_BLOCK) err_raise_invalid_arg(&b);
            parent = val_context(BaseObject);
        } else {
            parent = val_context(a);
        }
        Series* values;
        if (b.type == T_BLOCK) {
            // The spec is used from the head of its series: start from the value's index.
            Series* spec = val_index(&b) ? ser_copy_block(val_series(&b), val_index(&b), 0, false) : val_series(&b);
            Cell held;
            // The spec may be a fresh copy that nothing else refers to, so a protected cell holds
            // it while its code is evaluated.
            val_init_series(&held, T_BLOCK, spec, 0);
            GcProtect keep;
            gc_protect_value(&held);
            values = ctx_make_object(spec, parent, nullptr, OBJ_EVALUATE);
        } else if (b.type == T_OBJECT && a->type == T_OBJECT) {
            values = ctx_make_object(nullptr, parent, val_context(&b), OBJ_PAIRS);
        } else {
            err_raise_invalid_arg(&b);
        }
        *ResultCell = *ser_cell(values, 0);
        return ResultCell;
    }
    case A_COPY: {
        Context* copy = ctx_copy(val_context(a), false);
        // Slot 0 of the copy has to name the copy itself, not the object it was taken from.
        val_init_object(ctx_value(copy, 0), T_OBJECT, copy);
        val_init_object(ResultCell, T_OBJECT, copy);
        return ResultCell;
    }
    default:
        type_raise_cannot_use(T_OBJECT, action);
    }
}

Cell* type_function(Context* frame, int action) {
    Cell* a = arg(frame, ACTIONS_ARG_SUBJECT);
    switch (action) {
    case A_SAME: case A_EQUAL: case A_STRICT_EQUAL: case A_NOT_EQUAL: case A_STRICT_NOT_EQUAL: {
        Cell* b = arg(frame, ACTION_SAME_ARG_VALUE2);
        // Functions are equal when their types match and their payloads are bytewise identical, so
        // two functions built separately from equal source blocks differ.
        bool same = b->type == a->type && std::memcmp(&a->p, &b->p, sizeof a->p) == 0;
        return logic(action >= A_NOT_EQUAL ? !same : same);
    }
    case A_PICK: {
        Cell* index = arg(frame, ACTION_PICK_ARG_INDEX);
        // An index that is not an integer becomes 0 and ends in the past-end error. A valid one is
        // turned into an action number: 3 becomes A_FIRST + 2, which is A_THIRD and needs the
        // three to be consecutive.
        int n = index->type == T_INTEGER ? val_int(index) : 0;
        if (n < 1 || n > 3) err_raise(ERR_PAST_END);
        action = A_FIRST + n - 1;
    }
        [[fallthrough]];
    case A_FIRST:
    case A_SECOND:
    case A_THIRD: {
        if (action == A_FIRST) {
            Context* f = a->p.fn.frame;
            // A function without a frame yields an empty block. Otherwise each word keeps the type
            // of its key, so the different kinds of argument word stay distinguishable.
            uint32_t n = f ? ctx_slots(f) : 0;
            Series* block = ser_make_block(nullptr, n);
            for (uint32_t i = 0; i < n; i++) {
                Cell* key = ctx_key(f, i);
                val_init_word_type(ser_append_cell(block), key->type, (uint32_t)key->p.key.symbol);
            }
            val_init_series(BlockCell, T_BLOCK, block, 0);
            return BlockCell;
        }
        if (action == A_SECOND) {
            if (a->type == T_FUNCTION) {
                // The block handed out is the function's own body, not a copy, so both escape
                // calls come before the script receives it.
                fast_escape(a->p.fn.body);   // the script may write into it from now on
                cmp_escape(a->p.fn.body);
                val_init_series(ResultCell, T_BLOCK, a->p.fn.body, 0);
                return ResultCell;
            }
            // Actions and ops have no body block to show and answer with their action number; a
            // native answers none.
            if (a->type == T_ACTION || a->type == T_OP) {
                val_init_integer(ResultCell, (int32_t)a->p.fn.action);
                return ResultCell;
            }
            return NoneCell;
        }
        func_spec_out(a->p.fn.spec);   // the script may write into it from now on
        if (a->type == T_FUNCTION) fast_escape_spec(a->p.fn.body);   // as the body above
        val_init_series(ResultCell, T_BLOCK, a->p.fn.spec, 0);
        return ResultCell;
    }
    default:
        type_raise_cannot_use(a->type, action);
    }
}

// The loop relies on the word types being numbered without a gap from T_WORD to T_REFINEMENT.
// T_SYMBOL is entered separately but shares their handler.
void object_init_handlers() {
    TypeHandlerTable[T_SYMBOL] = type_word;
    for (int t = T_WORD; t <= T_REFINEMENT; t++) TypeHandlerTable[t] = type_word;
    TypeHandlerTable[T_OBJECT] = type_object;
    for (int t : {T_NATIVE, T_ACTION, T_OP, T_FUNCTION}) TypeHandlerTable[t] = type_function;
}
