// The event and clipboard port schemes of Varo. Relies on the port layer, the event queue and
// the clipboard.
#pragma once
#include "interp/cell.h"

struct WaitItem;
Cell* sch_event(Context* frame, int action);
int sch_event_wait(WaitItem* item, const Cell* port);
Cell* sch_clipboard(Context* frame, int action);
void sch_varo_declare();    // the rows of both schemes
void sch_varo_register();   // both schemes and the event queue's wait source
