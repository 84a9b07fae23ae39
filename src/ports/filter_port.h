// The pass-thru filter skeleton shared by the compress, checksum and crypt schemes: one handler
// for init, open, write, update, read, copy, insert and close, the per-scheme work in a row.
// Relies on the port layer for the port's C record and on system/standard for the locals.
#pragma once
#include "ports/port.h"
#include "ports/scheme.h"

enum : uint32_t {
    FILTER_PASS_THRU = 1,   // copy and insert reach the scheme; output comes from take
};

struct FilterScheme {
    const char* name;            // the scheme word
    const char* locals;          // system/standard/<locals>: the prototype of the port's locals
    uint32_t record_size;
    uint32_t flags;
    // Checks the port's fields and fills the fresh locals; raises on a bad spec.
    void (*init)(const Cell* port, const Cell* spec);
    // Fills the zeroed record from the port; raises on a bad spec (the record is then freed).
    void (*open)(const Cell* port, void* record);
    void (*write)(const Cell* port, void* record, const uint8_t* bytes, uint64_t length);
    void (*update)(const Cell* port, void* record);
    void (*mirror)(const Cell* port, void* record);    // copies for scripts to look at; may be null
    // Pass-thru output: appends at most limit bytes (negative: all) to into; the count.
    uint64_t (*take)(const Cell* port, void* record, Series* into, int64_t limit);
    SchemeRelease release;
};

// Declared from the scheme's own file (from is filled in at the call), then started.
void filter_declare(const FilterScheme* scheme, const char* from = __builtin_FILE());
int filter_register(const FilterScheme* scheme);   // its index in the registry

// The locals of a filter port. A field the scheme needs and a script removed raises
// invalid-spec, in every filter scheme alike.
Cell* filter_local(const Cell* port, const char* name);
void filter_set_local(const Cell* port, const char* name, const Cell* value);
void filter_set_local_int(const Cell* port, const char* name, int64_t n);
void filter_set_local_bytes(const Cell* port, const char* name, const uint8_t* bytes, uint32_t n, uint32_t room);
void filter_fresh_output(const Cell* port);                          // an empty inbuf
void filter_emit(const Cell* port, const uint8_t* bytes, uint64_t n);   // appended to inbuf
bool filter_word_is(const Cell* c, const char* name);
void filter_wipe(void* bytes, size_t n);   // not optimised away
