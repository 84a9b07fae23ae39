// Text and bit natives: base encoding and decoding, %xx decoding, case conversion, tab
// conversion, reverse and shift.
// Relies on the molder's base encoders, the loader's binary literal converter and the case tables.
#include "natives_text.h"
#include <string>
#include <vector>
#include "collector.h"
#include "list.h"
#include "literal.h"
#include "mold.h"
#include "lex.h"
#include "series_actions.h"
#include "symbol.h"
#include "interp/boot_slots_core.h"

// Bytes of an any-string from its index (an index past the tail counts as the tail).
static inline uint8_t* text_at(const Cell* c) { return ser_at(val_series(c), series_index(c)); }
// Serves every series that native_reverse or a /part range measures, not just text. The unsigned
// subtraction relies on series_index stopping at the tail, so a value at its tail gives 0.
static inline uint64_t text_length(const Cell* c) { return val_series(c)->tail - series_index(c); }

// Number of units a /part range covers from the value's index, clipped to the end. A range is an
// integer or a position in the same series; counts below `least` raise out-of-range.
static uint64_t part_count(const Cell* value, const Cell* range, int64_t least) {
    int64_t n;
    if (range->type == T_INTEGER) {
        n = val_int(range);
    } else if (range->type == value->type && type_is_series(range->type) && val_series(range) == val_series(value)) {
        // A position before the value gives a negative count, which the check against `least`
        // turns into out-of-range.
        n = (int64_t)series_index(range) - (int64_t)series_index(value);
    } else {
        err_raise_invalid_arg(range);
    }
    // This test has to come before the casts to unsigned below, where a negative count would look
    // huge and be clipped to the whole rest.
    if (n < least) err_raise_arg1(ERR_OUT_OF_RANGE, range);
    // Asking for more than there is counts as asking for the rest: a range of 10 on three
    // remaining units gives 3.
    uint64_t rest = text_length(value);
    return (uint64_t)n < rest ? (uint64_t)n : rest;
}

// A base argument: 64 without /base, else the integer given (0 for any other number).
static int base_argument(Context* frame) {
    if (!ref_on(frame, ENBASE_REF_BASE)) return 64;
    Cell* b = arg(frame, ENBASE_ARG_BASE_VALUE);
    // Two kinds of bad base part ways here: a value that is not an integer raises, while an
    // integer such as 10 gives 0, for which both callers answer none.
    if (b->type != T_INTEGER) err_raise_invalid_arg(b);
    int32_t n = val_int(b);
    return n == 2 || n == 16 || n == 64 ? n : 0;
}

Cell* native_enbase(Context* frame, Position*) {
    // Works on a copy of the cell, so the index written below does not move the caller's argument.
    Cell value = *arg(frame, ENBASE_ARG_VALUE);
    int base = base_argument(frame);
    if (!base) return NoneCell;
    val_set_index(&value, series_index(&value));
    GcHold hold;   // the encoder's output is not reachable until it is the result
    Series* out = base == 16 ? mold_base16(&value, nullptr, false)
                : base == 2 ? mold_base2(&value, nullptr, false)
                : mold_base64(&value, nullptr, false);
    val_init_series(ResultCell, T_STRING, out, 0);
    return ResultCell;
}

Cell* native_debase(Context* frame, Position*) {
    Cell* value = arg(frame, DEBASE_ARG_VALUE);
    int base = base_argument(frame);
    if (!base) return NoneCell;
    // Decoded as the body of a binary literal of that base: the same rules, one converter.
    std::string literal = std::to_string(base) + "#{";
    literal.append((const char*)text_at(value), text_length(value));
    literal += '}';
    // The converter writes straight into ResultCell. Text it rejects is not an error to the
    // script: the answer is none.
    if (!lit_binary((const uint8_t*)literal.data(), literal.size(), ResultCell)) return NoneCell;
    return ResultCell;
}

// Builds a new string and leaves the argument alone. Decoded characters are not scanned again, so
// "%2541" gives "%41". The output is never longer than the input, which is why reserving n bytes
// is enough.
Cell* native_dehex(Context* frame, Position*) {
    Cell* value = arg(frame, DEHEX_ARG_VALUE);
    const uint8_t* p = text_at(value);
    uint64_t n = text_length(value);
    std::string out;
    out.reserve(n);
    for (uint64_t i = 0; i < n; i++) {
        // Both digits must lie inside the text: for "%41" n is 3 and i + 2 is 2, which passes,
        // while "%4" stays as written.
        if (p[i] == '%' && i + 2 < n) {
            int high = lex_hex_value(p[i + 1]), low = lex_hex_value(p[i + 2]);
            // A negative digit value means the character is not hex. "%00" is also kept as
            // written, so decoding never puts a zero byte into the result.
            if (high >= 0 && low >= 0 && (high | low) != 0) {
                out += (char)(high * 16 + low);
                // Skips the two digits; the loop's own step moves past the percent sign.
                i += 2;
                continue;
            }
        }
        out += (char)p[i];
    }
    val_init_string(ResultCell, out.data(), out.size());
    return ResultCell;
}

// ---- case conversion ----

static Cell* convert_case(Context* frame, const uint8_t* table) {
    Cell* value = arg(frame, LOWERCASE_ARG_STRING);
    // A char is answered as a new value in CharCell, while text is converted in place below, so
    // other values on the same series see the change.
    if (value->type == T_CHAR) {
        val_init_char(CharCell, table[val_int(value) & 0xFF]);
        return CharCell;
    }
    // A count of 0 is allowed here and converts nothing, unlike in native_reverse, which asks for
    // at least 1.
    uint64_t n = ref_on(frame, LOWERCASE_REF_PART) ? part_count(value, arg(frame, LOWERCASE_ARG_RANGE), 0) : text_length(value);
    uint8_t* p = text_at(value);
    for (uint64_t i = 0; i < n; i++) p[i] = table[p[i]];
    return value;
}

Cell* native_lowercase(Context* frame, Position*) { return convert_case(frame, lower_table.data()); }
Cell* native_uppercase(Context* frame, Position*) { return convert_case(frame, fold_table.data()); }

// ---- tabs ----

static int64_t tab_size(Context* frame, int64_t least) {
    // The smallest size allowed differs by caller: native_entab needs 1, native_detab accepts 0,
    // which removes tabs.
    if (!ref_on(frame, ENTAB_REF_SIZE)) return 4;
    Cell* size = arg(frame, ENTAB_ARG_NUMBER);
    if (val_int(size) < least) err_raise_invalid_arg(size);
    return val_int(size);
}

// Rewrites the series in place from the index on, turning only the blanks that lead each line into
// tabs. Blanks are counted, not copied, until a full group or another character decides what to
// write. With size 4, six blanks and "x" become a tab, two blanks and "x".
Cell* native_entab(Context* frame, Position*) {
    Cell* value = arg(frame, ENTAB_ARG_STRING);
    int64_t size = tab_size(frame, 1);   // a size of 0 would write tabs without reading
    Series* s = val_series(value);
    uint64_t read = series_index(value), write = read, end = s->tail;
    uint8_t* p = ser_data(s);
    int64_t blanks = 0;
    while (read < end) {   // write never passes read: a tab stands for at least one blank
        uint8_t c = p[read++];
        // A full group becomes one tab and the count starts again, so `blanks` stays below `size`
        // between rounds.
        if (c == ' ') {
            if (++blanks == size) { p[write++] = '\t'; blanks = 0; }
        } else if (c == '\t' || c == '\n') {
            p[write++] = c;
            blanks = 0;
        } else {
            // Ordinary text ends the indentation, so the blanks still held, fewer than a full
            // group, are written out first. The loop below then copies through the newline, which
            // leaves the outer loop at the start of the next line.
            for (; blanks > 0; blanks--) p[write++] = ' ';
            p[write++] = c;
            while (read < end && c != '\n') p[write++] = c = p[read++];   // rest of the line as it is
        }
    }
    ser_set_tail(s, (uint32_t)write);
    return value;
}

// Expands tabs to the next multiple of the size, counting columns from the index and again after
// each newline. The text can grow, so the result is a new series. With size 4, "ab", a tab and "c"
// give "ab", two blanks and "c".
Cell* native_detab(Context* frame, Position*) {
    Cell* value = arg(frame, DETAB_ARG_STRING);
    int64_t size = tab_size(frame, 0);
    Series* s = val_series(value);
    uint64_t start = series_index(value), end = s->tail;
    const uint8_t* p = ser_data(s);
    uint64_t length = start, column = 0;   // first pass: the length of the result
    for (uint64_t i = start; i < end; i++) {
        if (p[i] == '\t') {
            // The second pass repeats this calculation and must stay identical to it, because the
            // buffer is sized from these sums. At column 5 with size 4 the pad is 4 - 1 = 3.
            // Testing size first avoids a remainder by 0.
            uint64_t pad = size ? (uint64_t)size - column % (uint64_t)size : 0;
            length += pad;
            column += pad;
        } else {
            length++;
            column = p[i] == '\n' ? 0 : column + 1;
        }
    }
    // Checked while the length is still 64 bits wide, before the allocation and before the tail is
    // stored in 32 bits.
    if (length > MAX_DATA_BYTES) err_raise(ERR_NO_MEMORY);
    Series* out = ser_make(length + 1, 1, false);
    p = ser_data(val_series(value));   // re-read: the allocation may have collected
    uint8_t* q = ser_data(out);
    // The part before the index is copied unchanged, so the result can keep the same index as the
    // argument.
    std::memcpy(q, p, start);
    uint64_t w = start;
    column = 0;
    for (uint64_t i = start; i < end; i++) {
        if (p[i] == '\t') {
            uint64_t pad = size ? (uint64_t)size - column % (uint64_t)size : 0;
            std::memset(q + w, ' ', pad);
            w += pad;
            column += pad;
        } else {
            q[w++] = p[i];
            column = p[i] == '\n' ? 0 : column + 1;
        }
    }
    out->tail = (uint32_t)w;
    ser_terminate(out);
    val_init_series(ResultCell, value->type, out, start);
    return ResultCell;
}

// ---- reverse ----

static void reverse_units(Series* s, uint64_t from, uint64_t count) {
    // Swaps whole units from both ends of a half-open range toward the middle. A unit must fit in
    // one Cell, the size of tmp. Testing a + 1 < b ends the loop at once for a count of 0 or 1.
    uint32_t w = s->width;
    uint8_t tmp[sizeof(Cell)];
    for (uint64_t a = from, b = from + count; a + 1 < b; a++, b--) {
        std::memcpy(tmp, ser_at(s, a), w);
        std::memcpy(ser_at(s, a), ser_at(s, b - 1), w);
        std::memcpy(ser_at(s, b - 1), tmp, w);
    }
}

// A list keeps its nodes: the values are reversed along the links from the position.
static Cell* reverse_list(Cell* value, bool part, const Cell* range) {
    // Node numbers index the links table, and the value of node n sits in cell n - 2 of the values
    // series. Number 0 ends the chain and also stands for the tail position.
    const ListNode* links = (const ListNode*)ser_data(value->p.ser.extra);
    std::vector<uint32_t> nodes;
    for (uint32_t n = (uint32_t)value->p.ser.index; n != 0; n = (uint32_t)links[n].next) nodes.push_back(n);
    uint64_t count = nodes.size();
    if (part) {
        if (range->type == T_INTEGER) {
            if (val_int(range) < 1) err_raise_arg1(ERR_OUT_OF_RANGE, range);
            if ((uint64_t)val_int(range) < count) count = (uint64_t)val_int(range);
        } else if (range->type == T_LIST && val_series(range) == val_series(value)) {
            // The count is the number of links from the value to the range. A range at the tail
            // (index 0) is never found, so k ends at nodes.size() and the whole rest is reversed.
            // Any other range that is not found lies before the value and is refused.
            uint64_t k = 0;
            while (k < nodes.size() && nodes[k] != (uint32_t)range->p.ser.index) k++;
            if (k == nodes.size() && range->p.ser.index != 0) err_raise_invalid_arg(range);
            if (k < 1) err_raise_arg1(ERR_OUT_OF_RANGE, range);
            count = k;
        } else {
            err_raise_invalid_arg(range);
        }
    }
    Series* values = val_series(value);
    // Only the values trade places and the links stay, so a position held elsewhere still names
    // the same node but finds another value there.
    for (uint64_t a = 0, b = count; a + 1 < b; a++, b--) {
        Cell t = *ser_cell(values, nodes[a] - 2);
        *ser_cell(values, nodes[a] - 2) = *ser_cell(values, nodes[b - 1] - 2);
        *ser_cell(values, nodes[b - 1] - 2) = t;
    }
    return value;
}

Cell* native_reverse(Context* frame, Position*) {
    Cell* value = arg(frame, REVERSE_ARG_VALUE);
    bool part = ref_on(frame, REVERSE_REF_PART);
    Cell* range = arg(frame, REVERSE_ARG_RANGE);
    if (value->type == T_PAIR) {
        *ResultCell = *value;
        ResultCell->p.pair.x = value->p.pair.y;
        ResultCell->p.pair.y = value->p.pair.x;
        return ResultCell;
    }
    if (value->type == T_TUPLE) {
        *ResultCell = *value;
        uint64_t n = value->p.tuple.length;
        if (part) {
            if (range->type != T_INTEGER) err_raise_invalid_arg(range);
            if (val_int(range) < 1) err_raise_arg1(ERR_OUT_OF_RANGE, range);
            if ((uint64_t)val_int(range) < n) n = (uint64_t)val_int(range);
        }
        uint8_t* b = ResultCell->p.tuple.bytes;
        for (uint64_t i = 0; i < n / 2; i++) std::swap(b[i], b[n - 1 - i]);
        return ResultCell;
    }
    if (value->type == T_LIST) return reverse_list(value, part, range);
    uint64_t count = part ? part_count(value, range, 1) : text_length(value);
    reverse_units(val_series(value), series_index(value), count);
    series_rehash(value);
    return value;
}

// ---- shift ----

Cell* native_shift(Context* frame, Position*) {
    Cell* data = arg(frame, SHIFT_ARG_DATA);
    // Brings any count into 0 to 31, so the shifts below are always defined: 33 acts as 1, and -1
    // acts as 31.
    int bits = ((val_int(arg(frame, SHIFT_ARG_BITS)) % 32) + 32) % 32;
    bool left = ref_on(frame, SHIFT_REF_LEFT), logical = ref_on(frame, SHIFT_REF_LOGICAL);
    if (data->type == T_INTEGER) {
        int32_t v = val_int(data);
        // Shifting the unsigned form keeps the left shift free of signed overflow. In the sign
        // fill, -8 shifted by 1 goes ~u = 7, 7 >> 1 = 3, ~3 = -4.
        uint32_t u = (uint32_t)v;
        int32_t r = left ? (int32_t)(u << bits)
                  : logical ? (int32_t)(u >> bits)
                  : (int32_t)(v < 0 ? ~(~u >> bits) : u >> bits);   // sign fill, written out
        val_init_integer(IntegerCell, r);
        return IntegerCell;
    }
    uint64_t n = text_length(data);
    if (ref_on(frame, SHIFT_REF_PART)) {
        Cell* length = arg(frame, SHIFT_ARG_LENGTH);
        if (val_int(length) < 1) err_raise_arg1(ERR_OUT_OF_RANGE, length);
        if ((uint64_t)val_int(length) < n) n = (uint64_t)val_int(length);
    }
    // Each byte on its own; for binaries /logical is the sign-filling shift.
    uint8_t* p = text_at(data);
    for (uint64_t i = 0; i < n; i++) {
        // No bits pass from one byte to the next: #{81} shifted left by 1 gives #{02}. With
        // /logical, 80 hex shifted by 2 goes FF80 >> 2 = 3FE0, and its low byte is E0.
        uint32_t b = p[i];
        if (left) b = bits < 8 ? (b << bits) & 0xFF : 0;
        else if (bits >= 8) b = logical && (b & 0x80) ? 0xFF : 0;
        else if (logical && (b & 0x80)) b = ((0xFF00u | b) >> bits) & 0xFF;
        else b >>= bits;
        p[i] = (uint8_t)b;
    }
    return data;
}

// Functions serving several natives or actions read the slots of the first.
static_assert(DEBASE_ARG_BASE_VALUE == ENBASE_ARG_BASE_VALUE, "debase is read through the slots of enbase");
// base_argument reads both slots for either native. The value slot is not tied, because each
// native names its own.
static_assert(DEBASE_REF_BASE == ENBASE_REF_BASE, "debase is read through the slots of enbase");
// tab_size reads these two for native_entab and native_detab.
static_assert(DETAB_ARG_NUMBER == ENTAB_ARG_NUMBER, "detab is read through the slots of entab");
static_assert(DETAB_REF_SIZE == ENTAB_REF_SIZE, "detab is read through the slots of entab");
// convert_case reads all three lowercase slots for both natives.
static_assert(UPPERCASE_ARG_RANGE == LOWERCASE_ARG_RANGE, "uppercase is read through the slots of lowercase");
static_assert(UPPERCASE_ARG_STRING == LOWERCASE_ARG_STRING, "uppercase is read through the slots of lowercase");
static_assert(UPPERCASE_REF_PART == LOWERCASE_REF_PART, "uppercase is read through the slots of lowercase");
