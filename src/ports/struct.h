// struct! values: the layout of a spec block, making, reading and molding.
#pragma once
#include "ports/library.h"

struct MoldOptions;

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
