// The control natives: conditionals, loops, catch and throw, protect.
#pragma once
#include "function.h"

// Entry points of the control natives. Each takes the call's frame, whose slots hold the
// arguments, and answers a cell; the bodies in natives_control.cpp leave pos unread. Break,
// return, exit and throw come back as error cells of throw-class codes and not as a jump, so
// whoever calls has to look at the answer's type before using it.
Cell* native_all(Context* frame, Position* pos);
Cell* native_any(Context* frame, Position* pos);
Cell* native_break(Context* frame, Position* pos);
Cell* native_case(Context* frame, Position* pos);
Cell* native_catch(Context* frame, Position* pos);
Cell* native_comment(Context* frame, Position* pos);
Cell* native_either(Context* frame, Position* pos);
Cell* native_else(Context* frame, Position* pos);
Cell* native_exit(Context* frame, Position* pos);
Cell* native_if(Context* frame, Position* pos);
Cell* native_loop(Context* frame, Position* pos);
Cell* native_return(Context* frame, Position* pos);
Cell* native_switch(Context* frame, Position* pos);
Cell* native_throw(Context* frame, Position* pos);
Cell* native_try(Context* frame, Position* pos);
Cell* native_unless(Context* frame, Position* pos);
Cell* native_unprotect(Context* frame, Position* pos);
Cell* native_until(Context* frame, Position* pos);
Cell* native_use(Context* frame, Position* pos);
Cell* native_while(Context* frame, Position* pos);
Cell* native_protect(Context* frame, Position* pos);
