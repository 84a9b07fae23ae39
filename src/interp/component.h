// The embedded component table and the loader that scans, records and evaluates each
// component with its own native table.
// Relies on boot.cpp (system object), the loader and compress.cpp.
#pragma once
#include "boot.h"

// A component script packed into the program at build time (src/boot/components/NAME.vn).
struct PackedComponent {
    const char* name;
    const unsigned char* data;
    uint32_t size;
};
extern const PackedComponent packed_components[];   // ended by a row with a null name

struct ComponentRow {
    const char* name;                 // the packed script's name, for trace lines and tests
    uint32_t packed_size;             // bytes of data
    uint32_t native_count;
    const unsigned char* data;        // compressed-data form, or script text beginning with VANTU
    NativeFn* natives;                // bound in order to the component's native specs
    bool (*init_hook)();              // null or true: load; false: not part of this build
};

enum { COMPONENT_COUNT = 18 };
extern ComponentRow ComponentTable[COMPONENT_COUNT];

void boot_load_components(bool trace);
void run_component_blocks();
Cell* boot_component_header(const Cell* name);
