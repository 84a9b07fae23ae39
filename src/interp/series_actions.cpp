// The series handler: navigation, comparison, picking and poking, copies, removal, paths,
// conversions and the string operations for any-string and any-block values.
// Relies on series_modify.cpp for find/select/insert/change, hash.cpp for hash! upkeep,
// the molder for formed text and the loader for text scanned as source.
#include "compare.h"
#include "hooks.h"
#include "series_actions.h"
#include <cmath>
#include "cstr.h"
#include "error.h"
#include "find.h"
#include "hash.h"
#include "image.h"
#include "list.h"
#include "load.h"
#include "mold.h"
#include "series_sort.h"
#include "series_trim.h"

// ---- shared helpers ----

int64_t series_offset_arg(const Cell* c, int64_t true_is, int64_t false_is) {
    // Logic has no position of its own, so each caller supplies the two numbers: skip passes 0 and
    // 1, at and pick pass 1 and 2, which in both cases makes true stay put and false move one on.
    switch (c->type) {
    case T_INTEGER: return val_int(c);
    case T_DECIMAL: {
        // Cuts toward zero, so 2.9 gives 2 and -2.9 gives -2. NaN is refused before the
        // comparisons, since it fails both of them and has no defined conversion to an integer.
        double d = std::trunc(val_decimal(c));
        if (std::isnan(d)) err_raise_invalid_arg(c);
        // 4e18 is well below the int64 limit of about 9.2e18, so a caller can still add a series
        // index to the result without overflow.
        if (d > 4e18) return (int64_t)4e18;   // positions saturate: no series reaches them
        if (d < -4e18) return (int64_t)-4e18;
        return (int64_t)d;
    }
    case T_LOGIC: return val_logic(c) ? true_is : false_is;
    default: err_raise_invalid_arg(c);
    }
}

// The type test comes first because series_offset_arg would also accept logic. A negative count
// becomes 0, so a caller can loop on the result directly.
int64_t series_dup_count(const Cell* c) {
    if (c->type != T_INTEGER && c->type != T_DECIMAL) err_raise_invalid_arg(c);
    int64_t m = series_offset_arg(c, 1, 0);
    return m < 0 ? 0 : m;
}

// Turns a /part range into a count of units and, for a backward range, moves value to where the
// part begins. With value at index 5, a range of -3 returns 3 and leaves value at 2. Callers must
// therefore read the index after this call, and pass a copy if the original has to stay where it
// is.
int64_t series_part_length(Cell* value, const Cell* range) {
    int64_t len;
    if (range->type == T_INTEGER || range->type == T_DECIMAL) {
        if (!type_is_series(value->type) && value->type != T_PORT) err_raise_arg1(ERR_INVALID_PART, range);
        len = series_offset_arg(range, 0, 0);
    } else if (range->type == value->type && type_is_series(range->type) && val_series(range) == val_series(value)) {
        // A range given as a position must be in the very same series; the distance is negative
        // when it lies before value, and is then handled like a negative number.
        len = (int64_t)series_index(range) - (int64_t)series_index(value);
    } else {
        err_raise_arg1(ERR_INVALID_PART, range);
    }
    uint64_t index = series_index(value);
    uint64_t tail = val_series(value)->tail;
    if (len > 0) {
        // Compared as unsigned only after the sign is known. The subtraction cannot wrap as long
        // as series_index stays within the tail.
        if ((uint64_t)len > tail - index) len = (int64_t)(tail - index);
    } else if (len < 0) {
        // Limited by the units before value: at index 2 a range of -5 gives length 2 and index 0.
        len = -len;
        if ((uint64_t)len > index) len = (int64_t)index;
        val_set_index(value, index - (uint64_t)len);
    }
    return len;
}

// val_index may lie past the tail after the series was shortened elsewhere; the test gives 0 there
// instead of a wrapped, huge difference.
uint64_t val_series_len(const Cell* value) {
    uint64_t i = val_index(value), n = val_series(value)->tail;
    return i < n ? n - i : 0;
}

// Counts the frame's words up to the first refinement, so a refinement's own arguments are left
// out. A function without a frame counts as having none.
uint32_t series_count_args(const Cell* fn) {
    Context* frame = fn->p.fn.frame;
    if (!frame) return 0;
    uint32_t n = 0;
    while (n < frame->words->tail && ctx_key(frame, n)->type != T_REFINEMENT) n++;
    return n;
}

// Adds to what out already holds, which block_to_text relies on when it forms several values into
// one string.
void series_form_into(Series* out, const Cell* value) { mold_form_value(value, out, nullptr); }

// Needed after a hash! changes without going through the hash calls that keep its index in step. A
// value with no index attached is left alone.
void series_rehash(Cell* value) {
    if (value->type == T_HASH && value->p.ser.extra) hash_rebuild(value, 0);
}

// The result lives in the shared ResultCell, so it holds until another action writes there; a
// caller that needs it longer must copy the cell.
static Cell* result_at(const Cell* a, uint64_t index) {
    val_copy_at(ResultCell, a, index);
    return ResultCell;
}

static Cell* logic_result(bool b) { return b ? TrueCell : FalseCell; }

// A new series value of the given datatype holding count units from index.
static Cell* new_copy(Cell* out, int type, const Series* s, uint64_t index, uint64_t count) {
    // An empty copy is built separately and does not reach ser_copy_bytes, which joined_file_path
    // calls with a count of 0 to get the text it appends to.
    Series* copy;
    if (count == 0) copy = s->width == sizeof(Cell) ? ser_make_block(nullptr, 0) : ser_make(1, s->width, false);
    else copy = ser_copy_bytes(s, index, count);
    // Tail and terminator are written for both branches, so the copy is complete whichever one
    // made it. The new value starts at index 0, whatever index the units came from.
    copy->tail = (uint32_t)count;
    ser_terminate(copy);
    val_init_series(out, type, copy, 0);
    return out;
}

// The unit at p as a value: the cell of a block, a char of a string, an integer of a binary.
static Cell* unit_value(const Cell* a, uint64_t p) {
    // Does not check p: callers must have shown it to be below the tail. Which shared cell comes
    // back depends on the container: ResultCell, IntegerCell or CharCell.
    Series* s = val_series(a);
    if (s->width == sizeof(Cell)) {
        *ResultCell = *ser_cell(s, p);
        // The newline mark describes the cell's place in its block, so it must not travel with the
        // value taken out.
        ResultCell->markers &= ~MARK_NEWLINE;
        return ResultCell;
    }
    uint8_t b = *ser_at(s, p);
    if (a->type == T_BINARY) {
        val_init_integer(IntegerCell, b);
        return IntegerCell;
    }
    val_init_char(CharCell, b);
    return CharCell;
}

// Position named by an index argument: 1 the unit at N, -1 the one before, 0 none (-1 here).
static int64_t pick_position(uint64_t N, int64_t g) {
    // With N at 3, g of 1 gives 3, 2 gives 4, -1 gives 2 and -5 gives -2. Callers must test for a
    // negative result before comparing with the tail as unsigned, and -1 for g of 0 falls under
    // the same test.
    if (g == 0) return -1;
    return g > 0 ? (int64_t)N + g - 1 : (int64_t)N + g;
}

// The one place where the pick, path and poke code writes a unit. p must already be within the
// tail; the kinds of data a string or binary refuses are raised here, before anything is written.
static void poke_at(Cell* a, uint64_t p, const Cell* data) {
    Series* s = val_series(a);
    if (s->width == sizeof(Cell)) {
        // An indexed hash! is written through hash_poke, because storing the cell directly would
        // leave the index describing the old value.
        if (a->type == T_HASH && a->p.ser.extra) {
            hash_poke(a, p, data);
            return;
        }
        Cell* slot = ser_cell(s, p);
        *slot = *data;
        // The whole cell was copied, markers included, so a line break noted where the value came
        // from would otherwise appear here.
        slot->markers &= ~MARK_NEWLINE;
        return;
    }
    // A char fits any byte series; an integer fits a binary alone, and from 0 to 255, so 256
    // raises instead of being cut to 0.
    if (data->type == T_CHAR) {
        *ser_at(s, p) = (uint8_t)val_int(data);
    } else if (a->type == T_BINARY && data->type == T_INTEGER && val_int(data) >= 0 && val_int(data) <= 255) {
        *ser_at(s, p) = (uint8_t)val_int(data);   // as pick gives it back
    } else {
        err_raise_invalid_arg(data);
    }
}

// ---- comparisons ----

static Cell* series_compare_action(Context* frame, int action) {
    Cell* a = arg(frame, ACTIONS_ARG_SUBJECT);
    Cell* b = arg(frame, ACTION_MINIMUM_ARG_VALUE2);
    if (a->type != b->type) {
        // Values of different types are simply unequal, while ordering them is an error naming
        // both types. The two tests rely on the order of the action numbers: the equality actions
        // come up to A_STRICT_NOT_EQUAL, with the negated ones from A_NOT_EQUAL on.
        if (action <= A_STRICT_NOT_EQUAL) return logic_result(action >= A_NOT_EQUAL);
        Cell x, y;
        val_init_word(&x, type_word_symbol(a->type));
        val_init_word(&y, type_word_symbol(b->type));
        err_raise_arg2(ERR_EXPECT_SET, &x, &y);
    }
    // Identity uses the stored index, not the clamped one: two values past the tail at different
    // indexes are not the same, though they compare as equal.
    if (action == A_SAME) return logic_result(val_series(a) == val_series(b) && val_index(a) == val_index(b));
    // A series past its tail compares as at its tail, on either side.
    int c = compare_values(a, b, action == A_STRICT_EQUAL || action == A_STRICT_NOT_EQUAL);
    return compare_result(action, c, a, b);
}

// The result has the first operand's type and the length of the longer one.
static Cell* series_bitwise(Context* frame, int action) {
    Cell* a = arg(frame, ACTIONS_ARG_SUBJECT);
    Cell* b = arg(frame, ACTION_AND_ARG_VALUE2);
    if (!type_is_any_string(a->type)) type_raise_cannot_use(a->type, action);
    if (!type_is_any_string(b->type)) type_raise_cannot_use(b->type, action);
    uint64_t la = val_series_len(a), lb = val_series_len(b);
    const uint8_t* pa = ser_at(val_series(a), series_index(a));
    const uint8_t* pb = ser_at(val_series(b), series_index(b));
    uint64_t n = la > lb ? la : lb, m = la < lb ? la : lb;
    // Starting from a copy of the longer operand means the loop has to visit just the shared
    // length. With lengths 5 and 3, bytes 0 to 2 are combined and bytes 3 and 4 stay as the longer
    // had them, for and as well as for or and xor.
    Series* out = ser_make_string(la >= lb ? (const char*)pa : (const char*)pb, n);
    uint8_t* d = ser_data(out);
    for (uint64_t i = 0; i < m; i++)
        d[i] = action == A_AND ? (pa[i] & pb[i]) : action == A_OR ? (pa[i] | pb[i]) : (pa[i] ^ pb[i]);
    val_init_series(ResultCell, a->type, out, 0);
    return ResultCell;
}

// ---- paths ----

static Cell* block_search_value(Cell* a, const Cell* value) {
    // Looks for value from the current index on and returns the cell after it, inside the block
    // itself, so a caller can turn the pointer back into a position.
    uint64_t N = series_index(a);
    Series* s = val_series(a);
    uint64_t span = s->tail - N;
    uint64_t p = a->type == T_HASH ? hash_find(a, N, span, value, 1, false, 1, 1)
                                   : compare_find_value(a, (uint32_t)N, (uint32_t)span, value, 1, false, false, 1);
    // Two failures meet here: no match, reported as a position at or past the end of the span, and
    // a match in the last cell with nothing after it. In a block of 4, a match at 2 gives cell 3
    // and a match at 3 raises.
    if (p >= N + span || p + 1 >= s->tail) err_raise_arg1(ERR_INVALID_PATH, value);
    return ser_cell(s, p + 1);
}

// These selectors name a position. Others are searched for in a block, or read as a part's name in
// an email.
static bool is_position_selector(const Cell* c) {
    return c->type == T_INTEGER || c->type == T_DECIMAL || c->type == T_LOGIC;
}

// The path action of the series handler for an integer selector on a block, paren or hash!,
// without its frame: false for any other container or selector, or where the handler is not the
// series one.
static inline bool path_direct(const Cell* a, const Cell* selector) {
    // Decimal and logic selectors also name positions but are left to series_path, which converts
    // them.
    if (selector->type != T_INTEGER) return false;
    // The table is consulted on each call, so once another handler is installed for a type its
    // values stop taking this short way.
    if (a->type == T_HASH) return TypeHandlerTable[T_HASH] == type_hash;
    return (a->type == T_BLOCK || a->type == T_PAREN) && TypeHandlerTable[a->type] == type_series;
}

bool series_path_direct(const Cell* a, const Cell* selector) { return path_direct(a, selector); }

// Gives what series_path gives for the same read, but into the caller's cell, leaving ResultCell
// alone. A position outside the series is answered with none and true; false means the path was
// not handled and out is untouched.
bool series_path_pick(const Cell* a, const Cell* selector, Cell* out) {
    if (!path_direct(a, selector)) return false;
    Series* s = val_series(a);
    int64_t p = pick_position(series_index(a), val_int(selector));
    if (p < 0 || (uint64_t)p >= s->tail) {
        *out = *NoneCell;
        return true;
    }
    *out = *ser_cell(s, (uint64_t)p);
    out->markers &= ~MARK_NEWLINE;
    return true;
}

// False is returned before anything changes, so the caller can go on to the full action. Unlike
// reading, a position outside the series raises here.
bool series_path_poke(Cell* a, const Cell* selector, const Cell* value) {
    if (!path_direct(a, selector)) return false;
    Series* s = val_series(a);
    int64_t p = pick_position(series_index(a), val_int(selector));
    if (p < 0 || (uint64_t)p >= s->tail) err_raise_arg1(ERR_OUT_OF_RANGE, selector);
    poke_at(a, (uint64_t)p, value);
    return true;
}

// The email text before or after its "@": [begin, end) of the part.
static void email_part(const Cell* a, bool user, uint64_t* begin, uint64_t* end) {
    // For ab@cd from index 0 the user part is [0, 2) and the host part [3, 5). Without an "@" the
    // user part is the whole text and the host part is empty at the tail.
    Series* s = val_series(a);
    uint64_t N = series_index(a);
    uint64_t at = N;
    while (at < s->tail && *ser_at(s, at) != '@') at++;
    if (user) {
        *begin = N;
        *end = at;
    } else {
        *begin = at < s->tail ? at + 1 : s->tail;
        *end = s->tail;
    }
}

static Cell* joined_file_path(const Cell* a, const Cell* selector) {
    // out and text are known to local pointers alone, so a collection during the later allocations
    // could take them; the hold covers the whole function.
    GcHold hold;
    Series* s = val_series(a);
    // The copy starts from the head, not from the value's index, so the full name is joined even
    // when the value stands inside it.
    Series* out = ser_copy_bytes(s, 0, 0);
    if (s->tail == 0) out->tail = 0;
    // Together with skip below this leaves a single slash at the join: dir/ and /x give dir/x.
    // Testing for an empty text first keeps tail - 1 from wrapping.
    if (out->tail == 0 || *ser_at(out, out->tail - 1) != '/') ser_append_bytes(out, "/", 1);
    Series* text = ser_make(16, 1, false);
    series_form_into(text, selector);
    uint64_t skip = text->tail > 0 && *ser_data(text) == '/' ? 1 : 0;
    ser_append(out, ser_data(text) + skip, text->tail - skip);
    *ResultCell = *a;
    // Only the series is replaced; type and index remain those of the original value.
    ResultCell->p.ser.series = out;
    return ResultCell;
}

static Cell* series_path(Context* frame) {
    Cell* a = arg(frame, ACTIONS_ARG_SUBJECT);
    Cell* selector = arg(frame, ACTION_PATH_ARG_SELECTOR);
    Cell* setting = arg(frame, ACTION_PATH_ARG_SETTING);
    // An unset setting means the path is being read; any other value, none included, is something
    // to store.
    bool set = setting->type != T_UNSET;
    Series* s = val_series(a);
    uint64_t N = series_index(a);
    // A file or url reads every selector as a name to join (%dir/1 is a file, not a character);
    // setting through a position still pokes.
    if (!set && (a->type == T_FILE || a->type == T_URL)) return joined_file_path(a, selector);
    if (is_position_selector(selector)) {
        // True selects the first unit and false the second, as in pick. Reading outside the series
        // gives none below, while setting there raises.
        int64_t p = pick_position(N, series_offset_arg(selector, 1, 2));
        if (set) {
            if (p < 0 || (uint64_t)p >= s->tail) err_raise_arg1(ERR_OUT_OF_RANGE, selector);
            poke_at(a, (uint64_t)p, setting);
            return setting;
        }
        if (a->type == T_EMAIL && s->tail == 0) return a;
        if (p < 0 || (uint64_t)p >= s->tail) return NoneCell;
        return unit_value(a, (uint64_t)p);
    }
    if (s->width == sizeof(Cell)) {
        Cell* target = block_search_value(a, selector);
        if (!set) return target;
        // The pointer is turned back into a position so that poke_at can do the write, with its
        // hash upkeep and newline handling.
        uint64_t p = (uint64_t)(target - ser_cells(s));
        poke_at(a, p, setting);
        return setting;
    }
    if (a->type == T_FILE || a->type == T_URL) return joined_file_path(a, selector);
    if (a->type == T_EMAIL) {
        if (selector->type != T_WORD) err_raise_arg1(ERR_INVALID_PATH, selector);
        // The part's name is matched through the canonical symbol and without regard to case; any
        // word other than these two raises.
        const char* name = sym_name(sym_canon(val_word_sym(selector)));
        bool user = !cstr_compare_nocase(name, "user");
        if (!user && cstr_compare_nocase(name, "host")) err_raise_arg1(ERR_INVALID_PATH, selector);
        if (!set && s->tail == 0) return a;
        uint64_t begin, end;
        email_part(a, user, &begin, &end);
        if (!set) {
            new_copy(ResultCell, T_EMAIL, s, begin, end - begin);
            return ResultCell;
        }
        GcHold hold;
        // Setting the host of a text with no "@" must add one first. An empty host alone does not
        // show that, since ab@ has one too, hence the search. For ab, the append gives ab@ and
        // moves the insertion point from 2 to 3.
        if (!user && end == begin && (s->tail == 0 || !std::memchr(ser_at(s, N), '@', s->tail - N))) {
            ser_append_bytes(s, "@", 1);
            begin = end = s->tail;
        }
        // The old part goes first and the new text is put in at the same place. Setting none stops
        // after the removal, so the "@" stays.
        ser_remove(s, begin, (int64_t)(end - begin));
        if (setting->type != T_NONE) {
            Series* text = ser_make(16, 1, false);
            series_form_into(text, setting);
            ser_insert(s, begin, ser_data(text), text->tail);
        }
        ser_terminate(s);
        return a;
    }
    err_raise_arg1(ERR_INVALID_PATH, selector);
}

// ---- make and to ----

struct JoinRule { int type; int minimum; const char* first; const char* between; };
static const JoinRule join_rules[] = {
    {T_EMAIL, 2, "@", "."}, {T_FILE, 1, "/", "/"}, {T_URL, 2, "://", "/"}, {T_ISSUE, 1, "", ""}};

static Cell* join_block(int target, const Cell* spec) {
    const JoinRule* rule = nullptr;
    for (const JoinRule& r : join_rules)
        if (r.type == target) rule = &r;
    Series* s = val_series(spec);
    uint64_t N = series_index(spec);
    uint64_t count = s->tail - N;
    // An empty block has no first cell to name in the error, so the block itself is reported.
    const Cell* first = count ? ser_cell(s, N) : spec;
    if (!rule || count < (uint64_t)rule->minimum) err_raise_invalid_arg(first);
    GcHold hold;
    Series* out = ser_make(32, 1, false);
    for (uint64_t i = 0; i < count; i++) {
        const Cell* v = ser_cell(s, N + i);
        if (i >= 1) {
            // A file part that already ends in a slash gets no second one: dir/ and x join as
            // dir/x. Other targets take their separator regardless.
            bool slash_ends = out->tail && *ser_at(out, out->tail - 1) == '/';
            if (!(target == T_FILE && slash_ends)) ser_append_cstr(out, i == 1 ? rule->first : rule->between);
        }
        // Words give their spelling and strings their text from their own index on; anything else,
        // such as an integer, raises.
        if (v->type == T_WORD) {
            ser_append_cstr(out, sym_name(val_word_sym(v)));
        } else if (type_is_any_string(v->type)) {
            uint64_t vi = series_index(v);
            ser_append(out, ser_at(val_series(v), vi), val_series(v)->tail - vi);
        } else {
            err_raise_invalid_arg(v);
        }
    }
    val_init_series(ResultCell, target, out, 0);
    return ResultCell;
}

static Cell* block_to_text(int target, const Cell* spec) {
    Series* s = val_series(spec);
    uint64_t N = series_index(spec);
    GcHold hold;
    // Nothing is put between the formed values, so a block of 1 and 2 gives 12.
    if (target == T_STRING) {
        Series* out = ser_make(32, 1, false);
        for (uint64_t i = N; i < s->tail; i++) series_form_into(out, ser_cell(s, i));
        val_init_series(ResultCell, T_STRING, out, 0);
        return ResultCell;
    }
    if (target == T_BINARY) {
        // The extra unit keeps the request above zero for an empty block.
        Series* out = ser_make(s->tail - N + 1, 1, false);
        for (uint64_t i = N; i < s->tail; i++) {
            const Cell* v = ser_cell(s, i);
            if (v->type != T_INTEGER) err_raise_invalid_arg(v);
            // Keeps the low eight bits, so 300 is stored as 44.
            uint8_t b = (uint8_t)val_int(v);
            ser_append(out, &b, 1);
        }
        val_init_series(ResultCell, T_BINARY, out, 0);
        return ResultCell;
    }
    return join_block(target, spec);
}

// The cases are tried in order and the first that fits returns, so a later step can count on the
// earlier ones having passed. What is left at the end is a size for make, or a single value to
// convert for to.
static Cell* series_make(Context* frame, int action) {
    Cell* a = arg(frame, ACTIONS_ARG_SUBJECT);
    // A copy, so that clamping its index below does not move the caller's value.
    Cell spec = *arg(frame, ACTION_MAKE_ARG_SPEC);
    // The subject may be a datatype or a sample value whose type is taken.
    int target = a->type == T_DATATYPE ? (int)a->p.dtype.number : a->type;
    if (target == T_LIST || target == T_HASH) target = T_BLOCK;   // their handlers finish the value
    int st = spec.type;
    if (type_is_series(st) && st != T_LIST && st != T_IMAGE) val_set_index(&spec, series_index(&spec));
    // 1. same datatype, or between the block types
    if (st == target || (type_is_block_like(target) && st >= T_BLOCK && st <= T_HASH)) {
        // A list is left for step 6 and an image for step 2, as neither can be copied as a plain
        // run of units here.
        if (type_is_series(st) && st != T_LIST && st != T_IMAGE) {
            Series* s = val_series(&spec);
            // An empty series has no head to check: an empty path, as from empty text or a tail.
            if (target == T_PATH && s->tail) {
                Cell* head = ser_cell(s, 0);
                if (!(head->type >= T_SYMBOL && head->type <= T_REFINEMENT)) err_raise_invalid_arg(head);
            }
            return new_copy(ResultCell, target, s, series_index(&spec), val_series_len(&spec));
        }
    }
    // 2. binary from the bytes of a bitset, tuple or image
    if (target == T_BINARY && (st == T_BITSET || st == T_TUPLE || st == T_IMAGE)) {
        if (st == T_TUPLE) {
            val_init_series(ResultCell, T_BINARY, ser_make_string((const char*)spec.p.tuple.bytes, spec.p.tuple.length), 0);
            return ResultCell;
        }
        if (st == T_IMAGE) {
            val_init_series(ResultCell, T_BINARY, img_to_binary(&spec), 0);
            return ResultCell;
        }
        // The index is limited to the tail here too, so that the count below cannot wrap.
        Series* s = val_series(&spec);
        uint64_t i = val_index(&spec) < s->tail ? val_index(&spec) : s->tail;
        return new_copy(ResultCell, T_BINARY, s, i, s->tail - i);
    }
    // 3. a word's spelling
    if (st == T_WORD && type_is_any_string(target)) {
        const char* name = sym_name(val_word_sym(&spec));
        val_init_series(ResultCell, target, ser_make_string(name, std::strlen(name)), 0);
        return ResultCell;
    }
    // 4. from text
    if (type_is_any_string(st)) {
        Series* s = val_series(&spec);
        uint64_t i = series_index(&spec);
        if (type_is_block_like(target)) {
            // Text turned into a block is scanned as source from its index on; the block types
            // differ in the type byte alone, which is then set to the target's.
            Cell* block = load_source((const char*)ser_at(s, i), s->tail - i);
            *ResultCell = *block;
            ResultCell->type = (uint8_t)target;
            return ResultCell;
        }
        if (type_is_any_string(target)) return new_copy(ResultCell, target, s, i, s->tail - i);
    }
    // 5. a char
    if (st == T_CHAR && target == T_STRING) {
        // Other text targets go on to the end: to forms the char as text, make refuses it as a
        // size.
        char c = (char)val_int(&spec);
        val_init_series(ResultCell, T_STRING, ser_make_string(&c, 1), 0);
        return ResultCell;
    }
    // 6. a list's values
    if (type_is_block_like(target) && st == T_LIST) {
        val_init_series(ResultCell, target, list_to_block(&spec), 0);
        return ResultCell;
    }
    // 7. text from a block
    if (type_is_any_string(target) && st >= T_BLOCK && st <= T_HASH) return block_to_text(target, &spec);
    // 8.
    if (action == A_MAKE) {
        // For make the spec is now room to reserve, not content: 10 gives an empty series with
        // space for ten. None and negative numbers ask for 1, and more than 2^29 (536870912) units
        // raises before any allocation.
        int64_t room;
        if (st == T_INTEGER || st == T_DECIMAL) room = series_offset_arg(&spec, 0, 0);
        else if (st == T_NONE) room = 1;
        else err_raise_invalid_arg(&spec);
        if (room < 0) room = 1;
        if ((uint64_t)room > (1ull << 29)) err_raise(ERR_NO_MEMORY);
        Series* s = type_is_block_like(target) ? ser_make_block(nullptr, (uint64_t)room)
                                               : ser_make((uint64_t)room + 1, 1, false);
        // The reserved room must not count as content, so the tail is put at 0 and the terminator
        // written there.
        s->tail = 0;
        ser_terminate(s);
        val_init_series(ResultCell, target, s, 0);
        return ResultCell;
    }
    // Only to arrives here. A block type wraps the value as its single cell, so 5 becomes [5]; a
    // text type takes its formed text.
    GcHold hold;
    if (type_is_block_like(target)) {
        spec.markers = 0;
        val_init_series(ResultCell, target, ser_make_block(&spec, 1), 0);
        return ResultCell;
    }
    Series* out = ser_make(16, 1, false);
    series_form_into(out, &spec);
    val_init_series(ResultCell, target, out, 0);
    return ResultCell;
}

// ---- the handler ----


Cell* type_series(Context* frame, int action) {
    Cell* a = arg(frame, ACTIONS_ARG_SUBJECT);
    // Handled before the series check because the subject may be a datatype, which has no series
    // to read.
    if (action == A_MAKE || action == A_TO) return series_make(frame, action);
    if (!type_is_series(a->type)) type_raise_cannot_use(a->type, action);
    Series* s = val_series(a);
    uint64_t n = s->tail;
    // N is the clamped index, which the unsigned differences n - N below depend on; the stored
    // index is read with val_index where it matters.
    uint64_t N = series_index(a);
    switch (action) {
    case A_AND: case A_OR: case A_XOR: return series_bitwise(frame, action);
    case A_SAME: case A_EQUAL: case A_STRICT_EQUAL: case A_NOT_EQUAL: case A_STRICT_NOT_EQUAL:
    case A_GREATER: case A_LESSER: case A_GREATER_OR_EQUAL: case A_LESSER_OR_EQUAL:
    case A_MINIMUM: case A_MAXIMUM:
        return series_compare_action(frame, action);
    case A_COMPLEMENT: {
        if (!type_is_any_string(a->type)) break;
        // Works on a copy, leaving the subject's bytes as they were.
        new_copy(ResultCell, a->type, s, N, n - N);
        uint8_t* d = ser_data(val_series(ResultCell));
        for (uint64_t i = 0; i < n - N; i++) d[i] = (uint8_t)~d[i];
        return ResultCell;
    }
    case A_RANDOM: return series_random(frame);
    case A_HEAD: return result_at(a, 0);
    case A_TAIL: return result_at(a, n);
    case A_HEAD_Q: return logic_result(N == 0);
    case A_TAIL_Q: return logic_result(N >= n);
    // At either end the value comes back with its stored index unchanged. With a tail of 5 and a
    // stored index of 8, next stays at 8, while back steps from the clamped 5 to 4.
    case A_NEXT: return N >= n ? result_at(a, val_index(a)) : result_at(a, N + 1);
    case A_BACK: return N < 1 ? result_at(a, val_index(a)) : result_at(a, N - 1);
    case A_SKIP: case A_AT: {
        Cell* off = arg(frame, ACTION_SKIP_ARG_OFFSET);
        int64_t g = action == A_SKIP ? series_offset_arg(off, 0, 1) : series_offset_arg(off, 1, 2);
        // With N at 3, skip 2 gives 5 and at 2 gives 4, since at counts from one; at 0 and at 1
        // both give 3. The result is then limited to head and tail, so moving too far does not
        // raise.
        int64_t p = action == A_SKIP ? (int64_t)N + g : (g > 0 ? (int64_t)N + g - 1 : (int64_t)N + g);
        if (p < 0) p = 0;
        if ((uint64_t)p > n) p = (int64_t)n;
        return result_at(a, (uint64_t)p);
    }
    case A_INDEX: val_init_integer(IntegerCell, (int32_t)(N + 1)); return IntegerCell;
    case A_LENGTH: val_init_integer(IntegerCell, (int32_t)(n - N)); return IntegerCell;
    case A_PICK: {
        int64_t p = pick_position(N, series_offset_arg(arg(frame, ACTION_PICK_ARG_INDEX), 1, 2));
        if (p < 0 || (uint64_t)p >= n) return NoneCell;
        return unit_value(a, (uint64_t)p);
    }
    case A_FIRST: case A_SECOND: case A_THIRD: case A_FOURTH: case A_FIFTH:
    case A_SIXTH: case A_SEVENTH: case A_EIGHTH: case A_NINTH: case A_TENTH: {
        // Relies on the ten actions being numbered in sequence: third from index 2 reads position
        // 4. Unlike pick, these raise past the end.
        uint64_t p = N + (uint64_t)(action - A_FIRST);
        if (p >= n) err_raise(ERR_PAST_END);
        return unit_value(a, p);
    }
    case A_LAST:
        // Tests the index, not just for an empty series: a value standing at the tail has no last
        // unit even if others lie before it.
        if (N >= n) err_raise(ERR_PAST_END);
        return unit_value(a, n - 1);
    case A_PATH: return series_path(frame);
    case A_FIND: case A_SELECT: case A_INSERT: case A_CHANGE: return series_modify(frame, action);
    case A_COPY: {
        // series_part_length may move the value it is given, so it gets a copy, and the start is
        // read after it has run.
        Cell value = *a;
        uint64_t count = ref_on(frame, ACTION_COPY_REF_PART) ? (uint64_t)series_part_length(&value, arg(frame, ACTION_COPY_ARG_RANGE)) : n - N;
        uint64_t from = series_index(&value);
        int type = a->type == T_HASH ? (int)T_BLOCK : a->type;   // the hash handler indexes the copy
        // Deep matters for cells alone; a string with the refinement takes the plain copy below.
        if (ref_on(frame, ACTION_COPY_REF_DEEP) && s->width == sizeof(Cell)) {
            Series* copy = count ? ser_copy_block(s, from, count, true) : ser_make_block(nullptr, 0);
            val_init_series(ResultCell, type, copy, 0);
            return ResultCell;
        }
        return new_copy(ResultCell, type, s, from, count);
    }
    case A_REMOVE: {
        Cell value = *a;
        // Without a part one unit is removed. As in copy, a backward range moves the local value,
        // which then becomes the result, standing where the removed units began.
        int64_t e = ref_on(frame, ACTION_REMOVE_REF_PART) ? series_part_length(&value, arg(frame, ACTION_REMOVE_ARG_RANGE)) : 1;
        uint64_t at = series_index(&value);
        if (e != 0 && at < n) {
            if ((uint64_t)e > n - at) e = (int64_t)(n - at);
            // Must run before ser_remove, while the cells to be dropped are still in place.
            if (value.type == T_HASH) hash_before_remove(&value, at, (uint64_t)e);
            ser_remove(s, at, e);
        }
        *ResultCell = value;
        ResultCell->markers = 0;
        return ResultCell;
    }
    case A_POKE: {
        Cell* index = arg(frame, ACTION_POKE_ARG_INDEX);
        int64_t p = pick_position(N, series_offset_arg(index, 1, 2));
        // Raises where pick would give none, since there is no unit to write to.
        if (p < 0 || (uint64_t)p >= n) err_raise_arg1(ERR_OUT_OF_RANGE, index);
        poke_at(a, (uint64_t)p, arg(frame, ACTION_POKE_ARG_DATA));
        *ResultCell = *arg(frame, ACTION_POKE_ARG_DATA);
        return ResultCell;
    }
    case A_CLEAR:
        if (N < n) {
            // Cuts from the index on and keeps what lies before it. The tail is set first, so that
            // the rebuilt hash index covers just the cells that remain.
            ser_set_tail(s, (uint32_t)N);
            series_rehash(a);
        }
        return a;
    case A_TRIM:
        if (!type_is_any_string(a->type)) break;
        return series_trim(frame);
    case A_SORT: return series_sort(frame);
    default: break;
    }
    // Also reached by the breaks above, for complement and trim on a value that is not a string.
    type_raise_cannot_use(a->type, action);
}

void series_init_handlers() {
    // The loops rely on the type numbers in each range being consecutive. Hash and list are
    // assigned afterwards, so their own handlers stand even where a range includes them.
    for (int t = T_STRING; t <= T_TAG; t++) TypeHandlerTable[t] = type_series;
    for (int t = T_BLOCK; t <= T_LIT_PATH; t++) TypeHandlerTable[t] = type_series;
    TypeHandlerTable[T_HASH] = type_hash;
    TypeHandlerTable[T_LIST] = type_list;
    Hooks.compare_list = list_compare;
}
