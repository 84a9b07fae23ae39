// Datatype words, typesets, type tests, action words and the handler table.
// Relies on context.h; the handlers of each datatype live with their own module.
#pragma once
#include "interp/boot_actions.h"   // enum Action, generated from the boot script
#include "context.h"

extern ActionHandler TypeHandlerTable[T_MAX];

// A subsystem's handler for one of its datatypes (port!, library!, routine!, struct! ...), put in
// the table when boot makes it; boot, when set, then readies what the handler keeps (roots).
struct TypeHandlerRow {
    int type;
    ActionHandler handler;
    void (*boot)();
};
void type_register_handler(const TypeHandlerRow& row);   // before boot
extern uint32_t ActionWordTable[A_MAX];
extern const char* const type_names[T_MAX];     // "integer" for 29
extern uint32_t OperatorLow, OperatorHigh;       // canonical ids of the 19 operator words
extern Cell* NegateCell;

void type_init_table();           // empty slots get type_default
void type_define_datatypes();     // the 54 datatype words as global slots 0-53 and `datatypes`
void type_define_tests();         // integer? ... (type tests are actions of number 0)
void type_define_operators();     // scans the operator words so their ids are consecutive
Cell* type_default(Context* frame, int action);
Cell* type_datatype(Context* frame, int action);
[[noreturn]] void type_raise_cannot_use(int datatype, int action);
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
