// The draw subsystem's entry: registers the draw component's native and hook with the core.
// Relies on the component table; main calls it before boot, after the other subsystems.
#pragma once

void draw_subsystem_init();
