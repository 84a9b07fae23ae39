// Value cells, series records and context records: the shapes every module shares.
// Relies on nothing; the operations on them live in memory, series, symbol and context.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

enum Datatype : uint8_t {
    T_END, T_UNSET, T_ERROR, T_DATATYPE, T_CONTEXT, T_NATIVE, T_ACTION, T_ROUTINE, T_OP,
    T_FUNCTION, T_OBJECT, T_STRUCT, T_LIBRARY, T_PORT, T_ANY_TYPE, T_ANY_WORD, T_ANY_FUNCTION,
    T_NUMBER, T_SERIES, T_ANY_STRING, T_ANY_BLOCK, T_SYMBOL, T_WORD, T_SET_WORD, T_GET_WORD,
    T_LIT_WORD, T_REFINEMENT, T_NONE, T_LOGIC, T_INTEGER, T_DECIMAL, T_MONEY, T_TIME, T_DATE,
    T_CHAR, T_PAIR, T_EVENT, T_TUPLE, T_BITSET, T_STRING, T_ISSUE, T_BINARY, T_FILE, T_EMAIL,
    T_URL, T_TAG, T_IMAGE, T_BLOCK, T_PAREN, T_PATH, T_SET_PATH, T_LIT_PATH, T_HASH, T_LIST,
    T_MAX  // 54 datatypes
};

struct Series;
struct Context;
struct Cell;
struct Position;

typedef Cell* (*NativeFn)(Context* frame, Position* pos);
typedef Cell* (*ActionHandler)(Context* frame, int action);

// Cell flag bits (flags byte)
enum : uint8_t { CELL_UNBOUND = 0x01, CELL_UNCHANGED = 0x04 };
// Cell marker bits (markers byte)
enum : uint8_t { MARK_NEWLINE = 0x01, MARK_PROTECTED = 0x02 };

// Payload of one value: three pointer-sized words whose meaning depends on the datatype.
union CellPayload {
    uint64_t word[3];
    struct { Series* series; uint64_t index; Series* extra; } ser;     // any-string, any-block, bitset, image, hash, list
    struct { uint32_t symbol; uint32_t spare; uint64_t index; Context* context; } wrd;  // words (22-26)
    // Key cells of contexts; types: the datatypes the key's type block accepts (function.cpp).
    struct { uint32_t symbol; uint32_t type_pos; uint64_t types; uint64_t canon; } key;
    struct { uint32_t canon; uint32_t spare; uint64_t next; Series* spelling; } sym;     // symbol! entries
    struct { Context* context; Series* spec; uint64_t code; } obj;     // object, error (code), port
    struct { Series* spec; Context* frame; union { NativeFn native; uint64_t action; Series* body; void* other; }; } fn;
    struct { uint64_t number; uint64_t low; uint64_t high; } dtype;   // datatype!, typesets carry a range
    struct { int32_t value; } integer;                                // integer!, logic!, char!
    struct { double value; uint64_t pad; char denom[4]; } money;      // decimal! uses value only
    struct { int32_t seconds; int32_t pad1; int32_t nanos; int32_t pad2; uint32_t packed; } time;  // time!, date!
    struct { int32_t x; int32_t y; } pair;
    struct { uint8_t length; uint8_t bytes[10]; } tuple;
    void* pointer[3];
};

struct Cell {
    uint8_t type;
    uint8_t flags;
    uint8_t markers;
    uint8_t spare;
    uint32_t extra;        // alignment; zero
    CellPayload p;
};
static_assert(sizeof(Cell) == 32, "a cell is four header bytes and three 64-bit payload words");

// Series flags. SER_HEAD_ROOM: the data area starts before data (blocks only, a whole number of
// cells); the room's byte count is kept in the four bytes just before data. SER_FAST: the body
// of a boot-time function with a C path (fast.h). SER_SPEC_OUT: a function's spec that reflection
// handed out, whose type blocks a script may change from then on (function.cpp). SER_FAST_PART: a
// block of a body or spec with a C path. SER_SHARED_KEYS: a key list the frames made from one spec
// share (context.cpp). SER_CLOSURE: a function body of the shape a closure's has (fast.h).
// SER_COMPILED: a body or a block of one with compiled records (compiled.h).
enum : uint8_t { SER_MARK = 0x01, SER_HEAD_ROOM = 0x02, SER_FAST = 0x04, SER_SPEC_OUT = 0x08, SER_FAST_PART = 0x10,
                 SER_SHARED_KEYS = 0x20, SER_CLOSURE = 0x40, SER_COMPILED = 0x80 };

struct Series {
    uint32_t tail;         // units in use
    uint32_t allocated;    // bytes of the data area
    uint8_t* data;         // BAD_DATA once released; links free records
    uint8_t width;         // unit width in bytes; 0 once released
    uint8_t flags;
    uint8_t freed;         // poisoned in torture mode, never reused
    uint8_t external;      // data belongs to someone else, or lies in a group's area (series.h)
    uint32_t registry;     // slot in the system-allocator registry (debug allocator only)
};

#define BAD_DATA ((uint8_t*)(uintptr_t)0xBAD1BAD1u)

// CTX_PLAIN_SPEC: a function frame whose keys up to the first refinement are words without type
// blocks; bits 8-15 count them and bits 16-23 hold the frame's key count when this was found.
// CTX_FRAMELESS: the frame of a control native whose plain call needs no frame of its own; its
// bits 24-26 say how it takes literal blocks (function.cpp).
enum : uint32_t { CTX_IN_USE = 0x01, CTX_PLAIN_SPEC = 0x02, CTX_FRAMELESS = 0x04 };

struct Context {
    uint32_t flags;
    uint32_t registry;
    Context* parent;       // links free records
    Series* words;         // key cells
    Series* values;        // value cells; null while the record is free
};

// An evaluation position: a block series and an index into it. Re-derived from the series
// after any call that may allocate, so a block that grows while evaluated is never read freed.
struct Position {
    Series* series;
    uint32_t index;
};

// ---- cell access ----
inline uint8_t val_type(const Cell* c) { return c->type; }
inline bool val_is(const Cell* c, int t) { return c->type == t; }
inline void val_set_type(Cell* c, int t) { c->type = (uint8_t)t; }
// Whole cells are written in two 16-byte halves: a narrow store into a cell just written wide
// makes the next wide read of it wait for both stores (the evaluator copies cells constantly).
inline void val_write_words(Cell* c, uint64_t w0, uint64_t w1, uint64_t w2, uint64_t w3) {
#ifdef __SSE2__
    _mm_storeu_si128((__m128i*)c, _mm_set_epi64x((long long)w1, (long long)w0));
    _mm_storeu_si128((__m128i*)c + 1, _mm_set_epi64x((long long)w3, (long long)w2));
#else
    uint64_t w[4] = {w0, w1, w2, w3};
    std::memcpy(c, w, sizeof w);
#endif
}
inline void val_clear(Cell* c, int t) { val_write_words(c, (uint64_t)(uint8_t)t, 0, 0, 0); }
// Copies a cell with bits of its header cleared: bits 0-7 the type, 8-15 the flags, 16-23 the
// markers (the order of the header bytes in a little-endian word).
inline void val_copy_clear(Cell* dst, const Cell* src, uint32_t header_bits) {
#ifdef __SSE2__
    __m128i lo = _mm_loadu_si128((const __m128i*)src);
    __m128i hi = _mm_loadu_si128((const __m128i*)src + 1);
    lo = _mm_andnot_si128(_mm_set_epi64x(0, (long long)header_bits), lo);
    _mm_storeu_si128((__m128i*)dst, lo);
    _mm_storeu_si128((__m128i*)dst + 1, hi);
#else
    Cell c = *src;
    c.type &= (uint8_t)~header_bits;
    c.flags &= (uint8_t)~(header_bits >> 8);
    c.markers &= (uint8_t)~(header_bits >> 16);
    c.spare &= (uint8_t)~(header_bits >> 24);
    *dst = c;
#endif
}
enum : uint32_t { HEADER_MARKERS = 0xFFu << 16, HEADER_NEWLINE = (uint32_t)MARK_NEWLINE << 16 };
// Copies a series value with its markers cleared and its index set, in whole halves.
inline void val_copy_at(Cell* dst, const Cell* src, uint64_t index) {
    uint64_t w[4];
    std::memcpy(w, src, sizeof w);
    val_write_words(dst, w[0] & ~(uint64_t)HEADER_MARKERS, w[1], index, w[3]);
}

inline Series* val_series(const Cell* c) { return c->p.ser.series; }
inline uint32_t val_index(const Cell* c) { return (uint32_t)c->p.ser.index; }
inline void val_set_index(Cell* c, uint64_t i) { c->p.ser.index = i; }
inline int32_t val_int(const Cell* c) { return c->p.integer.value; }
inline double val_decimal(const Cell* c) { return c->p.money.value; }
inline bool val_logic(const Cell* c) { return c->p.integer.value != 0; }
inline uint32_t val_word_sym(const Cell* c) { return c->p.wrd.symbol; }
inline Context* val_word_context(const Cell* c) { return c->p.wrd.context; }
inline uint32_t val_word_index(const Cell* c) { return (uint32_t)c->p.wrd.index; }
inline bool val_word_bound(const Cell* c) { return !(c->flags & CELL_UNBOUND) && c->p.wrd.context; }
inline Context* val_context(const Cell* c) { return c->p.obj.context; }
inline bool val_newline(const Cell* c) { return c->markers & MARK_NEWLINE; }

inline void val_init_none(Cell* c) { val_clear(c, T_NONE); }
inline void val_init_unset(Cell* c) { val_clear(c, T_UNSET); }
inline void val_init_end(Cell* c) { val_clear(c, T_END); }
inline void val_init_logic(Cell* c, bool b) { val_write_words(c, T_LOGIC, b ? 1 : 0, 0, 0); }
inline void val_init_integer(Cell* c, int32_t n) { val_write_words(c, T_INTEGER, (uint32_t)n, 0, 0); }
inline void val_init_decimal(Cell* c, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    val_write_words(c, T_DECIMAL, bits, 0, 0);
}
inline void val_init_char(Cell* c, int ch) { val_write_words(c, T_CHAR, (uint32_t)(ch & 0xFF), 0, 0); }
inline void val_init_time(Cell* c, int32_t seconds, int32_t nanos) {
    val_clear(c, T_TIME);
    c->p.time.seconds = seconds;
    c->p.time.nanos = nanos;
}
inline void val_init_date(Cell* c, uint32_t packed, int32_t seconds, int32_t nanos) {
    val_clear(c, T_DATE);
    c->p.time.seconds = seconds;
    c->p.time.nanos = nanos;
    c->p.time.packed = packed;
}
inline void val_init_series(Cell* c, int t, Series* s, uint64_t index) {
    val_write_words(c, (uint8_t)t, (uint64_t)(uintptr_t)s, index, 0);
}
inline void val_init_object(Cell* c, int t, Context* ctx) { val_write_words(c, (uint8_t)t, (uint64_t)(uintptr_t)ctx, 0, 0); }

// Type ranges (typesets are ranges of datatype numbers)
inline bool type_is_any_word(int t) { return t >= T_WORD && t <= T_REFINEMENT; }
inline bool type_is_any_function(int t) { return t >= T_NATIVE && t <= T_FUNCTION; }
inline bool type_is_number(int t) { return t == T_INTEGER || t == T_DECIMAL; }
inline bool type_is_series(int t) { return t >= T_STRING && t <= T_LIST; }
inline bool type_is_any_string(int t) { return t >= T_STRING && t <= T_TAG; }
inline bool type_is_any_block(int t) { return t >= T_BLOCK && t <= T_LIST; }
inline bool type_is_block_like(int t) { return t >= T_BLOCK && t <= T_LIT_PATH; }
inline bool type_is_scalar(int t) { return t >= T_SYMBOL && t <= T_TUPLE; }
