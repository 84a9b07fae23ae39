// What the files of the port layer share among themselves and no scheme calls: the scheme's
// calls, the errors naming a port's target, line ends, the actions the handler hands on.
// Relies on port.h.
#pragma once
#include "ports/port.h"

// port_field.cpp: fields
void port_set_flag_bits(Context* st, uint32_t on, uint32_t off);

// port_action.cpp: the scheme's calls and the errors
Cell* port_scheme_call(const Cell* port, int action, const Cell* a1, const Cell* a2, const Cell* a3);
Cell* port_scheme_action_for(const Cell* port, int action);
int64_t port_scheme_count(const Cell* port, int action, const Cell* buffer);
Cell* port_target_value(const Cell* port);
[[noreturn]] void port_raise_write_error(const Cell* port);
[[noreturn]] void port_raise_read_error(const Cell* port);

// port_buffer.cpp: line ends and writing
uint64_t port_convert_terminator(uint8_t* b, uint64_t n, const uint8_t* term, uint64_t tn);
Series* port_with_text(Context* st);
Series* port_split_lines(Series* text);
uint64_t port_buffer_size(const Cell* port);

// port_read.cpp: reading
Cell* port_action_read(Context* frame, const Cell* port, Context* st);
Cell* port_action_open(Context* frame, Cell* port, Context* st);
void port_action_close(Cell* port, Context* st);
Cell* port_read_ahead(const Cell* port, Context* st, int64_t count, int action);

// port_modes.cpp: modes
Cell* port_action_get_modes(Context* frame, const Cell* port, Context* st);
Cell* port_action_set_modes(Context* frame, const Cell* port, Context* st);
