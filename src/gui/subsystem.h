// The graphics subsystem's start-up: what it registers with the core before boot.
// Relies on nothing beyond the core's registration tables.
#pragma once

void gui_subsystem_init();
