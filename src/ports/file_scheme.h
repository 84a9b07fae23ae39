// The file and directory schemes: their handlers and registration over the file device.
#pragma once
#include "ports/scheme.h"

Cell* sch_file(Context* frame, int action);
Cell* sch_directory(Context* frame, int action);
void file_init_port(const Cell* port, const Cell* spec);
void file_scheme_declare();    // file and directory
void file_scheme_register();
int file_scheme_index();

