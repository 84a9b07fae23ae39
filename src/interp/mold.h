// The molder and former: every value written back as loadable text (mold) or readable text (form),
// the serialized construction forms of /all, the base encoders and console printing of values.
// Relies on series.h, symbol.h and context.h; writes to the console through the host.
#pragma once
#include "context.h"

// Byte 0 holds '#' for the serialized forms (/all), byte 4 holds '-' for flat output (/flat).
// A null options pointer is the same as all bytes zero.
struct MoldOptions {
    uint8_t bytes[8];
};
enum { MOLD_OPT_ALL = 0, MOLD_OPT_FLAT = 4 };

inline MoldOptions mold_options(bool all, bool flat) {
    MoldOptions o = {};
    if (all) o.bytes[MOLD_OPT_ALL] = '#';
    if (flat) o.bytes[MOLD_OPT_FLAT] = '-';
    return o;
}
inline bool mold_opt_all(const MoldOptions* o) { return o && o->bytes[MOLD_OPT_ALL] == '#'; }
inline bool mold_opt_flat(const MoldOptions* o) { return o && o->bytes[MOLD_OPT_FLAT] == '-'; }

// Each renderer appends to the string it is given, or to a new one when given none, and returns it.
Series* mold_value(const Cell* value, Series* out, const MoldOptions* options);
Series* mold_form_value(const Cell* value, Series* out, const MoldOptions* options);
Series* mold_block_only(const Cell* block, Series* out, const MoldOptions* options);

// Console output of a value: the text cut to limit (0: no limit) and followed by "..." when cut.
void mold_print(const Cell* value, uint64_t limit, bool mold);
void mold_print_line(const Cell* value, uint64_t limit, bool mold);
// The block's values molded without brackets at indentation level 0 (the error printer's near).

// Encoders of the bytes of any-string or binary value from its index; line breaks as the binary
// molder writes them, or none at all (enbase).
Series* mold_base16(const Cell* binary, Series* out, bool line_breaks);
Series* mold_base64(const Cell* binary, Series* out, bool line_breaks);
Series* mold_base2(const Cell* binary, Series* out, bool line_breaks);

// Texts of single scalars, NUL-terminated into buf; each returns the length written.
// mold_decimal_text with exact set writes as many digits as the double needs to read back.
enum { MOLD_NUMBER_BUFFER = 64 };
int mold_integer_text(char* buf, int64_t n);   // decimal digits, a minus sign when negative
int mold_decimal_text(char* buf, double value, bool exact);
int mold_money_text(char* buf, double amount, const char* denomination);
int mold_time_text(char* buf, int64_t seconds, int64_t nanoseconds);
int mold_date_text(char* buf, uint32_t packed, int32_t seconds, int32_t nanoseconds);

// Empties the mold stack and the indentation level when no mold is under way (mold, save, the
// console's printing call it before they start).
void mold_reset();
// Installs the debug formatter's hook for %R and %V. Called at boot stage 0.
void mold_init();
