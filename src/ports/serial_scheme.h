// The serial scheme.
#pragma once
#include "ports/scheme.h"

Cell* sch_serial(Context* frame, int action);
int sch_serial_wait(WaitItem* item, const Cell* port);
// Raises an invalid-spec error for the first bad field, otherwise returns silently.
void sch_serial_check(const Cell* port);
void serial_scheme_declare();
void serial_scheme_register();

