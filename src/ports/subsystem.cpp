// The ports and host services subsystem's rows: its components with their natives and hooks.
// Relies on the component table of the core; main calls ports_subsystem_init before boot.
#include "ports/subsystem.h"
#include "interp/component.h"
#include "interp/eval.h"
#include "ports/console_input.h"
#include "interp/types.h"
#include "ports/host.h"
#include "ports/library.h"
#include "ports/port.h"
#include "ports/shell.h"
#include "ports/sysport.h"

void ports_subsystem_init() {
    host_install();
    port_install_hooks();
    type_register_handler({T_PORT, type_port, nullptr});
    lib_register_handlers();
    eval_add_poll(con_eval_poll);
    component_register("getprefs", nullptr, 0, nullptr);
    component_register("protocols", nullptr, 0, nullptr);
    component_register("library", nullptr, 0, nullptr);
    component_register("shell", ShellNatives, 1, shell_component_init);
    component_register("system_port", nullptr, 0, sysport_component_init);
}
