// What the core needs of the machine and of the port layer, as tables of functions that
// src/ports fills at start-up. Until then every entry answers "not available", so the core
// links and runs alone (tests, tools) and never calls the OS itself.
#pragma once
#include <cstddef>
#include <cstdint>
#include "cell.h"

struct HostInterface {
    // clock and local time
    int64_t (*clock_seconds)();             // seconds since the epoch; 0 when unknown
    void (*clock_now)(Cell* out);           // now as a date! in the local zone; none when unknown
    int (*current_year)();                  // the local year
    // environment
    const char* (*env_get)(const char* name);   // null when unset
    char** (*env_list)();                        // NAME=value entries ended by null
    // bytes from a secure generator; fills the buffer completely or raises, never weak bytes
    void (*entropy_fill)(void* buffer, size_t length);
    // the main stack's size limit in bytes; 0 when it has none or it is unknown
    uint64_t (*stack_limit)();
    // standard output for console printing, and the fatal way out: the message on standard
    // error, the terminal restored, exit status 50
    void (*write_output)(const char* bytes, uint64_t length);
    void (*fatal_exit)(const char* message);
    // the console: whether to prompt, whether input is a terminal, one line of input (a byte
    // count or a small negative code, see CONSOLE_*), the Escape key
    bool (*console_prompting)();
    bool (*console_interactive)();
    int64_t (*console_read)(Series* line);
    int (*console_poll_escape)();           // 0, CONSOLE_ESCAPE, or below: input closed
    void (*console_show_escape)();
};

// What console_read and console_poll_escape answer besides a count.
enum { CONSOLE_ESCAPE = -2, CONSOLE_CLOSED = -3 };

struct PortInterface {
    // whole content of a file or url (raises); binary gives binary!, else string!
    Cell* (*read_all)(const Cell* spec, bool binary);
    void (*write_all)(const Cell* spec, const Cell* data, bool binary);
    // a file! as an absolute path from base (none: the current directory), NUL-terminated
    Series* (*file_full_path)(const Cell* base, const Cell* file);
    // the current directory as a file! path ending in "/"
    Series* (*current_directory)();
    // a file! in the host's own path form
    Series* (*file_local_path)(const Cell* file);
    // library!, routine! and struct! values (results in ResultCell)
    Cell* (*make_library)(const Cell* source);
    Cell* (*make_routine)(const Cell* spec, const Cell* library, const Cell* name);
    Cell* (*struct_make)(const Cell* spec, const Cell* init);
    Cell* (*call_routine)(const Cell* routine, Position* pos, const Cell* naming);
    Cell* (*call_routine_array)(const Cell* routine, const Cell* const* args, int count);
    // puts the security levels of the command line in force, right before user code runs
    void (*apply_command_line_policy)();
};

extern HostInterface Host;
extern PortInterface Ports;
