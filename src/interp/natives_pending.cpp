// Natives whose work comes with later parts of the system: each raises feature-na naming itself.
// One line each, so that building a native means deleting its line here.
#include "natives.h"

#define PENDING(fn, name) \
    Cell* fn(Context* frame, Position* pos) { err_feature_na(name); }

