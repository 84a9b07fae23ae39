// The unit tests' entry: the subsystems register their rows with the core as the program's
// own entry does, then every test runs.
#include "main/subsystems.h"
#include <gtest/gtest.h>
#include "ports/process.h"

int main(int argc, char** argv) {
    main_register_subsystems();
    FatalExitArmed = 1;   // a panic prints its message, as in the program
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
