// The stand-in for the face text layout: text is drawn by nothing until the layout exists.
// Relies on nothing.
#include "gui/skeleton.h"

void layout_text(ViduWindow*, const Cell*, Region*, int, int) {}
