// Datatype words, typesets, type tests, the operator words and the handler table.
// Relies on context.cpp for globals and function.cpp for frames of type tests.
#include "types.h"
#include "action_slots.h"
#include <cstdio>
#include <cstring>
#include <iterator>
#include "debug.h"
#include "error.h"
#include "function.h"
#include "image.h"
#include "number.h"
#include "series_actions.h"
#include "object.h"

// Holds what the interpreter knows about datatype numbers: their names, the typeset ranges, the
// handler for each number and the words that stand for them. type_init_table fills the handler
// table from the core modules and the rows given to type_register_handler, and type_dispatch then
// picks a handler by the type of the frame's subject. type_define_datatypes has to intern its
// names before any other symbol exists, so it runs ahead of type_define_tests and
// type_define_operators, which intern words of their own.
ActionHandler TypeHandlerTable[T_MAX];
uint32_t ActionWordTable[A_MAX];
uint32_t OperatorLow, OperatorHigh;
Cell* NegateCell;

const char* const type_names[T_MAX] = {
    "end", "unset", "error", "datatype", "context", "native", "action", "routine", "op",
    "function", "object", "struct", "library", "port", "any-type", "any-word", "any-function",
    "number", "series", "any-string", "any-block", "symbol", "word", "set-word", "get-word",
    "lit-word", "refinement", "none", "logic", "integer", "decimal", "money", "time", "date",
    "char", "pair", "event", "tuple", "bitset", "string", "issue", "binary", "file", "email",
    "url", "tag", "image", "block", "paren", "path", "set-path", "lit-path", "hash", "list"};

// Typesets any-type .. any-block as ranges of datatype numbers, in their order.
static const uint8_t typeset_range[][2] = {
    {T_UNSET, T_MAX - 1}, {T_WORD, T_REFINEMENT}, {T_NATIVE, T_FUNCTION}, {T_INTEGER, T_DECIMAL},
    {T_STRING, T_LIST}, {T_STRING, T_TAG}, {T_BLOCK, T_LIST},
};
// A range is found by datatype number minus T_ANY_TYPE, so a new typeset needs its row at the
// matching place; this catches a missing row but not a misplaced one.
static_assert(std::size(typeset_range) == T_ANY_BLOCK - T_ANY_TYPE + 1, "one range per typeset");

// Every typeset range starts above 0, because type_matches reads a low of 0 as a plain datatype.
// For number!, 17, the row is 17 - 14 = 3, giving low 29 and high 30, integer and decimal.
void val_init_datatype(Cell* c, int n) {
    val_clear(c, T_DATATYPE);
    c->p.dtype.number = (uint64_t)n;
    if (n >= T_ANY_TYPE && n <= T_ANY_BLOCK) {
        c->p.dtype.low = typeset_range[n - T_ANY_TYPE][0];
        c->p.dtype.high = typeset_range[n - T_ANY_TYPE][1];
    }
}

// Works by arithmetic on the symbol id, without a lookup: the canonical id 30 gives 29, integer.
// Set-words and the other word kinds pass too, so a caller that wants only plain words checks that
// itself.
int type_from_word(const Cell* word) {
    if (!type_is_any_word(word->type)) return -1;
    uint32_t canon = sym_canon(val_word_sym(word));
    return (canon >= 1 && canon <= T_MAX) ? (int)canon - 1 : -1;
}

static TypeHandlerRow RegisteredHandlers[T_MAX];
static int RegisteredCount;

// The row only waits here until type_init_table copies it into the table, so a later registration
// has no effect. If two rows name the same type, the later one wins.
void type_register_handler(const TypeHandlerRow& row) {
    if (row.type <= T_END || row.type >= T_MAX || RegisteredCount == T_MAX) dbg_panic(PANIC_CORRUPT, row.type, 0);
    RegisteredHandlers[RegisteredCount++] = row;
}

void type_init_table() {
    object_init_handlers();
    num_init_handlers();
    series_init_handlers();
    img_init_handlers();
    for (int i = 0; i < RegisteredCount; i++) {
        TypeHandlerTable[RegisteredHandlers[i].type] = RegisteredHandlers[i].handler;
        if (RegisteredHandlers[i].boot) RegisteredHandlers[i].boot();
    }
    // Runs after all rows are in, so only unclaimed slots get the default; type_dispatch calls
    // through the table without a null test.
    for (int i = 0; i < T_MAX; i++)
        if (!TypeHandlerTable[i]) TypeHandlerTable[i] = type_default;
    // Set last, so these two handlers replace whatever a registered row put there.
    TypeHandlerTable[T_DATATYPE] = type_datatype;
    TypeHandlerTable[T_ERROR] = type_error;
}

void type_define_datatypes() {
    // The datatype names are the first symbols: id n + 1 names datatype n.
    char name[32];
    for (int n = 0; n < T_MAX; n++) {
        size_t len = std::strlen(type_names[n]);
        // The 2 bytes are the "!" and the closing zero.
        if (len + 2 > sizeof name) dbg_panic(PANIC_BOOT, 0);
        std::memcpy(name, type_names[n], len);
        std::memcpy(name + len, "!", 2);
        uint32_t id = sym_intern(name, 0);
        // type_from_word and type_word_symbol compute between id and number, so a single symbol
        // interned earlier would shift every datatype.
        if (id != (uint32_t)n + 1) dbg_panic(PANIC_GLOBAL_TWICE);
        Cell* v = ctx_define_global(name, T_DATATYPE, 0);
        val_init_datatype(v, n);
    }
    // Until the global is set at the end, only a local refers to the new block, so the hold spans
    // the whole construction.
    GcHold hold;
    Series* all = ser_make_block(nullptr, T_MAX);
    for (int n = 0; n < T_MAX; n++) val_init_datatype(ser_append_cell(all), n);
    Cell* v = ctx_define_global("datatypes", T_BLOCK, 0);
    val_init_series(v, T_BLOCK, all, 0);
}

void type_define_tests() {
    // Put together by hand: a formatted print per datatype is most of this at every start.
    static const char doc_head[] = "Returns TRUE for ", doc_tail[] = "! values.";
    char name[40], doc[80];
    for (int n = 0; n < T_MAX; n++) {
        if (n == T_SYMBOL) continue;
        GcHold hold;
        size_t len = std::strlen(type_names[n]);
        if (len + sizeof doc_head + sizeof doc_tail > sizeof doc) dbg_panic(PANIC_BOOT, 0);
        std::memcpy(name, type_names[n], len);
        std::memcpy(name + len, "?", 2);
        std::memcpy(doc, doc_head, sizeof doc_head - 1);
        std::memcpy(doc + sizeof doc_head - 1, type_names[n], len);
        std::memcpy(doc + sizeof doc_head - 1 + len, doc_tail, sizeof doc_tail);
        Series* spec = ser_make_block(nullptr, 4);
        val_init_string(ser_append_cell(spec), doc, sizeof doc_head - 1 + len + sizeof doc_tail - 1);
        ser_append_word(spec, sym_intern("value", 0));
        Series* types = ser_make_block(nullptr, 1);
        // any-type! starts at unset, so a test accepts an unset value as its argument too.
        val_init_datatype(ser_append_cell(types), T_ANY_TYPE);
        val_init_series(ser_append_cell(spec), T_BLOCK, types, 0);
        // All tests share the action A_TYPE_TEST; this number at the end of the spec is what tells
        // integer? (29) from decimal? (30).
        val_init_integer(ser_append_cell(spec), n);
        Cell* v = ctx_define_global(name, T_ACTION, 0);
        v->p.fn.spec = spec;
        v->p.fn.frame = func_make_frame(nullptr, spec, 0);
        v->p.fn.action = A_TYPE_TEST;
    }
}

// OperatorLow and OperatorHigh describe the operators as one range of ids, which holds only if
// none of these words was interned before and nothing else is interned during the loop.
void type_define_operators() {
    static const char* const ops[19] = {"+", "-", "*", "/", "//", "**", "and", "or", "xor", "=?",
                                        "=", "==", "<>", "!=", "<", ">", "<=", ">=", "!=="};
    OperatorLow = 0;
    for (int i = 0; i < 19; i++) {
        uint32_t id = sym_intern(ops[i], 0);
        Cell w;
        val_init_word(&w, id);
        ctx_bind_word(GlobalContext, &w, true);
        if (i == 0) OperatorLow = sym_canon(id);
        OperatorHigh = sym_canon(id);
    }
}

[[noreturn]] void type_raise_cannot_use(int datatype, int action) {
    Cell act, type;
    // An action number out of range, or one with no word recorded, is reported under the plain
    // word "action".
    val_init_word(&act, action >= 0 && action < A_MAX && ActionWordTable[action] ? ActionWordTable[action]
                                                                              : sym_intern("action", 0));
    if (datatype == T_PORT) err_raise_arg1(ERR_BAD_PORT_ACTION, &act);
    val_init_word(&type, type_word_symbol(datatype));
    err_raise_arg2(ERR_CANNOT_USE, &act, &type);
}

Cell* type_default(Context* frame, int action) { type_raise_cannot_use(arg(frame, ACTIONS_ARG_SUBJECT)->type, action); }

Cell* type_dispatch(Context* frame, int action) {
    int t = arg(frame, ACTIONS_ARG_SUBJECT)->type;
    if (t >= T_MAX) dbg_panic(PANIC_CORRUPT, t, 1);
    return TypeHandlerTable[t](frame, action);
}

Cell* type_datatype(Context* frame, int action) {
    Cell* a = arg(frame, ACTIONS_ARG_SUBJECT);
    switch (action) {
    case A_SAME:
    case A_EQUAL:
    case A_STRICT_EQUAL:
    case A_NOT_EQUAL:
    case A_STRICT_NOT_EQUAL: {
        Cell* b = arg(frame, ACTION_SAME_ARG_VALUE2);
        bool same = b->type == T_DATATYPE && b->p.dtype.number == a->p.dtype.number;
        // Relies on the numbering of the actions: both not-equal actions from A_NOT_EQUAL up, the
        // three equal ones below it.
        if (action >= A_NOT_EQUAL) same = !same;
        return same ? TrueCell : FalseCell;
    }
    case A_MAKE:
    case A_TO: {
        int n = (int)a->p.dtype.number;
        // datatype! is excluded because its table entry is this very function, which would call
        // itself without end. Typesets have no handler of their own to make values, so they go on
        // to the conversion below.
        if (n != T_DATATYPE && a->p.dtype.low == 0) {
            // make integer! ... reaches the integer handler with the same frame.
            return TypeHandlerTable[n](frame, action);
        }
        Cell* b = arg(frame, ACTION_MAKE_ARG_SPEC);
        if (b->type == T_DATATYPE) {
            *ResultCell = *b;
            return ResultCell;
        }
        int k = type_from_word(b);
        // The type check turns away set-words, refinements and the like, which type_from_word
        // would accept.
        if (k < 0 || b->type != T_WORD) err_raise_invalid_arg(b);
        val_init_datatype(ResultCell, k);
        return ResultCell;
    }
    default:
        type_raise_cannot_use(T_DATATYPE, action);
    }
}
