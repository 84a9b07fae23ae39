// Registers every subsystem's rows (natives, handlers, components, schemes, codecs, hooks) with
// the core. Relies on each subsystem's init function; the core itself knows none of them.
#include "main/subsystems.h"
#include "crypt/crypt.h"
#include "draw/subsystem.h"
#include "gui/subsystem.h"
#include "interp/component.h"
#include "ports/scheme.h"
#include "ports/subsystem.h"

void main_register_subsystems() {
    component_init_core();
    ports_subsystem_init();
    crypt_subsystem_init();
    gui_subsystem_init();
    draw_subsystem_init();
}

void main_check_subsystem_rows() { port_check_scheme_rows(); }
