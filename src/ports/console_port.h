// The console scheme's ports: standard input and output as ports.
#pragma once
#include "interp/cell.h"

void con_port_declare();
void con_port_init();
Cell* con_make_port(bool output);
Cell* con_make_stdio_port(int fd);
