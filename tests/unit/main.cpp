// The unit tests' entry: the subsystems register their rows with the core as the program's
// own entry does, then every test runs.
#include <gtest/gtest.h>
#include "crypt/crypt.h"
#include "gui/subsystem.h"
#include "draw/subsystem.h"
#include "interp/component.h"
#include "ports/process.h"
#include "ports/subsystem.h"

int main(int argc, char** argv) {
    component_init_core();
    ports_subsystem_init();
    crypt_subsystem_init();
    gui_subsystem_init();
    draw_subsystem_init();
    FatalExitArmed = 1;   // a panic prints its message, as in the program
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
