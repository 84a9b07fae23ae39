// The life of the interpreter: boot stages 0 to 3, the start-up code and the exit path.
// Relies on every core module; the program entry (src/main) calls boot_run.
#pragma once
#include "boot_tables.h"
#include "interp/boot_system.h"
#include "error.h"

struct OptionsRecord;

// Runs the interpreter and returns the exit code for the program entry.
int boot_run(OptionsRecord* options, int argc, char** argv);
// Stage 0 only: memory, symbols, global context, datatypes. Used by tests of the core.
void boot_core_init();
// A native defined from its spec text, as the boot script's natives are.
void boot_define_native(const char* spec_text, NativeFn fn, int type);

// System object fields and standard prototypes read by position (the generated interp/boot_system.h).
extern Context* SystemContext;   // null until the system object exists
Cell* boot_system_value(int slot);     // null when absent
Cell* boot_standard_value(int slot);   // null when absent
Cell* boot_system_field(const char* object, const char* field);   // system/<object>/<field> or null
const char* boot_text(int n);          // "" when absent

enum { VANTU_VERSION_MAJOR = 0, VANTU_VERSION_MINOR = 1, VANTU_VERSION_PATCH = 0 };
extern uint32_t BootWordTable[BW_COUNT];
Series* boot_block(int n);
Cell* boot_text_value(int n);
// True when the boot script is the image step's: the step booted this core from the text and
// checked its tables (native specs, scheme rows) there, so the start need not again.
bool boot_from_image();
int boot_check_native_table();   // native specs of block 1; a spec or row without its match panics
void boot_free_blocks();
void boot_base_init();      // block 2: the base definitions
// Stage 1: the core's own steps (arguments, options, CGI variables), then the steps the
// subsystems added, in the order they were added.
void boot_stage1(OptionsRecord* options, int argc, char** argv);
typedef void (*BootStage1Hook)(OptionsRecord* options, int argc, char** argv);
void boot_add_stage1(BootStage1Hook hook);
// Shutdown steps of the subsystems, run in the order added.
void boot_add_exit(void (*hook)());
