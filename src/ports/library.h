// The library layer: library! and routine! values and the C type codes they share with
// struct! (struct.h) and callbacks (callback.h). Relies on src/ports/dynlib for the loader and
// the C call layer.
#pragma once
#include "interp/error.h"

// C type codes; `long` is code 3 like `int`, kept apart because it is 8 bytes wide here.
enum CType {
    CT_NONE = 0, CT_CHAR = 1, CT_SHORT = 2, CT_INT = 3, CT_FLOAT = 5, CT_DOUBLE = 6, CT_STRUCT = 7,
    CT_STRING = 8, CT_CHAR_ARRAY = 10, CT_CALLBACK = 11, CT_LONG = 13,
};

int lib_type_code(const Cell* spec, int index);   // of a word, or of the index-th value of a block
int lib_return_code(const Cell* spec);             // the type named after `return:`, 0 when none
int lib_check_arg(int code, Cell* value, const Cell* word);   // checks and coerces in place
void lib_type_word(int code, Cell* out);           // the word naming a code, for errors

Cell* lib_make_library(const Cell* file);
void lib_close_library(void* handle);
Cell* type_library(Context* frame, int action);
Cell* lib_make_routine(const Cell* spec, const Cell* library, const Cell* name);
Cell* type_routine(Context* frame, int action);
Cell* lib_call_routine(const Cell* routine, Position* pos, const Cell* naming);
Cell* lib_call_routine_array(const Cell* routine, const Cell* const* args, int count);
void lib_free_library(const Cell* library);
void lib_register_handlers();   // library!, routine! and struct! rows of the handler table

// The port layer's natives of this file (rows of PortNatives).
Cell* native_free(Context* frame, Position* pos);
