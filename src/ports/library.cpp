// library! and routine! values: loading shared libraries, binding their functions to specs of
// C types, converting arguments and results, and the C type words of those specs.
// Relies on src/ports/dynlib for the loader and the call layer, struct.cpp for the argument
// layout and callback.cpp for callback entry points.
#include "library.h"
#include "struct.h"
#include "callback.h"
#include <sys/stat.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include "interp/boot.h"
#include "interp/boot_tables.h"
#include "interp/collector.h"
#include "interp/debug.h"
#include "interp/eval.h"
#include "interp/function.h"
#include "interp/hooks.h"
#include "port.h"
#include "ports/file.h"
#include "ports/security.h"
#include "ports/ccall.h"
#include "ports/dynlib.h"
#include "interp/series.h"
#include "interp/symbol.h"
#include "interp/types.h"
#include "interp/boot_slots_core.h"

// ---- C type words ----

struct TypeWord { int boot_word; int code; };
// Searched in both directions: by word in word_code, by code in lib_type_word. The first match
// wins, and since a code has one row here, a word survives the trip to its code and back.
static const TypeWord TypeWords[] = {
    {BW_CHAR, CT_CHAR}, {BW_SHORT, CT_SHORT}, {BW_LONG, CT_LONG}, {BW_INT, CT_INT},
    {BW_FLOAT, CT_FLOAT}, {BW_DOUBLE, CT_DOUBLE}, {BW_STRUCT_PTR, CT_STRUCT}, {BW_CHAR_PTR, CT_STRING},
    {BW_CHAR_ARRAY, CT_CHAR_ARRAY}, {BW_CALLBACK, CT_CALLBACK},
};

struct TypeDatatype { int datatype; int code; };
// Second chance for a word that is not a C type word. Several datatypes share a code, so the way
// back loses the original: a spec saying file! is CT_STRING, and lib_type_word then gives the
// char* word.
static const TypeDatatype TypeDatatypes[] = {
    {T_CHAR, CT_CHAR}, {T_INTEGER, CT_INT}, {T_DECIMAL, CT_DOUBLE}, {T_STRUCT, CT_STRUCT},
    {T_STRING, CT_STRING}, {T_ISSUE, CT_STRING}, {T_BINARY, CT_STRING}, {T_FILE, CT_STRING},
    {T_URL, CT_STRING}, {T_TAG, CT_STRING}, {T_IMAGE, CT_STRING}, {T_FUNCTION, CT_CALLBACK},
};

// C type words are tried before datatype words. A slot of BootWordTable may be null, so it is
// tested before the symbols are compared.
static int word_code(const Cell* w) {
    if (w->type != T_WORD) return CT_NONE;
    for (const TypeWord& t : TypeWords)
        if (BootWordTable[t.boot_word] && sym_same(val_word_sym(w), BootWordTable[t.boot_word])) return t.code;
    int dt = type_from_word(w);
    for (const TypeDatatype& t : TypeDatatypes)
        if (t.datatype == dt) return t.code;
    return CT_NONE;   // also `none`, `int64` and unknown words
}

// For a block, index counts from the block's current position, not from its head, and a place past
// the tail gives CT_NONE. A spec that is not a block is read as the type word itself and index is
// ignored.
int lib_type_code(const Cell* spec, int index) {
    if (spec->type != T_BLOCK) return word_code(spec);
    Series* s = val_series(spec);
    uint64_t i = val_index(spec) + (uint64_t)index;
    return i < s->tail ? word_code(ser_cell(s, i)) : CT_NONE;
}

void lib_type_word(int code, Cell* out) {
    for (const TypeWord& t : TypeWords)
        if (t.code == code) { val_init_word(out, BootWordTable[t.boot_word]); return; }
    val_init_word(out, BootWordTable[BW_NONE]);
}

// The block after `return:` in a spec; null when there is none.
static Cell* return_block(const Series* spec) {
    // Written as i + 1 < tail so that an empty spec does not wrap below zero and a cell to read
    // always follows the match. A lone return: at the end counts as no return.
    for (uint32_t i = 0; i + 1 < spec->tail; i++) {
        Cell* c = ser_cell(spec, i);
        if (c->type == T_SET_WORD && BootWordTable[BW_RETURN] && sym_same(val_word_sym(c), BootWordTable[BW_RETURN])) {
            Cell* b = ser_cell(spec, i + 1);
            // The first return: decides; when something other than a block follows it, a later one
            // is not looked for.
            return b->type == T_BLOCK ? b : nullptr;
        }
    }
    return nullptr;
}

// The spec is scanned from the head of its series, whatever position the block value holds.
// CT_NONE makes call_routine answer none and ignore what C returned.
int lib_return_code(const Cell* spec) {
    if (spec->type != T_BLOCK) return CT_NONE;
    Cell* b = return_block(val_series(spec));
    return b ? lib_type_code(b, 0) : CT_NONE;
}

[[noreturn]] static void expect_set(const Cell* word, const Cell* value) {
    Cell w = *word, type;
    val_init_datatype(&type, value->type);
    err_raise_arg2(ERR_EXPECT_SET, &w, &type);
}

// Checks one argument against its C type and converts it in place where a conversion exists, so
// pack_arg can read the value without looking at its type again. A none passes for any code and is
// packed as zero or a null pointer; a value of the wrong kind raises and does not return.
int lib_check_arg(int code, Cell* value, const Cell* word) {
    int t = value->type;
    if (t == T_NONE) return code;
    switch (code) {
    case CT_CHAR: if (t == T_CHAR) return code; break;
    case CT_SHORT: if (t == T_INTEGER) return code; break;
    case CT_INT:
    case CT_LONG:
        if (t == T_INTEGER) return code;
        if (t == T_DECIMAL) {
            // The fraction is dropped before the range test: 2147483647.9 passes as 2147483647,
            // while 2147483648.0 overflows.
            double d = std::trunc(val_decimal(value));
            // The test is written as a negated "in range" so that a NaN, which fails both
            // comparisons, also raises instead of reaching the cast.
            if (!(d <= 2147483647.0 && d >= -2147483648.0)) err_raise(ERR_OVERFLOW);
            val_init_integer(value, (int32_t)d);
            return code;
        }
        break;
    case CT_FLOAT:
    case CT_DOUBLE:
        if (t == T_DECIMAL) return code;
        if (t == T_INTEGER) { val_init_decimal(value, val_int(value)); return code; }
        break;
    // A wrong value here would hand C a bogus address: only the kinds that carry one pass.
    case CT_STRUCT: if (t == T_STRUCT) return code; break;
    case CT_CALLBACK: if (t == T_FUNCTION) return code; break;
    case CT_STRING: if (type_is_any_string(t) || t == T_IMAGE) return code; break;
    case CT_CHAR_ARRAY: if (t == T_STRING) return code; break;
    // Codes without a rule, CT_NONE among them, pass here with the value unexamined; call_routine
    // refuses CT_NONE when it packs.
    default: return code;
    }
    expect_set(word, value);
}

// ---- libraries ----

// A library freed while one of its routines runs (from a callback) stays loaded until the
// last of them returns: its code is still on the C stack.
struct LibraryEntry { void* handle; bool open; uint32_t running; };
// Entries are added and never removed, so a serial number stays tied to one load and an old
// library! or routine! value cannot come to mean a newer library.
static std::vector<LibraryEntry> Libraries(1);   // by serial number; 0 is never a library

enum { LIB_INFO_FILE = 0 };

static uint32_t library_serial(const Cell* lib) { return (uint32_t)lib->p.word[2]; }
// The bounds are tested before the entry is read, so serial 0 or a number out of range simply
// counts as closed.
static bool library_open(uint32_t serial) { return serial > 0 && serial < Libraries.size() && Libraries[serial].open; }

// Resolves the path, asks the policy, loads, then records the handle under a new serial number.
// Loading the same file twice makes two entries, and the two values compare as different.
Cell* lib_make_library(const Cell* file_in) {
    Cell file = *file_in;
    GcProtect keep;
    gc_protect_value(&file);
    Series* full = file_full_path(nullptr, &file);
    Cell path;
    val_init_series(&path, T_FILE, full, 0);
    gc_protect_value(&path);
    // Must come before dl_open: loading a shared library can already run code in it.
    sec_check(SEC_OP_WRITE, SEC_LIBRARY, &path);
    std::string own((const char*)val_series(&file)->data + val_index(&file), val_series(&file)->tail - val_index(&file));
    struct stat st;
    // A bare name that is no file here is searched for along the loader's own paths; a name
    // with a directory in it is only ever the path the check saw.
    bool bare = own.find('/') == std::string::npos;
    const char* open_as = !bare || stat((const char*)full->data, &st) == 0 ? (const char*)full->data : own.c_str();
    const char* message = nullptr;
    void* handle = dl_open(open_as, &message);
    if (!handle) {
        if (message) {
            Cell a1, a2;
            val_init_string(&a1, "Library", 7);
            gc_protect_value(&a1);
            val_init_string(&a2, message, std::strlen(message));
            err_raise_arg2(ERR_BAD_BAD, &a1, &a2);
        }
        // The name is cut to 89 bytes; with the 11 of the suffix the text stays within 100.
        std::string text = own.substr(0, 89) + " as library";
        err_raise_text(ERR_CANNOT_OPEN, text.c_str());
    }
    Libraries.push_back({handle, true, 0});
    Series* info = ser_make_block(&file, 1);
    Cell out;
    val_clear(&out, T_LIBRARY);
    out.p.ser.series = info;
    out.p.word[1] = (uint64_t)(uintptr_t)handle;
    // The serial is the index of the entry just pushed, so the first library gets 1. The rest of
    // this file finds a library by this number, not by the handle in word 1.
    out.p.word[2] = Libraries.size() - 1;
    *ResultCell = out;
    return ResultCell;
}

void lib_close_library(void* handle) {
    const char* message = dl_close(handle);
    // A failed close is only noted in the debug output, not raised, because unload may run at the
    // end of a routine call that itself succeeded.
    if (message) dbg_printf("%s", message);
}

// Callers clear open first and come here only when running is zero. The callback slots go before
// the code they served, and the handle is cleared so that it is not closed twice.
static void unload(uint32_t serial) {
    callback_release_library(serial);
    void* handle = Libraries[serial].handle;
    Libraries[serial].handle = nullptr;
    if (handle) lib_close_library(handle);
}

// Freeing a library that is already closed does nothing. While a routine of it runs, this only
// marks it closed: with running at 1 the entry is left alone, and call_routine unloads it when the
// count falls to 0.
void lib_free_library(const Cell* lib) {
    uint32_t serial = library_serial(lib);
    if (!library_open(serial)) return;
    Libraries[serial].open = false;   // no new calls from here on
    if (!Libraries[serial].running) unload(serial);
}

Cell* type_library(Context* frame, int action) {
    Cell a = *arg(frame, ACTIONS_ARG_SUBJECT);
    switch (action) {
    case A_SAME: case A_EQUAL: case A_STRICT_EQUAL: case A_NOT_EQUAL: case A_STRICT_NOT_EQUAL: {
        Cell* b = arg(frame, ACTION_SAME_ARG_VALUE2);
        bool same = b->type == T_LIBRARY && library_serial(b) == library_serial(&a);
        // Relies on the action numbering: of the five actions that reach this case, the two
        // negated ones must be those at or above A_NOT_EQUAL.
        if (action >= A_NOT_EQUAL) same = !same;
        val_init_logic(ResultCell, same);
        return ResultCell;
    }
    case A_FIRST:
        if (!library_open(library_serial(&a))) err_raise(ERR_NOT_OPEN_LIB);
        *ResultCell = *ser_cell(a.p.ser.series, LIB_INFO_FILE);
        return ResultCell;
    case A_MAKE:
    case A_TO: {
        Cell spec = *arg(frame, ACTION_MAKE_ARG_SPEC);
        if (spec.type != T_FILE) {
            Cell expected, given;
            val_init_datatype(&expected, T_FILE);
            val_init_datatype(&given, spec.type);
            err_raise_arg2(ERR_EXPECT_SET, &expected, &given);
        }
        return lib_make_library(&spec);
    }
    default:
        type_raise_cannot_use(T_LIBRARY, action);
    }
}

// ---- routines ----

// p.fn.spec is the info block below; p.fn.other the C function's address.
enum { RT_ARGS = 0, RT_FIRST_SLOT = 1, RT_SERIAL = 2, RT_INFO_SIZE = 3 };

// Builds the argument struct, finds the symbol, checks the return type and reserves callback
// slots, in that order. The result remembers the library by serial number, which lets call_routine
// notice that it was closed.
Cell* lib_make_routine(const Cell* spec_in, const Cell* lib_in, const Cell* name_in) {
    Cell spec = *spec_in, lib = *lib_in, name = *name_in;
    if (lib.type != T_LIBRARY) err_raise_invalid_arg(&lib);
    if (!library_open(library_serial(&lib))) {
        Cell a1, a2;
        val_init_string(&a1, "Required", 8);
        // The first string needs protection because making the second may start a collection.
        gc_protect_value(&a1);
        val_init_string(&a2, "library", 7);
        err_raise_arg2(ERR_NOT_OPEN, &a1, &a2);
    }
    // The argument struct and the info block built below are not protected one by one; this hold
    // covers them for the rest of the function.
    GcHold hold;
    Cell args;
    if (spec.type == T_BLOCK) {
        Cell none;
        val_init_none(&none);
        struct_make(&args, &spec, &none);
    } else if (spec.type == T_STRUCT) {
        args = spec;
    } else {
        err_raise_invalid_arg(&spec);
    }
    if (name.type != T_STRING) err_raise_invalid_arg(&name);
    std::string symbol((const char*)val_series(&name)->data + val_index(&name), val_series(&name)->tail - val_index(&name));
    void* address = dl_symbol(Libraries[library_serial(&lib)].handle, symbol.c_str());
    if (!address) err_raise_arg1(ERR_CANNOT_OPEN, &name);
    // The return type must name a known kind, and a struct* result its layout.
    Series* s = struct_spec(&args);
    Cell* ret = return_block(s);
    if (ret && lib_type_code(ret, 0) == CT_STRUCT) {
        Series* rb = val_series(ret);
        uint32_t i = val_index(ret) + 1;
        if (i >= rb->tail || ser_cell(rb, i)->type != T_BLOCK) err_raise_invalid_arg(ret);
        // Called for its checks alone, the size is not used. A bad layout thus fails when the
        // routine is made, not after the C function has run, and call_routine can rely on the
        // block being there.
        struct_size(val_series(ser_cell(rb, i)));
    }
    std::vector<const Cell*> callbacks;
    StructWalker w;
    struct_layout_begin(&w, s, true);
    // The order of this walk matters: call_routine walks the same spec and gives the nth callback
    // argument the nth slot.
    while (struct_layout_next(&w))
        if (w.code == CT_CALLBACK) callbacks.push_back(ser_cell(s, w.type_index));
    // Slots are taken after the symbol and the types have been checked, so a routine refused by
    // those checks leaves none reserved.
    int first = callback_take_slots(callbacks.data(), (int)callbacks.size(), library_serial(&lib));
    Series* info = ser_make_block(nullptr, 0);
    // The cells must exist before they are set by index below.
    for (int k = 0; k < RT_INFO_SIZE; k++) val_init_none(ser_append_cell(info));
    *ser_cell(info, RT_ARGS) = args;
    val_init_integer(ser_cell(info, RT_FIRST_SLOT), first);
    val_init_integer(ser_cell(info, RT_SERIAL), (int32_t)library_serial(&lib));
    Cell out;
    val_clear(&out, T_ROUTINE);
    out.p.fn.spec = info;
    out.p.fn.frame = nullptr;
    out.p.fn.other = address;
    *ResultCell = out;
    return ResultCell;
}

static Cell* routine_args(const Cell* r) { return ser_cell(r->p.fn.spec, RT_ARGS); }

Cell* type_routine(Context* frame, int action) {
    Cell r = *arg(frame, ACTIONS_ARG_SUBJECT);
    if (r.type != T_ROUTINE) err_raise_invalid_arg(&r);
    switch (action) {
    case A_FIRST:
        *ResultCell = *routine_args(&r);
        return ResultCell;
    case A_SECOND:
        val_init_string(ResultCell, "routine", 7);
        return ResultCell;
    case A_THIRD:
        val_init_block(ResultCell, struct_spec(routine_args(&r)));
        return ResultCell;
    case A_SAME: case A_EQUAL: case A_STRICT_EQUAL: case A_NOT_EQUAL: case A_STRICT_NOT_EQUAL:
    case A_MAKE: case A_TO:
        val_init_none(ResultCell);
        return ResultCell;
    default:
        type_raise_cannot_use(T_ROUTINE, action);
    }
}

// Where the arguments come from: the evaluation position, or an array from system code.
struct ArgSource {
    // Non-null selects evaluation from the script; otherwise array and count are used.
    Position* pos;
    const Cell* const* array;
    int count;
    int next;
};

// Packs one checked value; false when the C call has no room left for it.
static bool pack_arg(CcallArgs* a, int code, const Cell* v, int slot) {
    // A none becomes 0, 0.0 or a null pointer, depending on the type.
    bool none = v->type == T_NONE;
    switch (code) {
    case CT_CHAR: return ccall_add_integer(a, none ? 0 : (uint64_t)(uint8_t)val_int(v));
    // Cut to 16 bits, then sign-extended: -1 fills the whole slot with ones, and 70000 becomes
    // 4464.
    case CT_SHORT: return ccall_add_integer(a, none ? 0 : (uint64_t)(int64_t)(int16_t)val_int(v));
    case CT_INT: case CT_LONG: return ccall_add_integer(a, none ? 0 : (uint64_t)(int64_t)val_int(v));
    case CT_FLOAT: return ccall_add_float(a, none ? 0.0f : (float)val_decimal(v));
    case CT_DOUBLE: return ccall_add_double(a, none ? 0.0 : val_decimal(v));
    case CT_STRUCT: return ccall_add_integer(a, none ? 0 : (uint64_t)(uintptr_t)struct_data(v));
    // C receives the address of the series' own bytes, not of a copy. It can write into them, and
    // the value must stay alive until the call ends.
    case CT_STRING: return ccall_add_integer(a, none ? 0 : (uint64_t)(uintptr_t)val_series(v)->data);
    case CT_CALLBACK: return ccall_add_integer(a, none ? 0 : (uint64_t)(uintptr_t)callback_arm(slot, v));
    default: err_raise_invalid_arg(v);
    }
}

// Walks the spec three times: to count slots, to fetch and check the values, and to pack them. No
// argument is evaluated before the budget is known to hold, and nothing is packed until every
// value is in, since evaluating an argument can run script code that moves or frees memory.
static Cell* call_routine(const Cell* routine_in, ArgSource* src, const Cell* naming) {
    Cell routine = *routine_in;
    GcProtect keep;   // the routine and its argument values, through the call
    gc_protect_value(&routine);
    Series* info = routine.p.fn.spec;
    if (!library_open((uint32_t)val_int(ser_cell(info, RT_SERIAL)))) err_raise(ERR_NOT_OPEN_LIB);
    Cell args_struct = *ser_cell(info, RT_ARGS);
    Series* spec = struct_spec(&args_struct);
    Cell name;
    if (naming) name = *naming; else val_init_none(&name);
    // The argument budget: 32 slots of 32 bits, a double taking two.
    StructWalker w;
    struct_layout_begin(&w, spec, true);
    uint32_t slots = 0, count = 0;
    while (struct_layout_next(&w)) {
        slots += w.code == CT_DOUBLE ? 2 : 1;
        count++;
        // Sixteen doubles fill the budget exactly; a seventeenth makes 34 and raises, naming that
        // parameter.
        if (slots > 32) {
            Cell word;
            val_init_word(&word, w.name);
            err_raise_arg2(ERR_NO_ARG, &name, &word);
        }
    }
    Cell spec_block;
    val_init_block(&spec_block, spec);
    int ret = lib_return_code(&spec_block);
    Series* values = ser_make_block(nullptr, count);
    // Values fetched early must survive collections set off by evaluating the later ones.
    gc_protect_series(values);
    struct_layout_begin(&w, spec, true);
    while (struct_layout_next(&w)) {
        Cell word;
        val_init_word(&word, w.name);
        Cell v;
        if (src->pos) {
            if (eval_at_end(src->pos)) err_raise_arg2(ERR_NO_ARG, &name, &word);
            v = *eval_next(src->pos, false);
            // A throw passing through an argument becomes the result of the whole call, and the C
            // function is not run.
            if (err_is_throw(&v)) {
                *ResultCell = v;
                return ResultCell;
            }
            if (v.type == T_ERROR) err_throw(&v);
            if (v.type == T_UNSET || v.type == T_END) err_raise_arg2(ERR_NO_ARG, &name, &word);
        } else if (src->next < src->count && src->array[src->next]) {
            v = *src->array[src->next++];
        } else {
            // A null entry or a short array gives none. The index still advances, so a null in the
            // second place leaves the third argument reading the third entry.
            src->next++;
            val_init_none(&v);
        }
        Cell type_word;
        lib_type_word(w.code, &type_word);
        lib_check_arg(w.code, &v, &type_word);
        *ser_append_cell(values) = v;
    }
    // Packing allocates nothing but may check structs; the values stay protected through the call.
    CcallArgs a;
    ccall_begin(&a);
    int first_slot = val_int(ser_cell(info, RT_FIRST_SLOT));
    int callback_index = 0;
    struct_layout_begin(&w, spec, true);
    uint32_t k = 0;
    while (struct_layout_next(&w)) {
        Cell* v = ser_cell(values, k++);
        // Both codes get through lib_check_arg but have no form as a C argument.
        if (w.code == CT_NONE || w.code == CT_CHAR_ARRAY) err_raise_invalid_arg(v);
        // With a first slot of 4, the spec int, callback, callback uses slots 4 and 5. The -1 is
        // never read, as pack_arg uses the slot for callbacks alone.
        int slot = w.code == CT_CALLBACK ? first_slot + callback_index++ : -1;
        if (!pack_arg(&a, w.code, v, slot)) {
            Cell word;
            val_init_word(&word, w.name);
            err_raise_arg2(ERR_NO_ARG, &name, &word);
        }
    }
    // Selects which member of the result is read below: single, real or integer.
    int kind = ret == CT_FLOAT ? CCALL_RET_FLOAT : ret == CT_DOUBLE ? CCALL_RET_DOUBLE : CCALL_RET_INT;
    CcallResult r;
    uint32_t serial = (uint32_t)val_int(ser_cell(info, RT_SERIAL));
    // The entry is indexed afresh each time and no reference is kept across the call: a callback
    // may load a library, and growing the vector moves its entries.
    Libraries[serial].running++;
    ccall_call(routine.p.fn.other, &a, kind, &r);   // callbacks catch all: nothing unwinds through here
    // Calls can nest through callbacks. An inner routine of the same library takes running from 2
    // to 1 and leaves it loaded; the outer one reaches 0 and unloads it if it was freed meanwhile.
    if (!--Libraries[serial].running && !Libraries[serial].open) unload(serial);
    // Raises an error that a callback had to hold back while C was on the stack. It comes after
    // the count is lowered, otherwise the raise would leave running too high and the library could
    // never be unloaded.
    callback_rethrow_pending();
    Cell out;
    switch (ret) {
    case CT_CHAR: val_init_char(&out, (int)(r.integer & 0xFF)); break;
    case CT_SHORT: val_init_integer(&out, (int32_t)(r.integer & 0xFFFF)); break;
    // Only the low 32 bits belong to an int result, so 0xFFFFFFFF reads as -1 whatever the upper
    // half holds.
    case CT_INT: val_init_integer(&out, (int32_t)(uint32_t)r.integer); break;
    case CT_LONG: {
        int64_t v = (int64_t)r.integer;
        // A script integer has 32 bits, so a long of 2147483648 raises instead of being cut. The C
        // function has already run by then.
        if (v > INT32_MAX || v < INT32_MIN) err_raise(ERR_OVERFLOW);
        val_init_integer(&out, (int32_t)v);
        break;
    }
    case CT_FLOAT:
    case CT_DOUBLE: {
        // decimal! holds finite numbers only: an infinity or NaN fails here, not far away
        double v = ret == CT_FLOAT ? (double)r.single : r.real;
        if (!std::isfinite(v)) err_raise(ERR_OVERFLOW);
        val_init_decimal(&out, v);
        break;
    }
    case CT_STRUCT: {
        void* address = (void*)(uintptr_t)r.integer;
        if (!address) { val_init_none(&out); break; }   // nothing to read fields from
        Cell* rb = return_block(spec);
        // The cell after the struct type word is the layout block that lib_make_routine insisted
        // on.
        struct_over_memory(&out, ser_cell(val_series(rb), val_index(rb) + 1), address);
        break;
    }
    case CT_STRING: {
        const char* text = (const char*)(uintptr_t)r.integer;
        // A null char* becomes an empty string; any other must end in a zero byte, as its length
        // is measured here.
        val_init_string(&out, text ? text : "", text ? std::strlen(text) : 0);
        break;
    }
    default: val_init_none(&out); break;
    }
    *ResultCell = out;
    return ResultCell;
}

// Arguments are evaluated from pos, which moves past them; naming is the value that errors about
// missing arguments mention.
Cell* lib_call_routine(const Cell* routine, Position* pos, const Cell* naming) {
    ArgSource src{pos, nullptr, 0, 0};
    return call_routine(routine, &src, naming);
}

// For calls from system code: the values are ready, missing ones count as none, and errors carry
// none in place of a name.
Cell* lib_call_routine_array(const Cell* routine, const Cell* const* args, int count) {
    ArgSource src{nullptr, args, count, 0};
    return call_routine(routine, &src, nullptr);
}

// The roots structs and callbacks keep, made with the handler table at each boot.
static void lib_boot() {
    struct_init();
    callback_init();
}

void lib_register_handlers() {
    Hooks.mold_struct = struct_mold;
    type_register_handler({T_LIBRARY, type_library, nullptr});
    type_register_handler({T_ROUTINE, type_routine, nullptr});
    // lib_boot rides on the struct! row alone, so the roots of structs and callbacks are set up
    // once per boot, not once for each of the three types.
    type_register_handler({T_STRUCT, type_struct, lib_boot});
}

// free value [library! struct!]
Cell* native_free(Context* frame, Position* pos) {
    Cell v = *arg(frame, FREE_ARG_VALUE);
    if (v.type == T_LIBRARY) lib_free_library(&v);
    else if (v.type == T_STRUCT) struct_free(&v);
    else err_raise_invalid_arg(&v);
    // Collects at once, so that memory which the freed value alone kept alive does not wait for a
    // later collection.
    gc_collect();
    val_init_unset(ResultCell);
    return ResultCell;
}
