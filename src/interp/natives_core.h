// The core natives: words and binding, reduce and compose, each loops, print and mold, set and get.
#pragma once
#include "function.h"

Cell* native_as_string(Context* frame, Position* pos);
Cell* native_as_binary(Context* frame, Position* pos);
Cell* native_bind(Context* frame, Position* pos);
Cell* native_bound_q(Context* frame, Position* pos);
Cell* native_disarm(Context* frame, Position* pos);
Cell* native_foreach(Context* frame, Position* pos);
Cell* native_remove_each(Context* frame, Position* pos);
Cell* native_form(Context* frame, Position* pos);
Cell* native_get(Context* frame, Position* pos);
Cell* native_get_env(Context* frame, Position* pos);
Cell* native_halt(Context* frame, Position* pos);
Cell* native_in(Context* frame, Position* pos);
Cell* native_mold(Context* frame, Position* pos);
Cell* native_new_line(Context* frame, Position* pos);
Cell* native_new_line_q(Context* frame, Position* pos);
Cell* native_not(Context* frame, Position* pos);
Cell* native_prin(Context* frame, Position* pos);
Cell* native_print(Context* frame, Position* pos);
Cell* native_quit(Context* frame, Position* pos);
Cell* native_recycle(Context* frame, Position* pos);
Cell* native_reduce(Context* frame, Position* pos);
// What reduce answers for a value: a hash! or list! reduced comes out as one of its own, indexed.
Cell* native_reduce_series(const Cell* value);
Cell* native_compose(Context* frame, Position* pos);
Cell* native_construct(Context* frame, Position* pos);
Cell* native_repeat(Context* frame, Position* pos);
Cell* native_set(Context* frame, Position* pos);
Cell* native_to_hex(Context* frame, Position* pos);
Cell* native_trace(Context* frame, Position* pos);
Cell* native_type_q(Context* frame, Position* pos);
Cell* native_unset(Context* frame, Position* pos);
Cell* native_value_q(Context* frame, Position* pos);
Cell* native_stats(Context* frame, Position* pos);
