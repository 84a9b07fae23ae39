// The interpreter's own formatter and the panic path.
// Relies on series.h; %R and %V mold through the molder.
#pragma once
#include <cstdarg>
#include "series.h"

enum {
    PANIC_BOOT = 1, PANIC_STACK = 2, PANIC_MEMORY = 3, PANIC_ERR_CATEGORY = 4, PANIC_ERR_INDEX = 5,
    PANIC_CORRUPT = 6, PANIC_FREED = 7, PANIC_WIDTH = 8,
    PANIC_NATIVE_MISSING = 10, PANIC_NATIVE_NO_SPEC = 11,   // both carry the native's name
    PANIC_FIELD_PLACE = 12,   // carries an object's path and the field name
    PANIC_SCHEME_TWICE = 13,  // carries the scheme's name and both registrations
    PANIC_SLOT_PAST = 14,     // carries the slot's name and number, the frame's size and words
    PANIC_ZERO_WIDTH = 400, PANIC_ROOT_FULL = 401, PANIC_COMPONENTS = 402, PANIC_COMPONENT = 403,
    PANIC_GLOBAL_TWICE = 404, PANIC_NATIVE_NAME = 405, PANIC_NATIVE_TWICE = 406,   // 406 carries the name
    PANIC_INFIX = 407, PANIC_ACTIONS = 408, PANIC_OBJECT_LISTS = 409, PANIC_ARG_COUNT = 410,
    PANIC_PRINT_BUFFER = 411, PANIC_ERROR_BUFFER = 412, PANIC_HASH1 = 413, PANIC_HASH2 = 414,
    PANIC_CHILD1 = 415, PANIC_CHILD2 = 416,
};
enum { PRINT_BUFFER_SIZE = 1000, PANIC_BUFFER_SIZE = 256 };

extern Series* PrintBuffer;
extern Series* DebugMoldBuffer;

void dbg_alloc_buffers();
uint64_t dbg_vformat(char* buf, uint64_t max, const char* fmt, va_list args);
uint64_t dbg_format(char* buf, uint64_t max, const char* fmt, ...);
void dbg_printf(const char* fmt, ...);
void dbg_print(const char* text);
void dbg_print_bytes(const char* bytes, uint64_t len);
void dbg_puts(const char* text);
void dbg_newline();
void dbg_indent(int n);
void dbg_print_word(const Cell* word);
void dbg_print_type(const Cell* c);
[[noreturn]] void dbg_panic(int n, ...);
void dbg_hexdump(const Cell* c);
[[noreturn]] void dbg_panic_datatype(const Cell* c, int location);
// The molder supplies these; until it is linked in, the formatter falls back to type names.

char* dbg_format_int_width(char* out, int64_t number, int min_digits);
