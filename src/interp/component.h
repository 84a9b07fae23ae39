// The embedded component table and the loader that scans, records and evaluates each
// component with its own native table.
// Relies on boot.cpp (system object), the loader and compress.cpp.
#pragma once
#include "boot.h"
#include "function.h"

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
    const NativeRow* natives;         // bound to the component's native specs
    bool (*init_hook)();              // null: absent; false: not part of this build; true: load
    bool own_words;                   // its code reads the functions as they were when it loaded
};

// One row per component in load order, sized by its own rows (component.cpp): a component is
// added by its row alone.
extern ComponentRow ComponentTable[];

// The subsystem that owns a component fills in its row by name before boot: the natives of its
// script and the hook that readies it (and answers whether it loads). A row nobody registers
// stays out of the build.
void component_register(const char* name, const NativeRow* natives, uint32_t native_count, bool (*init)());
void component_init_core();
// After a component has run: the names of the objects it made at their generated positions
// (boot_object_fields); a mismatch panics naming the object and the field.
void component_check_fields(const char* component);
// The build's check of a packed component's native specs against its row's natives (the
// image step runs it on each component it scans): a spec without its row, a row without its
// spec or a name twice panics naming the native. The start leaves it to the build for every
// component it reads from its image.
void component_check_natives(const char* packed_name, Series* body, uint32_t index);
void component_load_all(bool trace);
void component_run_blocks();
