// The stand-ins of the host and port tables: each answers "not available" (a quiet default
// or feature-na naming what is missing) until the port layer fills the tables at start-up.
// Relies on error.h; writes nothing itself but the last words of a fatal exit.
#include "host.h"
#include <cstdio>
#include <cstdlib>
#include "error.h"
#include "series.h"

// Gives both tables working entries from the start, so a call through Host or Ports reaches a real
// function before the port layer has run. Questions are answered with values a caller can carry on
// with, such as zero, none, null or a closed console, while requests that need a real result raise
// through err_feature_na. Output and the fatal exit do real work with the C library alone. The
// functions keep no state between calls.
static int64_t no_clock_seconds() { return 0; }
static void no_clock_now(Cell* out) { val_init_none(out); }
static int no_current_year() { return 2000; }
static const char* no_env_get(const char*) { return nullptr; }
// The array is static so the pointer outlives the call; its one null entry ends a walk over the
// list at once.
static char** no_env_list() {
    static char* none[] = {nullptr};
    return none;
}
static void no_entropy(void*, size_t) { err_feature_na("secure random bytes"); }
static uint64_t no_stack_limit() { return 0; }
static void no_output(const char* bytes, uint64_t length) {
    std::fwrite(bytes, 1, length, stdout);
    // Flushed on every write because std::_Exit below does not flush stdio buffers.
    std::fflush(stdout);
}
static void no_host_fatal_exit(const char* message) {
    if (message) std::fprintf(stderr, "%s\n", message);
    std::_Exit(50);
}
static bool no_console_prompting() { return false; }
static bool no_console_interactive() { return false; }
// A closed console, not 0, which would read as an empty line.
static int64_t no_console_read(Series*) { return CONSOLE_CLOSED; }
static int no_console_poll_escape() { return 0; }
static void no_console_show_escape() {}

// Initialisers are positional and must follow the field order of HostInterface.
HostInterface Host = {
    no_clock_seconds, no_clock_now, no_current_year, no_env_get, no_env_list, no_entropy, no_stack_limit,
    no_output, no_host_fatal_exit, no_console_prompting, no_console_interactive, no_console_read,
    no_console_poll_escape, no_console_show_escape,
};

static Cell* no_read_all(const Cell*, bool) { err_feature_na("ports"); }
static void no_write_all(const Cell*, const Cell*, bool) { err_feature_na("ports"); }
static Series* no_file_path(const Cell*, const Cell*) { err_feature_na("files"); }
static Series* no_local_path(const Cell*) { err_feature_na("files"); }
static Series* no_current_directory() { return ser_make_string("", 0); }
static Cell* no_make_library(const Cell*) { err_feature_na("library!"); }
static Cell* no_make_routine(const Cell*, const Cell*, const Cell*) { err_feature_na("routine!"); }
static Cell* no_make_struct(const Cell*, const Cell*) { err_feature_na("struct!"); }
static Cell* no_call_routine(const Cell*, Position*, const Cell*) { err_feature_na("routine!"); }
static Cell* no_call_routine_array(const Cell*, const Cell* const*, int) { err_feature_na("routine!"); }
static void no_policy() {}

// Positional as well: the current directory comes before the local path here, unlike the
// definitions above.
PortInterface Ports = {
    no_read_all, no_write_all, no_file_path, no_current_directory, no_local_path, no_make_library, no_make_routine,
    no_make_struct, no_call_routine, no_call_routine_array, no_policy,
};
