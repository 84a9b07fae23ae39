// The ports and host services subsystem's rows: its natives of the main table, its components
// with their natives and hooks. Relies on the core's native and component tables; main calls
// ports_subsystem_init before boot.
#include "ports/subsystem.h"
#include <iterator>
#include "interp/component.h"
#include "interp/eval.h"
#include "ports/callback.h"
#include "ports/checksum_port.h"
#include "ports/compress_port.h"
#include "ports/console_input.h"
#include "ports/console_port.h"
#include "ports/file_scheme.h"
#include "ports/net_scheme.h"
#include "ports/serial_scheme.h"
#include "ports/file.h"
#include "interp/types.h"
#include "ports/host.h"
#include "ports/launch.h"
#include "ports/library.h"
#include "ports/net.h"
#include "ports/port.h"
#include "ports/port_hooks.h"
#include "ports/scheme.h"
#include "ports/security.h"
#include "interp/natives.h"
#include "ports/shell.h"
#include "ports/sound.h"
#include "ports/sysport.h"
#include "ports/term.h"
#include "ports/wait.h"

// Natives of the boot script implemented by the port layer, the devices and the host services.
static const NativeRow PortNatives[] = {
    {"free", native_free},
    {"secure", native_secure},
    {"open", native_open},
    {"close", native_close},
    {"read", native_read},
    {"read-io", native_read_io},
    {"write-io", native_write_io},
    {"write", native_write},
    {"update", native_update},
    {"query", native_query},
    {"wait", native_wait},
    {"input?", native_input_q},
    {"connected?", native_connected_q},
    {"browse", native_browse},
    {"launch", native_launch},
    {"get-modes", native_get_modes},
    {"set-modes", native_set_modes},
    {"to-local-file", native_to_local_file},
    {"to-vantu-file", native_to_vantu_file},
};

void ports_subsystem_init() {
    host_install();
    port_install_hooks();
    type_register_handler({T_PORT, type_port, nullptr});
    lib_register_handlers();
    eval_add_poll(con_eval_poll);
    native_register(PortNatives, sizeof PortNatives / sizeof PortNatives[0]);
    // Every scheme of the port layer, in the order their inits start them.
    port_declare_object_scheme();
    file_scheme_declare();
    net_scheme_declare();
    serial_scheme_declare();
    compress_port_declare();
    checksum_port_declare();
    con_port_declare();
    snd_scheme_declare();
    sysport_declare();
    component_register("getprefs", nullptr, 0, nullptr);
    component_register("protocols", nullptr, 0, nullptr);
    component_register("library", nullptr, 0, nullptr);
    component_register("shell", ShellNatives, std::size(ShellNatives), shell_component_init);
    component_register("system_port", nullptr, 0, sysport_component_init);
    component_register("sound", nullptr, 0, snd_component_init);
    snd_wav_register();
    PortHooks.escape_signal = [] { sysport_post_escape(); };   // Escape as an event of the system port
    PortHooks.callback_run = callback_run_entry;
    PortHooks.term_raw_again = [] { term_raw_mode(); };
    PortHooks.child_event = sysport_child_event;   // queued once the system port is there
}
