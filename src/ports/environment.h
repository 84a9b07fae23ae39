// The process environment, for the CGI variables of boot stage 1.
// Relies on POSIX only.
#pragma once

// NAME=value entries, ended by null.
char** dev_environment();
