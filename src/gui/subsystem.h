// The graphics subsystem's entry: what main calls before boot to register its rows (codecs,
// components, datatype handler, schemes, exit hook) with the core.
#pragma once

void gui_subsystem_init();
