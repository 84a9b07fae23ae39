// The dispatch of events to the faces' feel functions.
#pragma once
#include "interp/cell.h"

// An event! done by `do` or taken from the queue, sent to the faces of its window.
void dispatch_event(const Cell* event);
