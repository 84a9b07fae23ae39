// Datatype words, typesets, type tests, action numbering and the handler table.
// Relies on context.h; the handlers of each datatype live with their own module.
#pragma once
#include "context.h"

enum Action {
    A_TYPE_TEST = 0, A_ADD, A_SUBTRACT, A_MULTIPLY, A_DIVIDE, A_REMAINDER, A_POWER, A_AND, A_OR, A_XOR,
    A_SAME, A_EQUAL, A_STRICT_EQUAL, A_NOT_EQUAL, A_STRICT_NOT_EQUAL, A_GREATER, A_LESSER,
    A_GREATER_OR_EQUAL, A_LESSER_OR_EQUAL, A_MINIMUM, A_MAXIMUM, A_NEGATE, A_COMPLEMENT, A_ABSOLUTE,
    A_RANDOM, A_ODD, A_EVEN, A_NEGATIVE, A_POSITIVE, A_ZERO, A_HEAD, A_TAIL, A_HEAD_Q, A_TAIL_Q,
    A_NEXT, A_BACK, A_SKIP, A_AT, A_INDEX_Q, A_LENGTH_Q, A_PICK, A_FIRST, A_SECOND, A_THIRD,
    A_FOURTH, A_FIFTH, A_SIXTH, A_SEVENTH, A_EIGHTH, A_NINTH, A_TENTH, A_LAST, A_PATH, A_FIND,
    A_SELECT, A_MAKE, A_TO, A_COPY, A_INSERT, A_REMOVE, A_CHANGE, A_POKE, A_CLEAR, A_TRIM, A_SORT,
    A_INIT, A_OPEN, A_READ, A_WRITE, A_UPDATE, A_CLOSE, A_QUERY, A_TRUNCATE, A_AWAKE,
    A_GET_SUB_PORT, A_GET_MODES, A_SET_MODES,
    A_MAX  // 77: action numbers run 0..76
};

extern ActionHandler TypeHandlerTable[T_MAX];

// A subsystem's handler for one of its datatypes (port!, library!, routine!, struct! ...), put in
// the table when boot makes it; boot, when set, then readies what the handler keeps (roots).
struct TypeHandlerRow {
    int type;
    ActionHandler handler;
    void (*boot)();
};
void type_register_handler(const TypeHandlerRow& row);   // before boot
extern uint32_t ActionWordTable[78];
extern const char* const type_names[T_MAX];     // "integer" for 29
extern uint32_t OperatorLow, OperatorHigh;       // canonical ids of the 19 operator words
extern Cell* NegateCell;

void type_init_table();           // empty slots get type_default
void type_define_datatypes();     // the 54 datatype words as global slots 0-53 and `datatypes`
void type_define_tests();         // integer? ... (type tests are actions of number 0)
void type_define_operators();     // scans the operator words so their ids are consecutive
Cell* type_default(Context* frame, int action);
Cell* type_datatype(Context* frame, int action);
[[noreturn]] void err_raise_cannot_use(int datatype, int action);
void val_init_datatype(Cell* c, int n);
// Plain datatype, or a typeset's range of datatype numbers.
inline bool type_matches(const Cell* dt, int type) {
    if (dt->p.dtype.low == 0) return (int)dt->p.dtype.number == type;
    return type >= (int)dt->p.dtype.low && type <= (int)dt->p.dtype.high;
}
int type_from_word(const Cell* word);                        // datatype number, or -1
Cell* type_dispatch(Context* frame, int action);
bool val_construct(Cell* out, const Cell* block);            // construction syntax; false: invalid
inline uint32_t type_word_symbol(int n) { return (uint32_t)n + 1; }  // datatype words are ids 1-54
