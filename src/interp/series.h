// Series: data areas of units of one width, always terminated one unit past the tail.
// Relies on memory.h for pools and the collector's hold counter.
#pragma once
#include "memory.h"

extern Series* GlobalWords;    // the global context's lists: growing them past room is globals-full
extern Series* GlobalValues;

inline uint8_t* ser_data(const Series* s) { return s->data; }
inline uint8_t* ser_at(const Series* s, uint64_t i) { return s->data + i * s->width; }
inline Cell* ser_cells(const Series* s) { return (Cell*)s->data; }
inline Cell* ser_cell(const Series* s, uint64_t i) { return (Cell*)s->data + i; }
// Units allocated; cell series, the common case, without a division.
inline uint64_t ser_rest(const Series* s) {
    return s->width == sizeof(Cell) ? s->allocated / sizeof(Cell) : s->allocated / s->width;
}

Series* ser_make(uint64_t units, uint32_t width, bool grow);
void ser_free(Series* s);
void ser_free_data(Series* s);
void ser_expand(Series* s, uint64_t index, int64_t count);
uint32_t ser_append(Series* s, const void* units, uint64_t count);
uint32_t ser_append_cstr(Series* s, const char* text);
uint32_t ser_append_bytes(Series* s, const char* text, uint64_t len);
Cell* ser_append_cell(Series* block);
void ser_append_word(Series* block, uint32_t symbol);
uint32_t ser_insert(Series* s, uint64_t index, const void* units, uint64_t count);
void ser_reserve(Series* s, uint64_t count);
void ser_remove(Series* s, uint64_t index, int64_t count);
void ser_clear_data(Series* s);
// Zeroes the unit at the tail.
inline void ser_terminate(Series* s) {
    uint8_t* at = s->data + (uint64_t)s->tail * s->width;
    if (s->width == sizeof(Cell)) *(Cell*)at = Cell{};
    else if (s->width == 1) *at = 0;
    else if (s->width == 8) std::memset(at, 0, 8);   // a fixed size compiles to one store
    else if (s->width == 4) std::memset(at, 0, 4);
    else std::memset(at, 0, s->width);
}
uint64_t ser_convert_line_ends(uint8_t* bytes, uint64_t length);   // to LF in place; the new length
void ser_set_tail(Series* s, uint32_t tail);   // tail within room, terminator rewritten
Series* ser_make_block(const Cell* cells, uint64_t count);
Series* ser_make_unsets(uint32_t count);   // count unset cells: a new frame's values
// count cells, the tail at count, for a caller that fills them all before anything allocates
// or reads them (the image reader, holding the collector); the same room as ser_make_unsets.
Series* ser_make_cells(uint32_t count);
Series* ser_make_string(const char* bytes, uint64_t len);
Series* ser_make_units32(const uint32_t* units, uint64_t count);
Cell* val_init_string(Cell* c, const char* bytes, uint64_t len);
Cell* val_init_block(Cell* c, Series* block);
Series* ser_copy_block(const Series* s, uint64_t index, uint64_t count, bool deep);
Series* ser_copy_bytes(const Series* s, uint64_t index, uint64_t count);
// Gives a series value its own deep copy of its series, as a deep copy of a block does.
void ser_copy_deep_value(Cell* c);
uint64_t val_count_to_end(const Cell* cells);

// Blocks made together from a template (a closure's copied body) share one data area, taken and
// given back once: the record's external byte says so. Such a block is never grown in the area
// (growth moves it to one of its own) and the area goes back when the last block in it is freed.
// Its other values: 0 the data is the series' own, SER_DATA_FOREIGN it belongs to someone else.
enum : uint8_t { SER_DATA_FOREIGN = 1, SER_DATA_GROUPED = 2 };
enum { SER_GROUP_MAX = 8 };
struct SerGroup {   // where each block of a group lies in its area
    uint32_t count;
    uint32_t bytes;                 // the area's
    int pool;                       // the pool it comes from
    // Taken from the ballast: its blocks' own bytes, as separate copies of them would take.
    uint32_t charged;
    uint32_t at[SER_GROUP_MAX];     // the block's first cell, in bytes from the area's start
    uint32_t cells[SER_GROUP_MAX];  // its cells, the terminator not counted
};
// The layout of count blocks of these many cells; false past SER_GROUP_MAX or the largest area.
bool ser_group_plan(SerGroup* g, const uint32_t* cells, uint32_t count);
// Writes into image (g->bytes long) the area a group of copies of these blocks starts from.
void ser_group_image(const SerGroup* g, Series* const* blocks, uint8_t* image);
// The group's blocks in one new area holding a copy of image: out[k] is block k. The area.
uint8_t* ser_group_make(const SerGroup* g, const uint8_t* image, Series** out);
extern uint64_t SerGroupAreas;   // areas taken and not yet given back

// A group's area: this head, then each block's cells and terminator after 16 bytes whose last
// four hold the block's offset in the area, so that a block finds its area from its data alone.
// The head is the first block's 16 bytes.
struct SerGroupHead {
    uint32_t live;      // blocks whose data still lies here
    uint32_t bytes;     // asked for
    uint32_t charged;   // taken from the ballast
    uint32_t back;      // the first block's offset
};
void ser_group_last_out(SerGroupHead* head);   // gives the area back
// A block of a group leaves the area: freed, or grown into an area of its own.
inline void ser_group_leave(uint8_t* data) {
    uint32_t back;
    std::memcpy(&back, data - sizeof back, sizeof back);
    SerGroupHead* head = (SerGroupHead*)(data - back);
    if (head->live > 1) head->live--;
    else ser_group_last_out(head);
}
