// Action handlers of the word types, object! and the function types; word ordering, object
// field listings, and the natives bind, in and construct.
// Relies on context.cpp for binding and ctx_make_object, function.cpp for frames.
#include "object.h"
#include <cstring>
#include "debug.h"
#include "error.h"
#include "types.h"

int word_compare(const Cell* a, const Cell* b, bool case_sensitive) {
    uint32_t x = val_word_sym(a), y = val_word_sym(b);
    if (case_sensitive) return std::strcmp(sym_name(x), sym_name(y));
    if (sym_canon(x) == sym_canon(y)) return 0;
    return cstr_compare_nocase(sym_name(x), sym_name(y));
}

static void init_bound_word(Cell* c, int type, uint32_t symbol, Context* ctx, uint64_t slot) {
    val_init_word_type(c, type, symbol);
    c->flags &= ~CELL_UNBOUND;
    c->p.wrd.context = ctx;
    c->p.wrd.index = slot;
}

Series* object_field_pairs(Context* object) {
    GcHold hold;
    uint32_t n = ctx_slots(object);
    Series* block = ser_make_block(nullptr, n > 0 ? (n - 1) * 2 : 0);
    for (uint32_t i = 1; i < n; i++) {
        init_bound_word(ser_append_cell(block), T_SET_WORD, (uint32_t)ctx_key(object, i)->p.key.symbol, object, i);
        Cell* v = ser_append_cell(block);
        *v = *ctx_value(object, i);
        v->markers &= ~MARK_NEWLINE;
    }
    return block;
}

Series* ctx_changed_words(Context* object, bool clear) {
    GcHold hold;
    Series* block = nullptr;
    for (uint32_t i = 0; i < ctx_slots(object); i++) {
        Cell* v = ctx_value(object, i);
        if (v->flags & CELL_UNCHANGED) continue;
        if (!block) block = ser_make_block(nullptr, 8);
        init_bound_word(ser_append_cell(block), T_WORD, (uint32_t)ctx_key(object, i)->p.key.symbol, object, i);
        if (clear) v->flags |= CELL_UNCHANGED;
    }
    return block;
}

static Cell* logic_result(bool b) { return b ? TrueCell : FalseCell; }

// Equality actions 10-14 from one identity test: equal for 10-12, the reverse for 13-14.
static Cell* identity_result(int action, bool same) {
    return logic_result(action >= A_NOT_EQUAL ? !same : same);
}

static Cell* block_result(Series* block) {
    val_init_block(BlockCell, block);
    return BlockCell;
}

// ---- words ----

static Cell* word_make(Context* frame, int action) {
    Cell* a = arg(frame, 0);
    Cell* b = arg(frame, 1);
    int target = a->type == T_DATATYPE ? (int)a->p.dtype.number : a->type;
    Cell out;
    if (type_is_any_string(b->type)) {
        Series* s = val_series(b);
        uint64_t i = val_index(b);
        if (i > s->tail) err_raise(ERR_PAST_END);
        uint64_t len = s->tail - i;
        if (len == 0) err_raise_invalid_arg(b);
        uint32_t id = sym_intern((const char*)ser_at(s, i), len);
        val_init_word_type(&out, target, id);
        ctx_bind_word(GlobalContext, &out, true);
    } else if (b->type >= T_SYMBOL && b->type <= T_REFINEMENT) {
        out = *b;
        out.type = (uint8_t)target;
        out.markers = 0;
        if (!val_word_bound(&out)) {
            val_init_word_type(&out, target, val_word_sym(b));
            ctx_bind_word(GlobalContext, &out, true);
        }
    } else if (b->type == T_DATATYPE) {
        val_init_word_type(&out, target, type_word_symbol((int)b->p.dtype.number));
        ctx_bind_word(GlobalContext, &out, true);
    } else {
        Cell expected, got;
        val_init_word(&expected, type_word_symbol(T_WORD));
        val_init_word(&got, type_word_symbol(b->type));
        err_raise_arg2(ERR_EXPECT_SET, &expected, &got);
    }
    *ResultCell = out;
    return ResultCell;
}

Cell* type_word(Context* frame, int action) {
    Cell* a = arg(frame, 0);
    if (action == A_MAKE || action == A_TO) return word_make(frame, action);
    if (action < A_SAME || action > A_LESSER_OR_EQUAL) err_raise_cannot_use(a->type, action);
    Cell* b = arg(frame, 1);
    if (!(b->type >= T_SYMBOL && b->type <= T_REFINEMENT))
        return logic_result(action == A_NOT_EQUAL || action == A_STRICT_NOT_EQUAL);
    bool same_canon = sym_canon(val_word_sym(a)) == sym_canon(val_word_sym(b));
    switch (action) {
    case A_SAME: {
        bool ba = val_word_bound(a), bb = val_word_bound(b);
        bool same = val_word_sym(a) == val_word_sym(b) && ba == bb &&
                    (!ba || (val_word_context(a) == val_word_context(b) && val_word_index(a) == val_word_index(b)));
        return logic_result(same);
    }
    case A_EQUAL: return logic_result(same_canon);
    case A_STRICT_EQUAL: return logic_result(a->type == b->type && same_canon);
    case A_NOT_EQUAL: return logic_result(!same_canon);
    case A_STRICT_NOT_EQUAL: return logic_result(a->type != b->type || !same_canon);
    default: {
        int c = word_compare(a, b, false);
        switch (action) {
        case A_GREATER: return logic_result(c > 0);
        case A_LESSER: return logic_result(c < 0);
        case A_GREATER_OR_EQUAL: return logic_result(c >= 0);
        default: return logic_result(c <= 0);
        }
    }
    }
}

// ---- objects ----

static Cell* object_result(Series* values) {
    *ResultCell = *ser_cell(values, 0);
    ResultCell->flags = 0;
    ResultCell->markers = 0;
    return ResultCell;
}

static Cell* object_make(Context* frame) {
    Cell* a = arg(frame, 0);
    Cell* b = arg(frame, 1);
    if (a->type == T_DATATYPE) {
        if (b->type != T_BLOCK) err_raise_invalid_arg(b);
        if (!BaseObject || BaseObject->type != T_OBJECT) err_feature_na("make object!");
        Cell spec = *b;
        gc_protect_value(&spec);
        Series* values = ctx_make_object(val_series(&spec), val_context(BaseObject), nullptr, OBJ_EVALUATE);
        gc_unprotect(1);
        return object_result(values);
    }
    if (b->type == T_BLOCK) {
        Cell spec = *b, proto = *a;
        gc_protect_value(&spec);
        gc_protect_value(&proto);
        Series* values = ctx_make_object(val_series(&spec), val_context(&proto), nullptr, OBJ_EVALUATE);
        gc_unprotect(2);
        return object_result(values);
    }
    if (b->type == T_OBJECT) return object_result(ctx_make_object(nullptr, val_context(a), val_context(b), OBJ_PAIRS));
    err_raise_invalid_arg(b);
}

static Cell* object_path(Context* frame) {
    Cell* a = arg(frame, 0);
    Cell* selector = arg(frame, 1);
    Cell* setting = arg(frame, 2);
    Context* ctx = val_context(a);
    int64_t slot = type_is_any_word(selector->type) ? ctx_find_slot(ctx, selector) : -1;
    if (slot < 0) err_raise_arg1(ERR_INVALID_PATH, selector);
    Cell* v = ctx_value(ctx, slot);
    if (setting->type == T_UNSET) return v;
    if (ctx_key(ctx, slot)->markers & MARK_PROTECTED) err_raise_arg1(ERR_LOCKED_WORD, selector);
    *v = *setting;
    v->markers &= ~MARK_NEWLINE;
    v->flags &= ~CELL_UNCHANGED;
    return setting;
}

// Words of the object (self included), bound to it.
static Series* object_words(Context* ctx) {
    GcHold hold;
    Series* block = ser_make_block(nullptr, ctx_slots(ctx));
    for (uint32_t i = 0; i < ctx_slots(ctx); i++)
        init_bound_word(ser_append_cell(block), T_WORD, (uint32_t)ctx_key(ctx, i)->p.key.symbol, ctx, i);
    return block;
}

static Series* object_values(Context* ctx) {
    return ser_copy_block(ctx->values, 0, 0, false);
}

Cell* type_object(Context* frame, int action) {
    Cell* a = arg(frame, 0);
    switch (action) {
    case A_SAME: case A_EQUAL: case A_STRICT_EQUAL: case A_NOT_EQUAL: case A_STRICT_NOT_EQUAL: {
        Cell* b = arg(frame, 1);
        return identity_result(action, b->type == T_OBJECT && val_context(b) == val_context(a));
    }
    case A_PICK: {
        Cell* index = arg(frame, 1);
        int n;
        if (index->type == T_LOGIC) n = val_logic(index) ? 1 : 2;
        else if (index->type == T_INTEGER) n = val_int(index);
        else if (index->type == T_DECIMAL) n = (int)std::max(-2.0, std::min(3.0, std::trunc(val_decimal(index))));
        else err_raise_invalid_arg(a);
        if (n == 1) return block_result(object_words(val_context(a)));
        if (n == 2) return block_result(object_values(val_context(a)));
        err_raise(ERR_PAST_END);
    }
    case A_FIRST: return block_result(object_words(val_context(a)));
    case A_SECOND: return block_result(object_values(val_context(a)));
    case A_THIRD: return block_result(object_field_pairs(val_context(a)));
    case A_PATH: return object_path(frame);
    case A_MAKE: return object_make(frame);
    case A_COPY: {
        if (a->type != T_OBJECT) break;
        Context* copy = ctx_copy(val_context(a), false);
        Cell* self = ctx_value(copy, 0);
        Series* spec = self->p.obj.spec;
        val_init_object(self, T_OBJECT, copy);
        self->p.obj.spec = spec;
        self->flags |= CELL_UNCHANGED;
        return object_result(copy->values);
    }
    default: break;
    }
    err_raise_cannot_use(T_OBJECT, action);
}

// ---- functions ----

Cell* type_function(Context* frame, int action) {
    Cell* a = arg(frame, 0);
    int n = 0;
    switch (action) {
    case A_SAME: case A_EQUAL: case A_STRICT_EQUAL: case A_NOT_EQUAL: case A_STRICT_NOT_EQUAL: {
        Cell* b = arg(frame, 1);
        bool same = a->type == b->type && a->p.word[0] == b->p.word[0] && a->p.word[1] == b->p.word[1] &&
                    a->p.word[2] == b->p.word[2];
        return identity_result(action, same);
    }
    case A_PICK: {
        Cell* index = arg(frame, 1);
        if (index->type == T_INTEGER) n = val_int(index);
        else if (index->type == T_DECIMAL) n = (int)std::max(-1.0, std::min(4.0, std::trunc(val_decimal(index))));
        else if (index->type == T_LOGIC) n = val_logic(index) ? 1 : 2;
        if (n < 1 || n > 3) err_raise(ERR_PAST_END);
        break;
    }
    case A_FIRST: n = 1; break;
    case A_SECOND: n = 2; break;
    case A_THIRD: n = 3; break;
    default: err_raise_cannot_use(a->type, action);
    }
    if (n == 1) {
        GcHold hold;
        Context* f = a->p.fn.frame;
        uint32_t count = f ? f->words->tail : 0;
        Series* block = ser_make_block(nullptr, count);
        for (uint32_t i = 0; i < count; i++) {
            Cell* key = ctx_key(f, i);
            val_init_word_type(ser_append_cell(block), key->type, (uint32_t)key->p.key.symbol);
        }
        return block_result(block);
    }
    if (n == 2) {
        if (a->type == T_FUNCTION) return block_result(a->p.fn.body);
        if (a->type == T_ACTION || a->type == T_OP) {
            val_init_integer(IntegerCell, (int32_t)a->p.fn.action);
            return IntegerCell;
        }
        return NoneCell;
    }
    return block_result(a->p.fn.spec);
}

// ---- natives ----

Cell* native_bind(Context* frame, Position* pos) {
    Cell* words = arg(frame, 0);
    Cell* known = arg(frame, 1);
    bool copy = ref_on(frame, 2);
    Context* ctx;
    if (known->type == T_OBJECT || known->type == T_PORT) {
        ctx = val_context(known);
    } else {
        if (!val_word_bound(known)) err_raise_arg1(ERR_NOT_DEFINED, known);
        ctx = val_word_context(known);
    }
    if (type_is_any_word(words->type)) {
        *ResultCell = *words;
        ctx_bind_word(ctx, ResultCell, false);
        return ResultCell;
    }
    Cell result = *words;
    if (copy) {
        Series* s = val_series(words);
        val_init_block(&result, ser_copy_block(s, val_index(words), 0, true));
    }
    Series* s = val_series(&result);
    uint32_t i = val_index(&result) < s->tail ? val_index(&result) : s->tail;
    ctx_bind_block(ctx, ser_cell(s, i), false);
    *ResultCell = result;
    return ResultCell;
}

Cell* native_in(Context* frame, Position* pos) {
    Context* ctx = val_context(arg(frame, 0));
    Cell* word = arg(frame, 1);
    int64_t slot = ctx_find_slot(ctx, word);
    if (slot < 0) return NoneCell;
    *ResultCell = *word;
    ResultCell->markers = 0;
    ResultCell->flags &= ~CELL_UNBOUND;
    ResultCell->p.wrd.context = ctx;
    ResultCell->p.wrd.index = (uint64_t)slot;
    return ResultCell;
}

Cell* native_construct(Context* frame, Position* pos) {
    Cell spec = *arg(frame, 0);
    Context* parent;
    if (ref_on(frame, 1)) {
        parent = val_context(arg(frame, 2));
    } else {
        if (!BaseObject || BaseObject->type != T_OBJECT) err_feature_na("construct");
        parent = val_context(BaseObject);
    }
    gc_protect_value(&spec);
    Series* values = ctx_make_object(val_series(&spec), parent, nullptr, OBJ_CONSTRUCT);
    gc_unprotect(1);
    return object_result(values);
}
