// Series makers and operations: growth, insertion, removal, copies; the terminator is kept.
// Relies on memory.cpp for pools and collector.cpp for collections at allocation points.
#include "series.h"
#include <algorithm>
#include <cstdlib>
#include "collector.h"
#include "compiled.h"
#include "debug.h"
#include "error.h"
#include "eval.h"

Series* GlobalWords;
Series* GlobalValues;

// The size of area the growth policy gives for bytes; 0 past the largest area.
static inline __attribute__((always_inline)) uint64_t data_size(uint64_t bytes, bool grow) {
    if (bytes > MAX_DATA_BYTES) return 0;
    uint64_t size;
    if (bytes > 4096) {
        if (grow) {
            size = 2048;
            while (size < bytes) size <<= 1;
        } else {
            size = (bytes + 2047) & ~(uint64_t)2047;
        }
        if (size > MAX_DATA_BYTES) {
            if (bytes > MAX_DATA_BYTES) return 0;
            size = bytes;
        }
    } else {
        size = bytes;
    }
    return size;
}

// Allocates a data area of at least bytes, by the growth policy; null on failure. Inlined:
// it lies on the path of every new series.
static inline __attribute__((always_inline)) uint8_t* data_alloc(uint64_t bytes, bool grow, uint32_t* allocated) {
    uint64_t size = data_size(bytes, grow);
    if (!size) return nullptr;
    int pool;
    uint8_t* data = (uint8_t*)mem_alloc_data(size, &pool);
    if (!data) return nullptr;
    *allocated = pool == POOL_SYSTEM ? (uint32_t)size : MemPools[pool].width;
    MemBallast -= *allocated;
    return data;
}

// The collection a new series may start: only when the ballast is spent or one is pending.
static void __attribute__((noinline)) make_series_collect() {
    if (GcEnabled && (MemBallast < 1 || (GcPending && GcHoldDepth == 0))) {
        // Held and not torturing: the collection would only be recorded as pending.
        if (GcHoldDepth && MemBallastLimit != 0) GcPending = true;
        // Torture mode with a stride collects at every Nth series only.
        else if (!mem_torture() || GcPending || --MemTortureWait <= 0) {
            MemTortureWait = MemTortureStride;
            gc_collect();
        }
    }
}

// ser_make's body, inlined where the width and growth are known (new strings).
static inline __attribute__((always_inline)) Series* make_series(uint64_t units, uint32_t width, bool grow) {
    if (width == 0) dbg_panic(PANIC_ZERO_WIDTH);
    if (__builtin_expect(MemBallast < 1 || GcPending, 0)) make_series_collect();
    // Refused past the largest data area; checking units first keeps the product in range.
    if (units > MAX_DATA_BYTES || units * width > MAX_DATA_BYTES) err_raise(ERR_NO_MEMORY);
    uint64_t bytes = units * (uint64_t)width;
    Series* s = (Series*)mem_alloc_unit(POOL_SERIES);
    s->tail = 0;   // field by field: the record is small, a memset call costs more
    s->allocated = 0;
    s->width = 0;
    s->flags = 0;
    s->freed = 0;
    s->external = 0;
    uint32_t allocated = 0;
    uint8_t* data = data_alloc(bytes, grow, &allocated);
    if (!data) {
        s->data = BAD_DATA;
        mem_free_unit(POOL_SERIES, s);
        err_raise(ERR_NO_MEMORY);
    }
    s->data = data;
    s->allocated = allocated;
    s->width = (uint8_t)width;
    return s;
}

Series* ser_make(uint64_t units, uint32_t width, bool grow) { return make_series(units, width, grow); }

// Room before the first cell of a block, left by removals at its head and made for insertions
// there, so that a block used as a queue or filled from its head moves no cells.
static inline uint32_t head_room(const Series* s) {
    if (!(s->flags & SER_HEAD_ROOM)) return 0;
    uint32_t bytes;
    std::memcpy(&bytes, s->data - sizeof bytes, sizeof bytes);
    return bytes;
}

static inline void set_head_room(Series* s, uint32_t bytes) {
    if (!bytes) {
        s->flags &= (uint8_t)~SER_HEAD_ROOM;
        return;
    }
    s->flags |= SER_HEAD_ROOM;
    std::memcpy(s->data - sizeof bytes, &bytes, sizeof bytes);
}

// Gives back a data area that began room bytes before data.
static inline void release_area(uint8_t* data, uint32_t allocated, uint32_t room) {
    MemBallast += (int64_t)allocated + room;
    if (MemBallast > MemBallastLimit) MemBallast = MemBallastLimit;
    mem_release_data(data - room, (uint64_t)allocated + room);
}

// Blocks shorter than this move their cells for a change at the head: it costs less than room.
enum { HEAD_ROOM_MIN_CELLS = 64 };

enum { GROUP_PREFIX = 16 };
static_assert(sizeof(SerGroupHead) == GROUP_PREFIX, "the head is the first block's prefix");
uint64_t SerGroupAreas;

// The bytes an area of so many bytes takes from its pool (or the system's).
static inline uint32_t group_area_size(uint32_t bytes) {
    int pool = mem_pool_index(bytes);
    return pool == POOL_SYSTEM ? bytes : MemPools[pool].width;
}

void ser_group_last_out(SerGroupHead* head) {
    if (head->live != 1) dbg_panic(PANIC_FREED);   // a block left twice
    head->live = 0;
    MemBallast += head->charged;
    if (MemBallast > MemBallastLimit) MemBallast = MemBallastLimit;
    mem_release_data(head, group_area_size(head->bytes));
    SerGroupAreas--;
}

void ser_free_data(Series* s) {
    if (s->width == 0 || s->data == BAD_DATA) return;
    if (!s->external) release_area(s->data, s->allocated, head_room(s));
    else if (s->external == SER_DATA_GROUPED) ser_group_leave(s->data);
    s->data = BAD_DATA;
    s->flags = 0;
    s->width = 0;
}

void ser_free(Series* s) {
    if (s->flags & SER_COMPILED) cmp_forget(s);   // its records go with it
    if (mem_torture()) {
        // Poisoned and never reused, so a later use is caught rather than read (a grouped
        // block's own cells only: the area is never given back either).
        if (s->width && s->data != BAD_DATA && s->external != SER_DATA_FOREIGN) std::memset(s->data, 0xFF, s->allocated);
        s->tail = 0xDEADBEEF;
        s->allocated = 0xDEADBEEF;
        s->data = (uint8_t*)(uintptr_t)0xDEADBEEF;
        s->width = 0;
        s->freed = 1;
        return;
    }
    ser_free_data(s);
    mem_free_unit(POOL_SERIES, s);
}


void ser_set_tail(Series* s, uint32_t tail) {
    s->tail = tail;
    ser_terminate(s);
}

void ser_expand(Series* s, uint64_t index, int64_t count) {
    if (count < 0 || count >= (int64_t)1 << 29) err_raise(ERR_PAST_END);
    if (count == 0) return;
    if (index > s->tail) index = s->tail;
    uint64_t width = s->width;
    uint64_t tail = s->tail;
    uint32_t room = head_room(s);
    if (index == 0 && room >= count * width) {
        // Into the room at the head: no cell moves.
        s->data -= count * width;
        s->allocated += (uint32_t)(count * width);
        set_head_room(s, room - (uint32_t)(count * width));
        s->tail = (uint32_t)(tail + count);
        return;
    }
    if (index == 0 && width == sizeof(Cell) && !s->external && tail >= HEAD_ROOM_MIN_CELLS &&
        s != GlobalWords && s != GlobalValues) {
        // A block growing at its head gets a new area with room before it for an eighth of what
        // it holds, so that a run of insertions there moves its cells once per run of that many.
        uint64_t want = std::max<uint64_t>((uint64_t)count, tail / 8) * width;
        uint64_t needed = want + (tail + count + 2) * width;
        uint32_t area = 0;
        uint8_t* start = needed > MAX_DATA_BYTES ? nullptr : data_alloc(needed, true, &area);
        if (start) {
            uint8_t* data = start + want;
            std::memcpy(data + count * width, s->data, (tail + 1) * width);
            release_area(s->data, s->allocated, room);
            s->data = data;
            s->allocated = (uint32_t)(area - want);
            set_head_room(s, (uint32_t)want);
            s->tail = (uint32_t)(tail + count);
            MemExpansions++;
            return;
        }
        // No area that large: grow as any other series does.
    }
    uint64_t need = width * (tail + count + 1);
    if (room && need > s->allocated && (uint64_t)room + s->allocated >= need + need / 4) {
        // Full at the tail with room at the head (a queue): the cells slide back to the start
        // of their area, which holds a quarter more than they need, instead of a new area
        // being made; a quarter of room left keeps the slides rare.
        uint8_t* start = s->data - room;
        std::memmove(start, s->data, (tail + 1) * width);
        s->data = start;
        s->allocated += room;
        set_head_room(s, 0);
        room = 0;
    }
    if (width * (tail + count + 1) <= s->allocated) {
        // At the tail only the terminator moves: a block's is one cell, copied without a call.
        if (index == tail && width == sizeof(Cell))
            std::memcpy(s->data + (tail + count) * sizeof(Cell), s->data + tail * sizeof(Cell), sizeof(Cell));
        else
            std::memmove(s->data + (index + count) * width, s->data + index * width, (tail - index + 1) * width);
        s->tail = (uint32_t)(tail + count);
        return;
    }
    if (s == GlobalWords || s == GlobalValues) err_raise(ERR_GLOBALS_FULL);
    GcHold hold;
    uint32_t allocated = 0;
    uint64_t units = tail + count + 2;
    if (room) units += (tail + count) / 2;   // a queue: room for its slides to stay rare
    // An area of the system allocator growing into a larger one is resized in place where the
    // allocator can: large areas then grow without copying what they hold.
    uint64_t size = units * width > MAX_DATA_BYTES ? 0 : data_size(units * width, true);
    if (!s->external && !room && mem_pool_index(s->allocated) == POOL_SYSTEM && mem_pool_index(size) == POOL_SYSTEM) {
        uint8_t* data = (uint8_t*)mem_resize_system(s->data, s->allocated, size);
        if (!data) err_raise(ERR_NO_MEMORY);
        MemBallast -= (int64_t)size;
        MemBallast += s->allocated;
        if (MemBallast > MemBallastLimit) MemBallast = MemBallastLimit;
        s->data = data;
        s->allocated = (uint32_t)size;
        std::memmove(data + (index + count) * width, data + index * width, (tail - index + 1) * width);
        s->tail = (uint32_t)(tail + count);
        MemExpansions++;
        return;
    }
    uint8_t* data = (units * width > MAX_DATA_BYTES) ? nullptr : data_alloc(units * width, true, &allocated);
    if (!data) err_raise(ERR_NO_MEMORY);
    std::memcpy(data, s->data, index * width);
    std::memcpy(data + (index + count) * width, s->data + index * width, (tail - index + 1) * width);
    uint8_t* old = s->data;
    uint32_t old_allocated = s->allocated;
    s->data = data;
    s->allocated = allocated;
    s->tail = (uint32_t)(tail + count);
    if (!s->external) release_area(old, old_allocated, room);
    else if (s->external == SER_DATA_GROUPED) ser_group_leave(old);
    set_head_room(s, 0);
    s->external = 0;
    MemExpansions++;
}

// Copies units that may lie inside the series itself: their offset survives a move.
static uint32_t insert_units(Series* s, uint64_t index, const void* units, uint64_t count) {
    if (index > s->tail) index = s->tail;
    const uint8_t* src = (const uint8_t*)units;
    uint64_t width = s->width;
    bool inside = src >= s->data && src < s->data + s->allocated;
    uint64_t offset = inside ? (uint64_t)(src - s->data) : 0;
    ser_expand(s, index, (int64_t)count);
    if (inside) {
        // The source was shifted when it lay at or after the gap.
        if (offset >= index * width) offset += count * width;
        src = s->data + offset;
        // A source straddling the gap is copied in two parts.
        uint64_t gap_start = index * width, gap_end = (index + count) * width;
        uint64_t bytes = count * width;
        if (offset < gap_start && offset + bytes > gap_start) {
            uint64_t first = gap_start - offset;
            std::memmove(s->data + gap_start, src, first);
            std::memmove(s->data + gap_start + first, s->data + gap_end, bytes - first);
            return (uint32_t)(index + count);
        }
    }
    if (count) std::memmove(s->data + index * width, src, count * width);
    return (uint32_t)(index + count);
}

uint32_t ser_append(Series* s, const void* units, uint64_t count) {
    uint64_t width = s->width;
    const uint8_t* src = (const uint8_t*)units;
    // Room for the units and the terminator, and a source outside the series: a plain copy.
    if ((s->tail + count + 1) * width <= s->allocated && (src < s->data || src >= s->data + s->allocated)) {
        if (count) std::memcpy(s->data + s->tail * width, src, count * width);   // src may be null then
        s->tail += (uint32_t)count;
        ser_terminate(s);
        return s->tail;
    }
    insert_units(s, s->tail, units, count);
    ser_terminate(s);
    return s->tail;
}

uint32_t ser_append_cstr(Series* s, const char* text) { return ser_append(s, text, std::strlen(text)); }
uint32_t ser_append_bytes(Series* s, const char* text, uint64_t len) { return ser_append(s, text, len); }

Cell* ser_append_cell(Series* block) {
    // With room for the cell and its terminator there is nothing to move.
    if ((uint64_t)(block->tail + 2) * sizeof(Cell) <= block->allocated) block->tail++;
    else ser_expand(block, block->tail, 1);
    Cell* c = ser_cell(block, block->tail - 1);
    val_init_none(c);
    val_init_end(c + 1);
    return c;
}

void ser_append_word(Series* block, uint32_t symbol) {
    Cell* c = ser_append_cell(block);
    val_init_word(c, symbol);
}

uint32_t ser_insert(Series* s, uint64_t index, const void* units, uint64_t count) {
    return insert_units(s, index, units, count);
}

void ser_reserve(Series* s, uint64_t count) {
    if ((uint64_t)s->width * (s->tail + count + 1) <= s->allocated) return;
    uint32_t tail = s->tail;
    ser_expand(s, tail, (int64_t)count);
    s->tail = tail;
    ser_terminate(s);
}

void ser_remove(Series* s, uint64_t index, int64_t count) {
    if (count <= 0 || index >= s->tail) return;
    uint64_t width = s->width;
    if (index == 0 && index + count < s->tail && width == sizeof(Cell) && !s->external &&
        s->tail - count >= HEAD_ROOM_MIN_CELLS) {
        // From the head of a long block: the removed cells become room, the rest stays put.
        uint32_t room = head_room(s);
        s->data += count * width;
        s->allocated -= (uint32_t)(count * width);
        set_head_room(s, room + (uint32_t)(count * width));
        s->tail -= (uint32_t)count;
        return;
    }
    if (index + count < s->tail) {
        std::memmove(s->data + index * width, s->data + (index + count) * width,
                     (s->tail - index - count + 1) * width);
        s->tail -= (uint32_t)count;
    } else {
        s->tail = (uint32_t)index;
        ser_terminate(s);
    }
}

void ser_clear_data(Series* s) { std::memset(s->data, 0, s->allocated); }

Series* ser_make_block(const Cell* cells, uint64_t count) {
    Series* s = ser_make(count + 1, sizeof(Cell), false);
    if (cells) {
        std::memcpy(s->data, cells, count * sizeof(Cell));
        s->tail = (uint32_t)count;
    } else {
        s->tail = 0;
    }
    ser_terminate(s);
    return s;
}

Series* ser_make_string(const char* bytes, uint64_t len) {
    Series* s = make_series(len + 1, 1, false);
    if (bytes) {
        std::memcpy(s->data, bytes, len);
        s->tail = (uint32_t)len;
    } else {
        s->tail = 0;
    }
    ser_terminate(s);
    return s;
}

Series* ser_make_units32(const uint32_t* units, uint64_t count) {
    Series* s = ser_make(count + 1, 4, false);
    if (units) {
        std::memcpy(s->data, units, count * 4);
        s->tail = (uint32_t)count;
    } else {
        s->tail = 0;
    }
    ser_terminate(s);
    return s;
}

Cell* val_init_string(Cell* c, const char* bytes, uint64_t len) {
    Series* s = ser_make_string(bytes, len);
    if (!c) c = ResultCell;
    val_init_series(c, T_STRING, s, 0);
    return c;
}

Cell* val_init_block(Cell* c, Series* block) {
    if (!c) c = ResultCell;
    val_init_series(c, T_BLOCK, block, 0);
    return c;
}

// A short block's record and area when no collection is due, each straight from its pool's list
// (a pool of exactly its size: cells are a multiple of 16 bytes); its count cells are the
// caller's to fill, its terminator written.
enum { SHORT_BLOCK_CELLS = 7 };
static inline __attribute__((always_inline)) Series* short_block(uint32_t count) {
    uint32_t bytes = (count + 1) * (uint32_t)sizeof(Cell);
    Series* s = (Series*)mem_alloc_unit(POOL_SERIES);
    Cell* cells = (Cell*)mem_alloc_unit(mem_pool_index(bytes));
    if (!cells) {
        s->data = BAD_DATA;
        s->width = 0;
        mem_free_unit(POOL_SERIES, s);
        mem_raise_no_memory(bytes);
    }
    MemBallast -= bytes;
    s->tail = count;
    s->allocated = bytes;
    s->data = (uint8_t*)cells;
    s->width = (uint8_t)sizeof(Cell);
    s->flags = 0;
    s->freed = 0;
    s->external = 0;
    cells[count] = Cell{};
    return s;
}

static inline __attribute__((always_inline)) Series* copy_short_block(const Cell* from, uint32_t count) {
    Series* s = short_block(count);
    Cell* to = ser_cells(s);
    for (uint32_t i = 0; i < count; i++) to[i] = from[i];
    return s;
}

Series* ser_make_unsets(uint32_t count) {
    if (count <= SHORT_BLOCK_CELLS && MemBallast >= 1 && !GcPending) {
        Series* s = short_block(count);
        for (uint32_t i = 0; i < count; i++) val_init_unset(ser_cell(s, i));
        return s;
    }
    Series* s = make_series((uint64_t)count + 1, sizeof(Cell), false);
    for (uint32_t i = 0; i < count; i++) val_init_unset(ser_cell(s, i));
    s->tail = count;
    ser_terminate(s);
    return s;
}

Series* ser_make_cells(uint32_t count) {
    if (count <= SHORT_BLOCK_CELLS && MemBallast >= 1 && !GcPending) return short_block(count);
    Series* s = make_series((uint64_t)count + 1, sizeof(Cell), false);
    s->tail = count;
    ser_terminate(s);
    return s;
}

bool ser_group_plan(SerGroup* g, const uint32_t* cells, uint32_t count) {
    if (count == 0 || count > SER_GROUP_MAX) return false;
    uint64_t at = 0, charged = 0;
    for (uint32_t k = 0; k < count; k++) {
        at += GROUP_PREFIX;
        charged += ((uint64_t)cells[k] + 1) * sizeof(Cell);
        if (cells[k] >= MAX_DATA_BYTES / sizeof(Cell)) return false;
        g->at[k] = (uint32_t)at;
        g->cells[k] = cells[k];
        at += ((uint64_t)cells[k] + 1) * sizeof(Cell);
        if (at > MAX_DATA_BYTES) return false;
    }
    g->count = count;
    g->bytes = (uint32_t)at;
    g->pool = mem_pool_index(at);
    g->charged = (uint32_t)charged;
    return true;
}

void ser_group_image(const SerGroup* g, Series* const* blocks, uint8_t* image) {
    std::memset(image, 0, g->bytes);
    SerGroupHead* head = (SerGroupHead*)image;
    head->bytes = g->bytes;
    head->charged = g->charged;
    for (uint32_t k = 0; k < g->count; k++) {
        uint8_t* data = image + g->at[k];
        std::memcpy(data - sizeof g->at[k], &g->at[k], sizeof g->at[k]);
        std::memcpy(data, blocks[k]->data, (uint64_t)g->cells[k] * sizeof(Cell));
    }
}

static inline void group_block(Series* s, const SerGroup* g, uint8_t* area, uint32_t k) {
    s->tail = g->cells[k];
    s->allocated = (g->cells[k] + 1) * (uint32_t)sizeof(Cell);
    s->data = area + g->at[k];
    s->width = (uint8_t)sizeof(Cell);
    s->flags = 0;
    s->freed = 0;
    s->external = SER_DATA_GROUPED;
}

uint8_t* ser_group_make(const SerGroup* g, const uint8_t* image, Series** out) {
    if (__builtin_expect(MemBallast < 1 || GcPending, 0)) make_series_collect();
    // The first record before the area, so that nothing is left behind when either raises; a
    // later record that raises leaves the blocks made, which give the area back when swept.
    Series* first = (Series*)mem_alloc_unit(POOL_SERIES);
    uint8_t* area = (uint8_t*)(g->pool == POOL_SYSTEM ? mem_alloc_system(g->bytes) : mem_alloc_unit(g->pool));
    if (!area) {
        first->data = BAD_DATA;
        first->width = 0;
        mem_free_unit(POOL_SERIES, first);
        mem_raise_no_memory(g->bytes);
    }
    MemBallast -= g->charged;
    SerGroupAreas++;
    std::memcpy(area, image, g->bytes);
    SerGroupHead* head = (SerGroupHead*)area;
    head->live = 1;
    group_block(first, g, area, 0);
    out[0] = first;
    for (uint32_t k = 1; k < g->count; k++) {
        Series* s = (Series*)mem_alloc_unit(POOL_SERIES);
        head->live++;
        group_block(s, g, area, k);
        out[k] = s;
    }
    return area;
}

static Series* __attribute__((noinline)) copy_units(const Series* s, uint64_t index, uint64_t count) {
    uint32_t width = s->width;
    Series* copy = make_series(count + 1, width, false);
    std::memcpy(copy->data, s->data + index * width, count * width);
    copy->tail = (uint32_t)count;
    ser_terminate(copy);
    return copy;
}

Series* ser_copy_bytes(const Series* s, uint64_t index, uint64_t count) {
    if (index > s->tail) index = s->tail;
    uint64_t rest = s->tail - index;
    if (count == 0 || count > rest) count = rest;
    if (s->width == sizeof(Cell) && count <= SHORT_BLOCK_CELLS && MemBallast >= 1 && !GcPending)
        return copy_short_block(ser_cell(s, index), (uint32_t)count);
    return copy_units(s, index, count);
}

static void copy_deep_cells(Series* block, int depth);

// A nested series value gets its own copy; blocks deep from the head, the index kept.
static void copy_deep_value(Cell* c, int depth) {
    int t = c->type;
    if (t < T_BITSET) return;
    Series* s = val_series(c);
    if (!s) return;
    if (type_is_any_block(t)) {
        eval_stack_check();
        Series* copy = ser_copy_bytes(s, 0, 0);
        c->p.ser.series = copy;
        copy_deep_cells(copy, depth + 1);
        if ((t == T_HASH || t == T_LIST) && c->p.ser.extra) c->p.ser.extra = ser_copy_bytes(c->p.ser.extra, 0, 0);
    } else if (t == T_IMAGE) {
        c->p.ser.series = ser_copy_bytes(s, 0, 0);
        if (c->p.ser.extra) c->p.ser.extra = ser_copy_bytes(c->p.ser.extra, 0, 0);
    } else if (t != T_EVENT && t != T_TUPLE) {
        c->p.ser.series = ser_copy_bytes(s, 0, 0);
    }
}

static void copy_deep_cells(Series* block, int depth) {
    for (uint32_t i = 0; i < block->tail; i++)
        if (ser_cell(block, i)->type >= T_BITSET) copy_deep_value(ser_cell(block, i), depth);
}

void ser_copy_deep_value(Cell* c) { copy_deep_value(c, 0); }

Series* ser_copy_block(const Series* s, uint64_t index, uint64_t count, bool deep) {
    GcHold hold;
    Series* copy = ser_copy_bytes(s, index, count);
    if (deep) copy_deep_cells(copy, 0);
    return copy;
}

uint64_t val_count_to_end(const Cell* cells) {
    uint64_t n = 0;
    while (cells[n].type != T_END) n++;
    return n;
}

// CR LF, LF CR and a lone CR become LF, in place; the new length.
uint64_t ser_convert_line_ends(uint8_t* b, uint64_t n) {
    uint64_t o = 0;
    for (uint64_t i = 0; i < n; i++) {
        uint8_t c = b[i];
        if (c == '\r') {
            b[o++] = '\n';
            if (i + 1 < n && b[i + 1] == '\n') i++;
        } else if (c == '\n') {
            b[o++] = '\n';
            if (i + 1 < n && b[i + 1] == '\r') i++;
        } else {
            b[o++] = c;
        }
    }
    b[o] = 0;
    return o;
}
