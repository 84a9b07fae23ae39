// Fills the core's host and port tables with this machine's services: the clock, the
// environment, the kernel's random bytes, the stack limit, the terminal console and its
// fatal exit, and the port layer's whole-content reads, path forms and libraries.
// Relies on the devices of src/ports; called by ports_subsystem_init before boot.
#include "ports/host.h"
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>
#include "interp/host.h"
#include "ports/clock.h"
#include "ports/console_input.h"
#include "ports/devterm.h"
#include "ports/entropy.h"
#include "ports/environment.h"
#include "ports/file.h"
#include "ports/library.h"
#include "ports/struct.h"
#include "ports/port.h"
#include "ports/security.h"

static_assert((int)CONSOLE_ESCAPE == (int)CON_ESCAPE && (int)CONSOLE_CLOSED == (int)CON_INPUT_CLOSED,
              "the console's codes are the core's");

static int host_current_year() {
    std::time_t now = std::time(nullptr);
    std::tm local;
    if (!localtime_r(&now, &local)) return 2000;
    return local.tm_year + 1900;
}

static const char* host_env_get(const char* name) { return std::getenv(name); }

static uint64_t host_stack_limit() {
    struct rlimit rl;
    if (getrlimit(RLIMIT_STACK, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 0;
    return (uint64_t)rl.rlim_cur;
}

void host_install() {
    Host.clock_seconds = clock_seconds;
    Host.clock_now = clock_now;
    Host.current_year = host_current_year;
    Host.env_get = host_env_get;
    Host.env_list = dev_environment;
    Host.entropy_fill = entropy_fill;
    Host.stack_limit = host_stack_limit;
    Host.write_output = con_write;
    Host.fatal_exit = dev_term_fatal_exit;
    Host.console_prompting = con_prompting;
    Host.console_interactive = con_interactive;
    Host.console_read = con_read_input;
    Host.console_poll_escape = con_poll_escape;
    Host.console_show_escape = con_show_escape;

    Ports.read_all = port_read_all;
    Ports.write_all = port_write_all;
    Ports.file_full_path = file_full_path;
    Ports.current_directory = file_current_dir;
    Ports.file_local_path = file_to_local_path;
    Ports.make_library = lib_make_library;
    Ports.make_routine = lib_make_routine;
    Ports.struct_make = struct_make_value;
    Ports.call_routine = lib_call_routine;
    Ports.call_routine_array = lib_call_routine_array;
    Ports.apply_command_line_policy = sec_apply_command_line;
}
