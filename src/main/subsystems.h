// Every subsystem's registration with the core, in the order of their numbers: what the program's
// entry, the unit tests and the fuzz targets do before anything boots.
#pragma once

void main_register_subsystems();
