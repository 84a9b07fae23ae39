// The ports and host services subsystem's rows: its components with their natives and hooks.
// Relies on the component table of the core; main calls ports_subsystem_init before boot.
#include "ports/subsystem.h"
#include "interp/component.h"
#include "ports/shell.h"
#include "ports/sound.h"
#include "ports/sysport.h"

void ports_subsystem_init() {
    component_register("getprefs", nullptr, 0, nullptr);
    component_register("protocols", nullptr, 0, nullptr);
    component_register("library", nullptr, 0, nullptr);
    component_register("shell", ShellNatives, 1, shell_component_init);
    component_register("system_port", nullptr, 0, sysport_component_init);
    component_register("sound", nullptr, 0, snd_component_init);
    snd_wav_register();
}
