// The ports and host services subsystem's entry: what main calls before boot to register its
// rows (components, natives, schemes, hooks) with the core.
#pragma once

void ports_subsystem_init();
