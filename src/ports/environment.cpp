// The process environment as the C library keeps it, for the CGI variables of boot stage 1.
// Relies on POSIX only.
#include "environment.h"
#include <unistd.h>

char** dev_environment() { return environ; }
