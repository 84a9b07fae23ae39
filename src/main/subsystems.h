// Every subsystem's registration with the core, in the order of their numbers: what the program's
// entry, the unit tests and the fuzz targets do before anything boots.
#pragma once

void main_register_subsystems();
// The rows the subsystems registered that only a booted core can check (the scheme rows
// against the system object and the port natives): what the image step runs after it boots.
void main_check_subsystem_rows();
