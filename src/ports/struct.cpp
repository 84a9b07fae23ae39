// struct! values: C structure layout (x86-64 sizes and alignment), field stores and loads,
// the struct handler, the molder's renderer and the kept structs that `save` asks for.
// Relies on library.cpp for the C type codes and security.cpp for the library check that guards
// every pointer a field holds; data lives in a binary series, never in a raw pointer of our
// own, so that growing or collecting a series cannot leave a struct dangling.
#include "library.h"
#include "struct.h"
#include <cstring>
#include "port.h"
#include "ports/security.h"
#include "interp/boot.h"
#include "interp/boot_tables.h"
#include "interp/collector.h"
#include "interp/function.h"
#include "interp/mold.h"
#include "interp/series.h"
#include "interp/symbol.h"
#include "interp/types.h"

enum { INFO_SPEC = 0, INFO_VALUES = 1, INFO_DATA = 2, INFO_SIZE = 3 };

static Series* info_of(const Cell* s) { return s->p.ser.series; }
Series* struct_spec(const Cell* s) { return val_series(ser_cell(info_of(s), INFO_SPEC)); }
static Series* values_of(const Cell* s) { return val_series(ser_cell(info_of(s), INFO_VALUES)); }

// ---- layout ----

static uint64_t field_size(int code) {
    switch (code) {
    case CT_CHAR: return 1;
    case CT_SHORT: return 2;
    case CT_INT: case CT_FLOAT: return 4;
    case CT_LONG: case CT_DOUBLE: case CT_STRUCT: case CT_STRING: case CT_CHAR_ARRAY: case CT_CALLBACK: return 8;
    default: return 0;
    }
}

static bool is_word(const Cell* c, int boot_word) {
    return c->type == T_WORD && BootWordTable[boot_word] && sym_same(val_word_sym(c), BootWordTable[boot_word]);
}

void struct_layout_begin(StructWalker* w, const Series* spec, bool scan_attributes) {
    std::memset(w, 0, sizeof *w);
    w->spec = spec;
    w->align = 4;
    w->widest = 1;
    if (w->index < spec->tail && ser_cell(spec, w->index)->type == T_STRING) w->index++;
    if (!scan_attributes || w->index >= spec->tail || ser_cell(spec, w->index)->type != T_BLOCK) return;
    Cell* attrs = ser_cell(spec, w->index++);
    Series* a = val_series(attrs);
    for (uint32_t i = val_index(attrs); i < a->tail; i++) {
        Cell* c = ser_cell(a, i);
        if (is_word(c, BW_SAVE)) w->save = true;
        if (is_word(c, BW_ALIGN) && i + 1 < a->tail) {
            Cell* n = ser_cell(a, i + 1);
            if (n->type != T_INTEGER || val_int(n) < 1 || val_int(n) > 4096) err_raise_invalid_arg(n);
            w->align = (uint64_t)val_int(n);
        }
    }
}

// Advances to the next field; 0 at the end, where offset becomes the rounded struct size.
uint64_t struct_layout_next(StructWalker* w) {
    w->offset += w->size;
    w->size = 0;
    const Series* spec = w->spec;
    while (w->index < spec->tail && ser_cell(spec, w->index)->type != T_WORD) w->index++;
    if (w->index >= spec->tail) {
        uint64_t round = w->align > w->widest ? w->align : w->widest;
        w->offset = (w->offset + round - 1) / round * round;
        return 0;
    }
    Cell* name = ser_cell(spec, w->index++);
    w->count++;
    w->name = val_word_sym(name);
    if (w->index >= spec->tail) err_raise_invalid_arg(name);
    Cell* type = ser_cell(spec, w->index);
    if (type->type != T_BLOCK) err_raise_invalid_arg(type);
    w->type_index = w->index++;
    w->code = lib_type_code(type, 0);
    w->size = field_size(w->code);
    if (w->size == 0) {
        Series* t = val_series(type);
        if (val_index(type) < t->tail) err_raise_invalid_arg(ser_cell(t, val_index(type)));
        err_raise_invalid_arg(type);
    }
    if (w->code == CT_STRUCT) {
        // A routine's struct* argument may leave the layout out; a field needs it once used.
        Series* t = val_series(type);
        uint32_t i = val_index(type) + 1;
        Cell* nested = i < t->tail ? ser_cell(t, i) : nullptr;
        if (nested && nested->type != T_BLOCK && nested->type != T_STRUCT) err_raise_invalid_arg(type);
    }
    uint64_t align = w->size;   // every C type here is aligned to its own size
    if (align > w->widest) w->widest = align;
    w->offset = (w->offset + align - 1) / align * align;
    return w->size;
}

uint64_t struct_size(const Series* spec) {
    StructWalker w;
    struct_layout_begin(&w, spec, true);
    while (struct_layout_next(&w)) {}
    return w.offset;
}

static Cell* type_block_at(const StructWalker* w) { return ser_cell(w->spec, w->type_index); }

// The spec of a struct* field's nested struct: a block, or a struct! value's spec.
static bool has_nested_spec(const StructWalker* w) {
    Cell* type = type_block_at(w);
    return val_index(type) + 1 < val_series(type)->tail;
}

static Cell nested_spec(const StructWalker* w) {
    Cell* type = type_block_at(w);
    if (!has_nested_spec(w)) err_raise_invalid_arg(type);
    Cell* nested = ser_cell(val_series(type), val_index(type) + 1);
    Cell out;
    if (nested->type == T_STRUCT) val_init_block(&out, struct_spec(nested));
    else out = *nested;
    return out;
}

// ---- data ----

uint8_t* struct_data(const Cell* s) {
    Cell* d = ser_cell(info_of(s), INFO_DATA);
    Series* bytes = val_series(d);
    uint64_t index = val_index(d), size = (uint64_t)val_int(ser_cell(info_of(s), INFO_SIZE));
    // The binary a struct was made over may have been shortened since.
    if (bytes->tail < index || bytes->tail - index < size) err_raise(ERR_PAST_END);
    return bytes->data + index;
}

static Series* external_bytes(void* address, uint64_t size) {
    Series* s = ser_make(1, 1, false);
    MemBallast += s->allocated;
    mem_release_data(s->data, s->allocated);
    s->data = (uint8_t*)address;
    s->allocated = (uint32_t)size;
    s->tail = (uint32_t)size;
    s->external = 1;   // memory of the C side: never released, never terminated by us
    return s;
}

static void set_data(const Cell* s, Series* bytes, uint64_t index) {
    val_init_series(ser_cell(info_of(s), INFO_DATA), T_BINARY, bytes, index);
}

// A private copy with the same room (and at least min_bytes), so that C can fill the buffer
// and the script cannot move or shrink the memory C was given. Only the value's own units are
// copied; the rest is zeroed, so that no byte of the heap is ever read back through it.
static void private_copy(Cell* out, const Cell* value, uint64_t min_bytes) {
    Series* src = val_series(value);
    uint64_t units = ser_rest(src);
    if (units * src->width < min_bytes) units = (min_bytes + src->width - 1) / src->width;
    Series* copy = ser_make(units, src->width, false);
    uint64_t used = (uint64_t)src->tail * src->width;
    if (used > copy->allocated) used = copy->allocated;
    std::memcpy(copy->data, src->data, used);
    std::memset(copy->data + used, 0, copy->allocated - used);
    copy->tail = src->tail;
    *out = *value;
    out->p.ser.series = copy;
    out->p.ser.index = 0;
    out->p.ser.extra = value->p.ser.extra;
}

// Following an address that is not memory of our own is library access: it passes the
// policy's library check first, as loading a library does.
static void follow_pointer(const char* what) {
    Cell target;
    val_init_string(&target, what, std::strlen(what));
    sec_check(SEC_OP_WRITE, SEC_LIBRARY, &target);
}

static bool data_external(const Cell* s) {
    return val_series(ser_cell(info_of(s), INFO_DATA))->external;
}

// The length a char-array field's type block gives, or -1.
static int64_t declared_length(const Cell* type) {
    Series* t = val_series(type);
    uint32_t i = val_index(type) + 1;
    if (i < t->tail && ser_cell(t, i)->type == T_INTEGER && val_int(ser_cell(t, i)) >= 0) return val_int(ser_cell(t, i));
    return -1;
}

static uint64_t text_length(const Cell* owned, const char* p, uint64_t limit) {
    if (owned && type_is_series(owned->type) && (const uint8_t*)p == val_series(owned)->data) {
        Series* s = val_series(owned);
        uint64_t room = s->allocated;
        uint64_t n = strnlen(p, room);
        return n < limit ? n : limit;
    }
    uint64_t n = std::strlen(p);
    return n < limit ? n : limit;
}

static void make_struct_at(Cell* out, const Cell* spec_block, Series* init, uint32_t* at, const Cell* init_value);

static void store_field(uint8_t* data, const StructWalker* w, const Cell* value_in, Cell* slot_out,
                        Series* init, uint32_t* at) {
    uint8_t* p = data + w->offset;
    Cell value = *value_in;
    bool none = value.type == T_NONE;
    val_init_none(slot_out);
    switch (w->code) {
    case CT_CHAR: *p = none ? 0 : (uint8_t)val_int(&value); break;
    case CT_SHORT: { int16_t v = none ? 0 : (int16_t)val_int(&value); std::memcpy(p, &v, 2); break; }
    case CT_INT: { int32_t v = none ? 0 : val_int(&value); std::memcpy(p, &v, 4); break; }
    case CT_LONG: { int64_t v = none ? 0 : val_int(&value); std::memcpy(p, &v, 8); break; }
    case CT_FLOAT: { float v = none ? 0 : (float)val_decimal(&value); std::memcpy(p, &v, 4); break; }
    case CT_DOUBLE: { double v = none ? 0 : val_decimal(&value); std::memcpy(p, &v, 8); break; }
    case CT_STRING:
    case CT_CHAR_ARRAY: {
        void* address = nullptr;
        if (!none) {
            int64_t n = w->code == CT_CHAR_ARRAY ? declared_length(type_block_at(w)) : -1;
            private_copy(slot_out, &value, n < 0 ? 0 : (uint64_t)n + 1);
            address = val_series(slot_out)->data;
        }
        std::memcpy(p, &address, 8);
        break;
    }
    case CT_CALLBACK: {
        // C would jump into data: only a routine's callback argument gets an entry point.
        if (!none) err_raise_invalid_arg(&value);
        void* address = nullptr;
        std::memcpy(p, &address, 8);
        break;
    }
    case CT_STRUCT: {
        Cell nested;
        if (none && !has_nested_spec(w)) {
            void* address = nullptr;
            std::memcpy(p, &address, 8);
            break;
        }
        if (value.type == T_STRUCT) {
            nested = value;
        } else {
            Cell spec = nested_spec(w);
            make_struct_at(&nested, &spec, init, at, &value);
        }
        *slot_out = nested;
        void* address = struct_data(&nested);
        std::memcpy(p, &address, 8);
        break;
    }
    }
}

// The spec that `first` hands out may have been changed since the struct was made: a field
// must still lie within the struct's own bytes.
static void check_within(const Cell* s, const StructWalker* w) {
    if (w->offset + w->size > (uint64_t)val_int(ser_cell(info_of(s), INFO_SIZE))) err_raise(ERR_PAST_END);
}

static void load_field(const uint8_t* data, const StructWalker* w, const Cell* s, Cell* out) {
    check_within(s, w);
    if (data_external(s)) follow_pointer(sym_name(w->name));   // the C side's memory
    const uint8_t* p = data + w->offset;
    Series* values = values_of(s);
    Cell* kept = w->count - 1 < values->tail ? ser_cell(values, w->count - 1) : nullptr;
    switch (w->code) {
    case CT_CHAR: val_init_char(out, *p); return;
    case CT_SHORT: { uint16_t v; std::memcpy(&v, p, 2); val_init_integer(out, v); return; }
    case CT_INT: { int32_t v; std::memcpy(&v, p, 4); val_init_integer(out, v); return; }
    case CT_LONG: {
        int64_t v;
        std::memcpy(&v, p, 8);
        if (v > INT32_MAX || v < INT32_MIN) err_raise(ERR_OVERFLOW);
        val_init_integer(out, (int32_t)v);
        return;
    }
    case CT_FLOAT: { float v; std::memcpy(&v, p, 4); val_init_decimal(out, v); return; }
    case CT_DOUBLE: { double v; std::memcpy(&v, p, 8); val_init_decimal(out, v); return; }
    case CT_STRING:
    case CT_CHAR_ARRAY: {
        const char* text;
        std::memcpy(&text, p, 8);
        if (!text) { val_init_none(out); return; }
        // Our own copy of the text, of known room; any other address is the C side's.
        bool owned = kept && type_is_series(kept->type) && (const uint8_t*)text == val_series(kept)->data;
        if (!owned) follow_pointer(sym_name(w->name));
        int64_t n = w->code == CT_CHAR_ARRAY ? declared_length(type_block_at(w)) : -1;
        if (n >= 0) {
            uint64_t limit = (uint64_t)n;
            if (owned && limit > val_series(kept)->allocated) limit = val_series(kept)->allocated;
            val_init_string(out, text, limit);
            return;
        }
        val_init_string(out, text, text_length(owned ? kept : nullptr, text, UINT32_MAX));
        return;
    }
    case CT_CALLBACK: {
        Cell* type = type_block_at(w);
        Series* t = val_series(type);
        uint32_t i = val_index(type) + 1;
        if (i < t->tail && ser_cell(t, i)->type == T_BLOCK)
            val_init_block(out, ser_copy_block(val_series(ser_cell(t, i)), val_index(ser_cell(t, i)), 0, true));
        else
            val_init_none(out);
        return;
    }
    case CT_STRUCT: {
        void* address;
        std::memcpy(&address, p, 8);
        if (!address) { val_init_none(out); return; }   // a null pointer has no fields to read
        if (kept && kept->type == T_STRUCT) {
            Cell nested = *kept;
            Cell* d = ser_cell(info_of(&nested), INFO_DATA);
            if (val_series(d)->data + val_index(d) != address) {
                follow_pointer(sym_name(w->name));
                set_data(&nested, external_bytes(address, (uint64_t)val_int(ser_cell(info_of(&nested), INFO_SIZE))), 0);
            }
            *out = nested;
            return;
        }
        follow_pointer(sym_name(w->name));
        Cell spec = nested_spec(w);
        struct_over_memory(out, &spec, address);
        return;
    }
    }
    val_init_none(out);
}

// ---- makers ----

Series* KeptStructs;   // structs whose spec asks to `save` them, until `free`

static Series* new_info(const Cell* spec_block, uint64_t size) {
    Series* info = ser_make_block(nullptr, 0);
    for (int k = 0; k < 4; k++) val_init_none(ser_append_cell(info));
    *ser_cell(info, INFO_SPEC) = *spec_block;
    val_init_integer(ser_cell(info, INFO_SIZE), (int32_t)size);
    return info;
}

static void make_struct_at(Cell* out, const Cell* spec_block, Series* init, uint32_t* at, const Cell* init_value) {
    GcHold hold;
    Series* spec = val_series(spec_block);
    StructWalker w;
    struct_layout_begin(&w, spec, true);
    while (struct_layout_next(&w)) {}
    uint64_t size = w.offset;
    if (size > INT32_MAX) err_raise_invalid_arg(spec_block);
    bool save = w.save;
    Series* info = new_info(spec_block, size);
    val_init_series(out, T_STRUCT, info, 0);
    Series* values = ser_make_block(nullptr, 0);
    val_init_block(ser_cell(info, INFO_VALUES), values);
    if (init_value && init_value->type == T_BINARY) {
        // Shared with the binary: it must hold the whole struct from its index.
        Series* b = val_series(init_value);
        uint64_t index = val_index(init_value);
        if (b->tail < index || b->tail - index < size) err_raise_invalid_arg(init_value);
        set_data(out, b, index);
        struct_layout_begin(&w, spec, true);
        while (struct_layout_next(&w)) val_init_none(ser_append_cell(values));
    } else {
        if (init_value && init_value->type == T_BLOCK) {
            init = val_series(init_value);
            uint32_t start = val_index(init_value);
            at = &start;
            Cell none;
            val_init_none(&none);
            make_struct_at(out, spec_block, init, at, &none);
            return;
        }
        if (init_value && init_value->type != T_NONE) err_raise_invalid_arg(init_value);
        Series* bytes = ser_make(size + 1, 1, false);
        std::memset(bytes->data, 0, size + 1);
        bytes->tail = (uint32_t)size;
        set_data(out, bytes, 0);
        struct_layout_begin(&w, spec, true);
        while (struct_layout_next(&w)) {
            Cell value;
            val_init_none(&value);
            Cell type_word;
            lib_type_word(w.code, &type_word);
            bool whole = false;   // a block or struct! given for a nested struct as one value
            if (init && *at < init->tail) {
                Cell* next = ser_cell(init, *at);
                if (w.code != CT_STRUCT || next->type == T_BLOCK || next->type == T_STRUCT) {
                    value = *next;
                    (*at)++;
                    whole = true;
                }
            }
            if (w.code != CT_STRUCT) lib_check_arg(w.code, &value, &type_word);
            Cell slot;
            store_field(val_series(ser_cell(info, INFO_DATA))->data, &w, &value, &slot,
                        whole ? nullptr : init, at);
            *ser_append_cell(values) = slot;
        }
    }
    if (save) *ser_append_cell(KeptStructs) = *out;
}

void struct_make(Cell* out, const Cell* spec_block, const Cell* init) {
    GcHold hold;
    // A copy of the spec: a later change to the caller's block must not change the layout.
    Cell spec;
    val_init_block(&spec, ser_copy_block(val_series(spec_block), val_index(spec_block), 0, true));
    uint32_t at = 0;
    make_struct_at(out, &spec, nullptr, &at, init);
}

void struct_over_memory(Cell* out, const Cell* spec_block, void* address) {
    GcHold hold;
    Cell none;
    val_init_none(&none);
    struct_make(out, spec_block, &none);
    uint64_t size = (uint64_t)val_int(ser_cell(info_of(out), INFO_SIZE));
    set_data(out, external_bytes(address, size), 0);
}

Cell* struct_make_value(const Cell* spec, const Cell* init) {
    Cell block;
    if (spec->type == T_STRUCT) val_init_block(&block, struct_spec(spec));
    else if (spec->type == T_BLOCK) block = *spec;
    else err_raise_invalid_arg(spec);
    if (init->type != T_NONE && init->type != T_BINARY && init->type != T_BLOCK) err_raise_invalid_arg(init);
    Cell out;
    struct_make(&out, &block, init);
    *ResultCell = out;
    return ResultCell;
}

static void append_values(const Cell* s, Series* out) {
    uint8_t* data = struct_data(s);
    StructWalker w;
    struct_layout_begin(&w, struct_spec(s), true);
    while (struct_layout_next(&w)) {
        Cell v;
        load_field(data, &w, s, &v);
        if (v.type == T_STRUCT) append_values(&v, out);
        else *ser_append_cell(out) = v;
        data = struct_data(s);
    }
}

Series* struct_values(const Cell* s) {
    GcHold hold;
    Series* out = ser_make_block(nullptr, 0);
    append_values(s, out);
    return out;
}

void struct_free(const Cell* s) {
    Series* kept = KeptStructs;
    for (uint32_t i = 0; i < kept->tail; i++) {
        Cell* c = ser_cell(kept, i);
        if (c->type == T_STRUCT && c->p.ser.series == s->p.ser.series) {
            ser_remove(kept, i, 1);
            return;
        }
    }
}

// ---- the handler ----

// Whether a pointer field of the struct holds an address: its bytes would show where our own
// copies (or the C side's data) lie. A spec changed to reach past the bytes counts as one.
static bool holds_address(const Cell* s) {
    StructWalker w;
    struct_layout_begin(&w, struct_spec(s), true);
    uint64_t size = (uint64_t)val_int(ser_cell(info_of(s), INFO_SIZE));
    const uint8_t* data = struct_data(s);
    while (struct_layout_next(&w)) {
        if (w.code != CT_STRING && w.code != CT_CHAR_ARRAY && w.code != CT_STRUCT && w.code != CT_CALLBACK) continue;
        if (w.offset + 8 > size) return true;
        void* address;
        std::memcpy(&address, data + w.offset, 8);
        if (address) return true;
    }
    return false;
}

static bool find_field(const Cell* s, const Cell* selector, StructWalker* w) {
    if (!type_is_any_word(selector->type)) return false;
    struct_layout_begin(w, struct_spec(s), true);
    while (struct_layout_next(w))
        if (sym_same(w->name, val_word_sym(selector))) return true;
    return false;
}

Cell* type_struct(Context* frame, int action) {
    Cell s = *arg(frame, ACTIONS_ARG_SUBJECT);
    switch (action) {
    case A_SAME: case A_EQUAL: case A_STRICT_EQUAL: case A_NOT_EQUAL: case A_STRICT_NOT_EQUAL:
    case A_MAKE: case A_TO:
        val_init_none(ResultCell);
        return ResultCell;
    case A_FIRST:
        val_init_block(ResultCell, struct_spec(&s));
        return ResultCell;
    case A_SECOND:
        val_init_block(ResultCell, struct_values(&s));
        return ResultCell;
    case A_THIRD: {
        Cell d = *ser_cell(info_of(&s), INFO_DATA);
        struct_data(&s);
        if (val_series(&d)->external) {
            follow_pointer("struct!");
            // C memory is handed out as a copy: a binary may grow or write its terminator.
            uint64_t size = (uint64_t)val_int(ser_cell(info_of(&s), INFO_SIZE));
            Series* copy = ser_make(size + 1, 1, false);
            std::memcpy(copy->data, struct_data(&s), size);
            ser_set_tail(copy, (uint32_t)size);
            val_init_series(ResultCell, T_BINARY, copy, 0);
            return ResultCell;
        }
        if (holds_address(&s)) follow_pointer("struct!");
        *ResultCell = d;
        return ResultCell;
    }
    case A_PATH: {
        Cell selector = *arg(frame, ACTION_PATH_ARG_SELECTOR);
        Cell value = *arg(frame, ACTION_PATH_ARG_SETTING);
        StructWalker w;
        if (!find_field(&s, &selector, &w)) err_raise_arg1(ERR_INVALID_PATH, &selector);
        GcHold hold;
        if (value.type == T_UNSET) {
            Cell out;
            load_field(struct_data(&s), &w, &s, &out);
            *ResultCell = out;
            return ResultCell;
        }
        Cell type_word;
        lib_type_word(w.code, &type_word);
        Cell checked = value;
        if (w.code != CT_STRUCT || checked.type == T_STRUCT || checked.type == T_NONE) lib_check_arg(w.code, &checked, &type_word);
        else if (checked.type != T_BLOCK && checked.type != T_BINARY) err_raise_invalid_arg(&checked);
        check_within(&s, &w);
        if (data_external(&s)) follow_pointer(sym_name(w.name));
        Cell slot;
        uint32_t at = 0;
        store_field(struct_data(&s), &w, &checked, &slot, nullptr, &at);
        Series* values = values_of(&s);
        if (w.count - 1 < values->tail) *ser_cell(values, w.count - 1) = slot;
        *ResultCell = value;
        return ResultCell;
    }
    default:
        type_raise_cannot_use(T_STRUCT, action);
    }
}

void struct_mold(const Cell* v, Series* out, const MoldOptions* o) {
    bool all = mold_opt_all(o);
    Cell s = *v;
    ser_append_cstr(out, all ? "#[struct! " : "make struct! ");
    Cell spec;
    val_init_block(&spec, struct_spec(&s));
    mold_value(&spec, out, o);
    ser_append_cstr(out, " ");
    Cell values;
    val_init_block(&values, struct_values(&s));
    GcProtect keep;
    gc_protect_value(&values);
    mold_value(&values, out, o);
    if (all) ser_append_cstr(out, "]");
}

void struct_init() { KeptStructs = LibraryBlock; }
