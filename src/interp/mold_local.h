// Shared between the molder's files: output helpers and the renderers the tables point to.
// Relies on mold.h and the scanner's byte classes; nothing outside the molder includes it.
#pragma once
#include "mold.h"
#include "lex.h"

typedef void (*MoldRenderer)(const Cell* value, Series* out, const MoldOptions* options);

inline void mold_out_byte(Series* out, uint8_t b) { ser_append(out, &b, 1); }
inline void mold_out_text(Series* out, const char* text) { ser_append_cstr(out, text); }
inline void mold_out_bytes(Series* out, const void* bytes, uint64_t len) { ser_append(out, bytes, len); }
void mold_out_int(Series* out, int64_t n);
inline uint8_t mold_last_byte(const Series* out) { return out->tail ? out->data[out->tail - 1] : 0; }

// The caret escape letter of an escapable byte (0-31, caret, 127), 0 for any other byte.
char mold_escape_letter(uint8_t b);

// Scalars and texts (mold_text.cpp)
void mold_render_decimal(const Cell* v, Series* out, const MoldOptions* o);
void mold_render_money(const Cell* v, Series* out, const MoldOptions* o);
void mold_render_time(const Cell* v, Series* out, const MoldOptions* o);
void mold_render_date(const Cell* v, Series* out, const MoldOptions* o);
void mold_render_char(const Cell* v, Series* out, const MoldOptions* o);
void mold_form_char(const Cell* v, Series* out, const MoldOptions* o);
void mold_render_pair(const Cell* v, Series* out, const MoldOptions* o);
void mold_render_tuple(const Cell* v, Series* out, const MoldOptions* o);
void mold_render_string(const Cell* v, Series* out, const MoldOptions* o);
void mold_render_issue(const Cell* v, Series* out, const MoldOptions* o);
void mold_render_file(const Cell* v, Series* out, const MoldOptions* o);
void mold_render_file_quoted(const Cell* v, Series* out, const MoldOptions* o);   // inside paths
void mold_render_email(const Cell* v, Series* out, const MoldOptions* o);
void mold_render_url(const Cell* v, Series* out, const MoldOptions* o);
void mold_render_tag(const Cell* v, Series* out, const MoldOptions* o);
void mold_form_tag(const Cell* v, Series* out, const MoldOptions* o);
void mold_render_binary(const Cell* v, Series* out, const MoldOptions* o);
void mold_render_bitset(const Cell* v, Series* out, const MoldOptions* o);
void mold_form_text(const Cell* v, Series* out, const MoldOptions* o);   // any-string but tag and binary
// Bytes of a series from an index in the loadable string literal form (quoted or braced).
void mold_string_literal(Series* out, const Series* text, uint64_t from);
// Raises past-end for an index beyond the tail; answers the index.
uint32_t mold_check_index(const Cell* v);
