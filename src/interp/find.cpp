// Matching rules shared by the value searches of hash! and list!.
// Relies on compare.cpp for the three-way comparison.
#include "find.h"

bool find_values_match(const Cell* sought, const Cell* cell, bool case_sensitive) {
    int t = sought->type;
    if (t == cell->type) {   // equality alone, for the common keys
        if (t == T_INTEGER) return val_int(sought) == val_int(cell);
        if (type_is_any_string(t) && t != T_BINARY) return compare_equal_text(sought, cell, case_sensitive);
    }
    if (sought->type == T_DATATYPE && type_matches(sought, cell->type)) return true;
    if (sought->type != cell->type && !(type_is_number(sought->type) && type_is_number(cell->type))) return false;
    return compare_values(sought, cell, case_sensitive) == 0;
}

bool find_screen(const Cell* sought, const Cell* cell) {
    if (sought->type == T_DATATYPE)
        return type_matches(sought, cell->type) ||
               (cell->type == T_DATATYPE && cell->p.dtype.number == sought->p.dtype.number);
    return cell->type == sought->type;
}
