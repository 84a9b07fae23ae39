// The machine's services for the core's host and port tables (interp/host.h).
#pragma once

void host_install();
