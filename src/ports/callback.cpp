// C callbacks: 16 process-wide slots, taken when routines are made, each with an entry point
// per return convention; a call from C turns the C arguments into values and runs the slot's
// function under its own catch point, so that an error ends only the callback.
// Relies on src/ports/dynlib for the entry points and function.cpp for calling the function.
#include "library.h"
#include "struct.h"
#include "callback.h"
#include <cstring>
#include <exception>
#include "interp/boot.h"
#include "interp/boot_tables.h"
#include "interp/collector.h"
#include "interp/function.h"
#include "interp/memory.h"
#include "ports/dynlib.h"
#include "interp/series.h"
#include "interp/symbol.h"
#include "interp/boot_texts.h"

struct CallbackSlot {
    bool taken;
    uint32_t library;    // serial of the library whose routine took the slot
    int group;
    Cell* spec;          // the callback's spec block (root cell)
    Cell* function;      // the function the routine was last called with (root cell)
    Cell* result;        // the last answer, kept while C may still read it (root cell)
};

static CallbackSlot Slots[CALLBACK_SLOTS];
static std::exception_ptr Pending;   // a halt, quit or stack overflow cannot unwind through C frames

static int group_of(int code) {
    switch (code) {
    case CT_CHAR: case CT_SHORT: case CT_INT: case CT_LONG: return CB_INTEGER;
    case CT_FLOAT: return CB_FLOAT;
    case CT_DOUBLE: return CB_DOUBLE;
    case CT_STRUCT: case CT_STRING: case CT_CHAR_ARRAY: case CT_CALLBACK: return CB_POINTER;
    default: return CB_RAW;
    }
}

int callback_take_slots(const Cell* const* type_blocks, int count, uint32_t library) {
    if (count == 0) return -1;
    int first = -1;
    for (int i = 0; i + count <= CALLBACK_SLOTS && first < 0; i++) {
        bool free_run = true;
        for (int k = 0; k < count; k++) free_run = free_run && !Slots[i + k].taken;
        if (free_run) first = i;
    }
    if (first < 0) {
        Cell a1, a2;
        val_init_word(&a1, BootWordTable[BW_LIBRARY]);
        a2 = *boot_text_value(BT_ERROR_TOO_MANY_CALLBACKS);
        err_raise_arg2(ERR_BAD_BAD, &a1, &a2);
    }
    for (int k = 0; k < count; k++) {
        CallbackSlot& s = Slots[first + k];
        const Cell* type = type_blocks[k];
        Series* t = val_series(type);
        uint32_t i = val_index(type) + 1;
        if (i < t->tail && ser_cell(t, i)->type == T_BLOCK) *s.spec = *ser_cell(t, i);
        else val_init_block(s.spec, ser_make_block(nullptr, 0));
        s.group = group_of(lib_return_code(s.spec));
        s.taken = true;
        s.library = library;
        val_init_none(s.function);
        val_init_none(s.result);
    }
    return first;
}

// A closed library's code can no longer call back, so its slots serve other routines.
void callback_release_library(uint32_t library) {
    for (CallbackSlot& s : Slots)
        if (s.taken && s.library == library) {
            s.taken = false;
            val_init_none(s.function);
            val_init_none(s.result);
            val_init_none(s.spec);
        }
}

void* callback_arm(int slot, const Cell* function) {
    if (slot < 0 || slot >= CALLBACK_SLOTS || !Slots[slot].taken) err_raise_invalid_arg(function);
    *Slots[slot].function = *function;
    return dl_callback_entry(slot, Slots[slot].group);
}

void callback_rethrow_pending() {
    if (!Pending) return;
    std::exception_ptr p = Pending;
    Pending = nullptr;
    std::rethrow_exception(p);
}

// Reads the C arguments in spec order; false when the spec names no C type for one of them.
struct ArgReader {
    const CallbackFrame* frame;
    int gprs, xmms, stack;
    uint64_t integer() { return gprs < 6 ? frame->gpr[gprs++] : frame->stack[stack++]; }
    uint64_t vector() { return xmms < 8 ? frame->xmm[xmms++] : frame->stack[stack++]; }
};

static bool read_args(Series* spec, uint32_t from, ArgReader* in, Series* values) {
    for (uint32_t i = from; i < spec->tail; i++) {
        Cell* c = ser_cell(spec, i);
        if (c->type == T_SET_WORD) break;   // return: and its type
        if (c->type != T_WORD) continue;
        int code = lib_type_code(c, 0);
        Cell* next = i + 1 < spec->tail ? ser_cell(spec, i + 1) : nullptr;
        Cell v;
        switch (code) {
        case CT_CHAR: val_init_char(&v, (int)(in->integer() & 0xFF)); break;
        case CT_SHORT: val_init_integer(&v, (int16_t)in->integer()); break;
        case CT_INT: val_init_integer(&v, (int32_t)in->integer()); break;
        case CT_LONG:
        case CT_CALLBACK: {
            int64_t n = (int64_t)in->integer();
            if (n > INT32_MAX || n < INT32_MIN) err_raise(ERR_OVERFLOW);
            val_init_integer(&v, (int32_t)n);
            break;
        }
        case CT_FLOAT: {
            uint64_t bits = in->vector();
            float f;
            std::memcpy(&f, &bits, 4);
            val_init_decimal(&v, f);
            break;
        }
        case CT_DOUBLE: {
            uint64_t bits = in->vector();
            double d;
            std::memcpy(&d, &bits, 8);
            val_init_decimal(&v, d);
            break;
        }
        case CT_STRUCT: {
            const void* p = (const void*)(uintptr_t)in->integer();
            if (!next || next->type != T_BLOCK) err_raise_invalid_arg(c);
            if (!p) { val_init_none(&v); break; }
            Cell none;
            val_init_none(&none);
            struct_make(&v, next, &none);
            std::memcpy(struct_data(&v), p, struct_size(struct_spec(&v)));
            break;
        }
        case CT_STRING: {
            const char* p = (const char*)(uintptr_t)in->integer();
            if (p) val_init_string(&v, p, std::strlen(p)); else val_init_none(&v);
            break;
        }
        case CT_CHAR_ARRAY: {
            const char* p = (const char*)(uintptr_t)in->integer();
            int n = next && next->type == T_INTEGER && val_int(next) > 0 ? val_int(next) : 0;
            if (p) val_init_string(&v, p, (uint64_t)n); else val_init_none(&v);
            break;
        }
        default:
            return false;
        }
        *ser_append_cell(values) = v;
    }
    return true;
}

// Runs the callback; the answer is the function's result, or the error that ended it.
static Cell callback_dispatch(CallbackSlot* slot, const CallbackFrame* frame) {
    Cell answer;
    val_init_none(&answer);
    Cell function = *slot->function;
    Cell spec = *slot->spec;
    GcProtect keep;
    gc_protect_value(&function);
    gc_protect_value(&spec);
    Series* values = ser_make_block(nullptr, 8);
    gc_protect_series(values);
    Cell error;
    bool ok = err_try([&] {
        ArgReader in{frame, 0, 0, 0};
        if (!read_args(val_series(&spec), val_index(&spec), &in, values)) return;
        if (function.type != T_FUNCTION) return;
        const Cell* args[32];
        int n = values->tail < 32 ? (int)values->tail : 32;
        for (int k = 0; k < n; k++) args[k] = ser_cell(values, k);
        answer = *func_call_array(&function, args, n);
    }, &error);
    // A recursion too deep for the stack is the script's, not the callback's: swallowed, the
    // C code would go on calling down until the stack is gone.
    if (!ok && err_code(&error) == ERR_STACK_OVERFLOW) err_throw(&error);
    if (!ok) answer = error;
    return answer;
}

// Reached through the port layer's callback row.
void callback_run_entry(int index, int group, CallbackFrame* frame) {
    CallbackSlot* slot = &Slots[index];
    if (Pending || !slot->taken) return;   // the run is unwinding: C gets zeros
    Cell answer;
    try {
        answer = callback_dispatch(slot, frame);
    } catch (...) {
        Pending = std::current_exception();
        return;
    }
    *slot->result = answer;
    int t = answer.type;
    switch (group) {
    case CB_INTEGER:
        if (t == T_INTEGER || t == T_CHAR || t == T_LOGIC) frame->result[0] = (uint64_t)(int64_t)val_int(&answer);
        break;
    case CB_FLOAT:
    case CB_DOUBLE: {
        double d = t == T_DECIMAL ? val_decimal(&answer) : t == T_INTEGER ? (double)val_int(&answer) : 0.0;
        if (group == CB_FLOAT) {
            float f = (float)d;
            std::memcpy(&frame->result[1], &f, 4);
        } else {
            std::memcpy(&frame->result[1], &d, 8);
        }
        break;
    }
    case CB_POINTER:
        if (type_is_any_string(t)) frame->result[0] = (uint64_t)(uintptr_t)val_series(&answer)->data;
        else if (t == T_STRUCT) {
            try {
                frame->result[0] = (uint64_t)(uintptr_t)struct_data(&answer);
            } catch (ErrorUnwind&) {
                frame->result[0] = 0;
            }
        }
        break;
    default:
        frame->result[0] = (uint64_t)(uintptr_t)slot->result;
        break;
    }
}

void callback_init() {
    // One root cell holds a block of three cells per slot; the block never grows, so the
    // slots may keep pointers into it.
    Cell* root = mem_root_cell();
    Series* cells = ser_make_block(nullptr, 3 * CALLBACK_SLOTS + 1);
    val_init_block(root, cells);
    for (int k = 0; k < 3 * CALLBACK_SLOTS; k++) val_init_none(ser_append_cell(cells));
    for (int k = 0; k < CALLBACK_SLOTS; k++) {
        CallbackSlot& s = Slots[k];
        s = CallbackSlot{};
        s.spec = ser_cell(cells, 3 * k);
        s.function = ser_cell(cells, 3 * k + 1);
        s.result = ser_cell(cells, 3 * k + 2);
    }
    Pending = nullptr;
}
