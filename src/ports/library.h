// The library layer: library!, routine! and struct! values and C callbacks (library.cpp,
// struct.cpp, callback.cpp). Relies on src/ports/dynlib for the loader and the C call layer.
#pragma once
#include "interp/error.h"

struct MoldOptions;

// C type codes; `long` is code 3 like `int`, kept apart because it is 8 bytes wide here.
enum CType {
    CT_NONE = 0, CT_CHAR = 1, CT_SHORT = 2, CT_INT = 3, CT_FLOAT = 5, CT_DOUBLE = 6, CT_STRUCT = 7,
    CT_STRING = 8, CT_CHAR_ARRAY = 10, CT_CALLBACK = 11, CT_LONG = 13,
};

int lib_type_code(const Cell* spec, int index);   // of a word, or of the index-th value of a block
int lib_return_code(const Cell* spec);             // the type named after `return:`, 0 when none
int lib_check_arg(int code, Cell* value, const Cell* word);   // checks and coerces in place
void lib_type_word(int code, Cell* out);           // the word naming a code, for errors

// ---- struct layout (struct.cpp) ----
// value layout: p.ser.series is a block [spec-block values-block data-binary]
struct StructWalker {
    const Series* spec;
    uint32_t index;          // next spec position
    uint64_t offset;         // offset of the field reached
    uint64_t size;           // its size (0 at the end)
    uint64_t align;          // `align` attribute, 4 by default
    uint64_t widest;         // largest field alignment met
    uint32_t count;          // fields reached
    uint32_t name;           // field name symbol
    int code;
    uint32_t type_index;     // spec position of the field's type block
    bool save;
};
void struct_layout_begin(StructWalker* w, const Series* spec, bool scan_attributes);
uint64_t struct_layout_next(StructWalker* w);
uint64_t struct_size(const Series* spec);

Cell* struct_make_value(const Cell* spec, const Cell* init);
void struct_make(Cell* out, const Cell* spec_block, const Cell* init);
void struct_over_memory(Cell* out, const Cell* spec_block, void* address);   // data not owned
uint8_t* struct_data(const Cell* s);      // checked: the data holds the whole layout
Series* struct_spec(const Cell* s);
Series* struct_values(const Cell* s);
Cell* type_struct(Context* frame, int action);
void struct_free(const Cell* s);          // leaves the kept structs
void struct_init();
void struct_mold(const Cell* v, Series* out, const MoldOptions* o);   // the core's mold_struct row

// ---- libraries and routines (library.cpp) ----
Cell* lib_make_library(const Cell* file);
void lib_close_library(void* handle);
Cell* type_library(Context* frame, int action);
Cell* lib_make_routine(const Cell* spec, const Cell* library, const Cell* name);
Cell* type_routine(Context* frame, int action);
Cell* lib_call_routine(const Cell* routine, Position* pos, const Cell* naming);
Cell* lib_call_routine_array(const Cell* routine, const Cell* const* args, int count);
void lib_free_library(const Cell* library);
void lib_register_handlers();   // library!, routine! and struct! rows of the handler table

// ---- callbacks (callback.cpp) ----
// Takes count consecutive slots for the callback type blocks of a routine; -1 when count is 0.
int callback_take_slots(const Cell* const* type_blocks, int count, uint32_t library_serial);
void callback_release_library(uint32_t library_serial);
void* callback_arm(int slot, const Cell* function);   // the entry address C may call
void callback_rethrow_pending();                       // a halt or quit met inside a callback
void callback_init();
