// The sort engine: record sizes, comparator forms (fields, the compare dialect, functions),
// a stable merge sort of record positions over a private copy, and the write-back.
// Relies on compare.h for value order and function.h to call comparator functions.
#include "sort.h"
#include <algorithm>
#include <cstring>
#include <vector>
#include "cstr.h"
#include "function.h"
#include "types.h"

// sort_series turns the refinements into a SortContext, whose fields or function tell sort_compare
// how to order two records named by their positions. A sort without a comparator function or
// sub-blocks first tries sort_plain_fast, which builds its own keys; otherwise merge_sort arranges
// a vector of positions while the comparisons read the copy in data. Both ways end in write_back,
// which lays the records down in the order found. The context needs its size, width and fields
// before the fast path runs, and data and scratch before the first call of sort_compare.
static const uint32_t TO_END = UINT32_MAX;

// One key of the order. Both ends are inclusive and count from 0, so field 2 of the dialect
// becomes first 1 and last 1. In compare_fields a later entry matters only when all the earlier
// ones tie.
struct SortField {
    uint32_t first, last;   // units of a record, or elements of a sub-block; last TO_END: on to the end
    bool reverse;
    bool case_sensitive;
};

// State of one sort_series call. Either function or fields decides the order: fields stays empty
// when a function is set.
struct SortContext {
    uint32_t size;              // units per record
    uint32_t width;             // bytes per unit
    bool strings;               // byte units
    bool reverse;
    bool sub_blocks;            // fields name elements of block records
    const uint8_t* data;        // private copy of the records being sorted
    std::vector<SortField> fields;
    const Cell* function;       // comparator function, or null
    bool whole_records;         // the function gets copies of whole records
    // Made only when whole_records is set, then refilled for each comparison instead of being
    // allocated anew.
    Series* scratch[2];
};

static int order_bytes(uint8_t a, uint8_t b, bool case_sensitive) {
    return case_sensitive ? (int)a - (int)b : (int)fold_table[a] - (int)fold_table[b];
}

template <class T> static int order(T a, T b) { return a < b ? -1 : (b < a ? 1 : 0); }

// ua and ub count units from the start of data, not records. The width picks the reading: bytes,
// 32-bit units compared as unsigned numbers, or whole cells. Case plays no part for the 32-bit
// units.
static int compare_units(const SortContext& c, uint64_t ua, uint64_t ub, bool case_sensitive) {
    if (c.strings) return order_bytes(c.data[ua], c.data[ub], case_sensitive);
    if (c.width == 4) return order(((const uint32_t*)c.data)[ua], ((const uint32_t*)c.data)[ub]);
    return compare_values((const Cell*)c.data + ua, (const Cell*)c.data + ub, case_sensitive);
}

// Element e of the sub-block held by record r, or null past its end.
static const Cell* element(const SortContext& c, uint32_t r, uint64_t e) {
    const Cell* block = (const Cell*)c.data + r;
    // The block value may start part way into its series, so elements count from its own index. An
    // index beyond the tail is clamped, which makes the record read as an empty block.
    const Series* s = val_series(block);
    uint64_t i = val_index(block) > s->tail ? s->tail : val_index(block);
    return i + e < s->tail ? ser_cell(s, i + e) : nullptr;
}

// Walks the keys in order and returns at the first difference; 0 means that every key tied.
static int compare_fields(const SortContext& c, uint32_t a, uint32_t b) {
    for (const SortField& f : c.fields) {
        int dir = f.reverse ? -1 : 1;
        if (!c.sub_blocks) {
            // Flat records end at size - 1, so TO_END with a size of 3 gives last 2.
            uint64_t last = f.last == TO_END || f.last >= c.size ? c.size - 1 : f.last;
            for (uint64_t u = f.first; u <= last; u++) {
                // Record positions become unit offsets in 64 bits, so that the product cannot
                // overflow: unit 1 of record 4 at size 3 is unit 13.
                int r = compare_units(c, (uint64_t)a * c.size + u, (uint64_t)b * c.size + u, f.case_sensitive);
                if (r) return dir * r;
            }
            continue;
        }
        // The counter is 64 bits wide because last may be UINT32_MAX; a 32-bit counter would wrap
        // to 0 and the condition would stay true. With TO_END the loop leaves through the null
        // tests below.
        for (uint64_t e = f.first; e <= f.last; e++) {
            const Cell* x = element(c, a, e);
            const Cell* y = element(c, b, e);
            // Both blocks ran out together, so this key ties and the next one decides.
            if (!x && !y) break;
            if (!x) return -dir;   // a sub-block that runs out first orders first
            if (!y) return dir;
            int r = compare_values(x, y, f.case_sensitive);
            if (r) return dir * r;
        }
    }
    return 0;
}

// Setting the tail to 0 first makes the append overwrite the record of the previous comparison, so
// a scratch series holds exactly one record.
static void fill_scratch(const SortContext& c, Series* s, uint32_t r) {
    s->tail = 0;
    ser_append(s, c.data + (uint64_t)r * c.size * c.width, c.size);
}

// Wraps records a and b in the form the function expects and turns its answer into a sign. Without
// whole_records the function sees only the first unit of each record, as a char, an integer or the
// cell itself.
static int call_comparator(SortContext& c, uint32_t a, uint32_t b) {
    Cell va, vb;
    const Cell* args[2];
    if (c.whole_records) {
        fill_scratch(c, c.scratch[0], a);
        fill_scratch(c, c.scratch[1], b);
        int t = c.strings ? T_STRING : T_BLOCK;
        val_init_series(&va, t, c.scratch[0], 0);
        val_init_series(&vb, t, c.scratch[1], 0);
        args[0] = &va;
        args[1] = &vb;
    } else if (c.strings) {
        val_init_char(&va, c.data[(uint64_t)a * c.size]);
        val_init_char(&vb, c.data[(uint64_t)b * c.size]);
        args[0] = &va;
        args[1] = &vb;
    } else if (c.width == 4) {
        val_init_integer(&va, (int32_t)((const uint32_t*)c.data)[(uint64_t)a * c.size]);
        val_init_integer(&vb, (int32_t)((const uint32_t*)c.data)[(uint64_t)b * c.size]);
        args[0] = &va;
        args[1] = &vb;
    } else {
        args[0] = (const Cell*)c.data + (uint64_t)a * c.size;
        args[1] = (const Cell*)c.data + (uint64_t)b * c.size;
    }
    // The result is copied into a local at once, so the tests below do not depend on the storage
    // the call returned.
    Cell result = *func_call_array(c.function, args, 2);
    // True means that a goes first. An integer counts by its sign alone: -5 puts a first, 5 puts b
    // first and 0 is a tie. Other result types raise an error, which ends the sort before anything
    // is written back.
    if (result.type == T_LOGIC) return val_logic(&result) ? -1 : 1;
    if (result.type == T_INTEGER) return order(val_int(&result), 0);
    err_raise_invalid_arg(&result);
}

static int sort_compare(SortContext& c, uint32_t a, uint32_t b) {
    int r = c.function ? call_comparator(c, a, b) : compare_fields(c, a, b);
    // Negating the sign leaves 0 as it is, so tied records are not turned round by a reversed
    // sort.
    return c.reverse ? -r : r;
}

// Stable merge sort of record positions; safe for any comparator, consistent or not.
template <class Cmp> static void merge_sort(std::vector<uint32_t>& v, Cmp cmp) {
    size_t n = v.size();
    const size_t RUN = 12;
    // Insertion sort puts each run of up to 12 positions in order, which leaves fewer merge passes
    // and so less copying.
    for (size_t lo = 0; lo < n; lo += RUN) {
        size_t hi = std::min(lo + RUN, n);
        for (size_t j = lo + 1; j < hi; j++) {
            uint32_t x = v[j];
            size_t k = j;
            // The strict test stops at an equal record, so x stays behind it. The bound k > lo
            // ends the scan even if the comparator contradicts itself.
            while (k > lo && cmp(v[k - 1], x) > 0) {
                v[k] = v[k - 1];
                k--;
            }
            v[k] = x;
        }
    }
    std::vector<uint32_t> other(n);
    uint32_t* src = v.data();
    uint32_t* dst = other.data();
    // Each pass merges neighbouring runs from src into dst and doubles the run length. With n = 30
    // the runs are 12, 12 and 6; the first pass gives 24 and 6, the second gives 30.
    for (size_t width = RUN; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            // Clamping to n covers a last run that is short or has no partner; with no partner mid
            // equals hi and the run is just copied across.
            size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) dst[k++] = cmp(src[j], src[i]) < 0 ? src[j++] : src[i++];
            while (i < mid) dst[k++] = src[i++];
            while (j < hi) dst[k++] = src[j++];
        }
        std::swap(src, dst);
    }
    // After an odd number of passes the result lies in the other buffer and has to be brought back
    // into v.
    if (src != v.data()) std::memcpy(v.data(), src, n * sizeof(uint32_t));
}

// Counts the frame's words up to the first refinement. A function value without a frame gives 0,
// which sort_series refuses because it wants exactly 2.
static int series_count_args(const Cell* fn) {
    Context* frame = fn->p.fn.frame;
    if (!frame) return 0;
    int n = 0;
    for (uint32_t k = 0; k < frame->words->tail; k++) {
        if (ctx_key(frame, k)->type == T_REFINEMENT) break;
        n++;
    }
    return n;
}

static bool word_is(const Cell* c, const char* name) {
    return c->type == T_WORD && !cstr_compare_nocase(sym_name(val_word_sym(c)), name);
}

// Reads the compare dialect into fields.
static void parse_dialect(SortContext& c, const Cell* block, bool has_skip, bool case_sensitive) {
    const Series* s = val_series(block);
    uint32_t i = val_index(block) > s->tail ? s->tail : val_index(block);
    // Both modes stay in force for the fields that follow them, until another word changes them.
    bool reverse = false, cs = case_sensitive;
    int64_t previous = 0;   // last field number named, 1-based
    auto check = [&](const Cell* item, int64_t n) {
        if (n < 1) err_raise_invalid_arg(item);
        // The upper limit is known only for records of a fixed size. Without /skip the records are
        // blocks of varying length, and compare_fields deals with those that are too short.
        if (has_skip && n > c.size) err_raise_arg1(ERR_PAST_END, item);
    };
    // For example, [2 to 4 reverse 1] gives {1, 1}, then {2, 3} for "to 4", because field 2 is
    // already in the list, and at last {0, 0} with reverse set.
    for (; i < s->tail; i++) {
        const Cell* item = ser_cell(s, i);
        if (item->type == T_INTEGER) {
            check(item, val_int(item));
            c.fields.push_back({(uint32_t)val_int(item) - 1, (uint32_t)val_int(item) - 1, reverse, cs});
            previous = val_int(item);
        } else if (word_is(item, "all")) {
            // Starts at the last field named, or at the first one if none was named. That field is
            // then compared twice, which changes nothing when the mode is the same, as it tied the
            // first time.
            c.fields.push_back({(uint32_t)(previous > 0 ? previous - 1 : 0), TO_END, reverse, cs});
        } else if (word_is(item, "to")) {
            const Cell* end = ser_cell(s, i + 1);
            if (i + 1 >= s->tail || end->type != T_INTEGER) err_raise_invalid_arg(item);
            check(end, val_int(end));
            // A range that ends at or before the last field named adds nothing; "to 3" at the
            // start of the block gives {0, 2}.
            if (val_int(end) > previous)
                c.fields.push_back({(uint32_t)previous, (uint32_t)val_int(end) - 1, reverse, cs});
            previous = val_int(end);
            // Steps over the end number, which would otherwise be read as a field of its own.
            i++;
        } else if (word_is(item, "reverse")) {
            reverse = true;
        } else if (word_is(item, "forward")) {
            reverse = false;
        } else if (word_is(item, "case")) {
            cs = true;
        } else if (word_is(item, "no-case")) {
            cs = false;
        } else {
            err_raise_invalid_arg(item);
        }
    }
}

// Records that are sub-blocks: the series must be a block and every record a block!.
static void require_block_records(const Cell* series, uint32_t index, uint32_t count, const Cell* comparator,
                                  int64_t longer_than) {
    const Series* s = val_series(series);
    // Only a series of cells can hold blocks, so the width is tested before any unit is read as a
    // cell.
    if (s->width != sizeof(Cell)) err_raise_invalid_arg(comparator);
    for (uint32_t k = 0; k < count; k++) {
        const Cell* r = ser_cell(s, index + k);
        if (r->type != T_BLOCK) err_raise_invalid_arg(r);
        // A negative longer_than turns the length test off. Comparator 3 passes 2, so a block with
        // only two elements from its index on raises an error.
        if (longer_than >= 0) {
            const Series* b = val_series(r);
            uint64_t i = val_index(r) > b->tail ? b->tail : val_index(r);
            if ((int64_t)(b->tail - i) <= longer_than) err_raise_arg1(ERR_PAST_END, comparator);
        }
    }
}

// Writes the records of src in the order of positions into the series at index.
static void write_back(const Cell* series, uint32_t index, uint32_t count, const SortContext& c,
                       const uint8_t* src, const std::vector<uint32_t>& positions) {
    Series* s = val_series(series);
    // A comparator function can run between the first reading of the series and this point, so the
    // width and the range are tested again before writing.
    if (s->width != c.width || (uint64_t)index + count > s->tail) err_raise(ERR_PAST_END);   // changed meanwhile
    uint64_t record = (uint64_t)c.size * c.width;
    uint8_t* dst = ser_at(s, index);
    // src must be a separate copy: within the series itself, an early write could destroy a record
    // still to be read.
    for (size_t k = 0; k < positions.size(); k++) std::memcpy(dst + k * record, src + positions[k] * record, record);
}

// Plain sorts of whole integers or of one kind of text by their first unit: the order is
// total, so a fast sort with the position as the last key gives the stable result.
static bool sort_plain_fast(const Cell* series, uint32_t index, uint32_t count, SortContext& c, bool case_sensitive) {
    Series* s = val_series(series);
    // Returning false changes nothing and leaves the work to the general merge sort. Only cells
    // with a single key ending at the first unit qualify.
    if (c.width != sizeof(Cell) || c.fields.size() != 1 || c.fields[0].last != 0) return false;
    uint32_t records = count / c.size;
    const Cell* cells = ser_cell(s, index);
    int type = cells[0].type;
    if (type != T_INTEGER && !type_is_any_string(type)) return false;
    for (uint32_t r = 0; r < records; r++)
        if (cells[(uint64_t)r * c.size].type != type) return false;
    std::vector<uint32_t> positions(records);
    if (type == T_INTEGER) {
        std::vector<uint64_t> keys(records);
        for (uint32_t r = 0; r < records; r++) {
            // Flipping the top bit makes unsigned order match signed order: -1 becomes 0x7FFFFFFF
            // and 0 becomes 0x80000000.
            uint32_t k = (uint32_t)val_int(&cells[(uint64_t)r * c.size]) ^ 0x80000000u;   // signed order
            // Only the value half is inverted; the position in the low half still rises, so equal
            // integers keep their order when reversed.
            if (c.reverse) k = ~k;
            keys[r] = ((uint64_t)k << 32) | r;
        }
        std::sort(keys.begin(), keys.end());
        for (uint32_t r = 0; r < records; r++) positions[r] = (uint32_t)keys[r];
    } else {
        // the first eight (folded) bytes as a number decide most comparisons at once
        struct Text { uint64_t prefix; const uint8_t* p; uint64_t length; uint32_t position; };
        std::vector<Text> texts(records);
        for (uint32_t r = 0; r < records; r++) {
            const Cell* v = &cells[(uint64_t)r * c.size];
            const Series* t = val_series(v);
            uint64_t i = val_index(v) > t->tail ? t->tail : val_index(v);
            const uint8_t* p = ser_at(t, i);
            uint64_t length = t->tail - i, prefix = 0;
            // The first byte lands in the highest place, so comparing numbers equals comparing
            // bytes from the left. Short texts are padded with zeros, so equal prefixes do not
            // prove equal texts and the full comparison must follow.
            for (int k = 0; k < 8; k++)
                prefix = (prefix << 8) | (k < (int)length ? (case_sensitive ? p[k] : fold_table[p[k]]) : 0);
            texts[r] = {prefix, p, length, r};
        }
        bool reverse = c.reverse;
        std::sort(texts.begin(), texts.end(), [&](const Text& x, const Text& y) {
            if (x.prefix != y.prefix) return (x.prefix < y.prefix) != reverse;
            uint64_t n = std::min(x.length, y.length);
            int d = 0;
            if (case_sensitive) {
                d = n ? std::memcmp(x.p, y.p, n) : 0;
            } else {
                for (uint64_t k = 0; k < n && !d; k++) d = (int)fold_table[x.p[k]] - (int)fold_table[y.p[k]];
            }
            // When one text is the beginning of the other, the shorter one goes first.
            if (!d) d = order(x.length, y.length);
            if (reverse) d = -d;
            // std::sort does not keep the order of equal items by itself; the position, which is
            // not reversed, settles ties.
            return d ? d < 0 : x.position < y.position;
        });
        for (uint32_t r = 0; r < records; r++) positions[r] = texts[r].position;
    }
    std::vector<uint8_t> copy((const uint8_t*)cells, (const uint8_t*)(cells + count));
    write_back(series, index, count, c, copy.data(), positions);
    return true;
}

void sort_series(Context* frame, const Cell* series, uint32_t index, uint32_t count) {
    Series* s = val_series(series);
    SortContext c{};
    bool case_sensitive = ref_on(frame, ACTION_SORT_REF_CASE);
    bool has_skip = ref_on(frame, ACTION_SORT_REF_SKIP);
    int64_t size = has_skip ? val_int(arg(frame, ACTION_SORT_ARG_SIZE)) : 1;
    // The units must divide evenly into records: 10 units with size 3 raise an error instead of
    // leaving one unit over.
    if (size < 1 || count % size != 0) err_raise_invalid_arg(arg(frame, ACTION_SORT_ARG_SIZE));
    bool all = has_skip && ref_on(frame, ACTION_SORT_REF_ALL);
    c.size = (uint32_t)size;
    c.width = s->width;
    c.strings = s->width == 1;
    c.reverse = ref_on(frame, ACTION_SORT_REF_REVERSE);
    uint32_t records = count / c.size;
    const Cell* comparator = ref_on(frame, ACTION_SORT_REF_COMPARE) ? arg(frame, ACTION_SORT_ARG_COMPARATOR) : nullptr;
    if (!comparator) {
        c.fields.push_back({0, all ? TO_END : 0, false, case_sensitive});
    } else if (comparator->type == T_FUNCTION) {
        if (series_count_args(comparator) != 2) err_raise_invalid_arg(comparator);
        c.function = comparator;
        c.whole_records = has_skip && all;
    } else if (comparator->type == T_INTEGER) {
        int64_t k = val_int(comparator);
        if (k < 1) err_raise_invalid_arg(comparator);
        if (has_skip) {
            // The field number counts from 1, so with size 3 the numbers 1 to 3 are accepted.
            if (k - 1 >= size) err_raise_invalid_arg(comparator);
        } else {
            require_block_records(series, index, count, comparator, k - 1);
            c.sub_blocks = true;
        }
        c.fields.push_back({(uint32_t)(k - 1), all ? TO_END : (uint32_t)(k - 1), false, case_sensitive});
    } else if (comparator->type == T_BLOCK) {
        parse_dialect(c, comparator, has_skip, case_sensitive);
        if (!has_skip) {
            require_block_records(series, index, count, comparator, -1);
            c.sub_blocks = true;
        }
    } else {
        err_raise_invalid_arg(comparator);
    }

    if (!c.function && !c.sub_blocks && sort_plain_fast(series, index, count, c, case_sensitive)) return;

    // A private, protected copy: comparator functions may change the series meanwhile.
    Series* copy;
    // The copy keeps the unit width of the original, since the comparisons and write_back measure
    // both with c.width.
    if (c.strings) copy = ser_make_string((const char*)ser_at(s, index), count);
    else if (c.width == 4) copy = ser_make_units32((const uint32_t*)ser_at(s, index), count);
    else if (c.width == sizeof(Cell)) copy = ser_make_block(ser_cell(s, index), count);
    else type_raise_cannot_use(series->type, A_SORT);
    GcProtect keep;
    // Only C++ locals refer to the copy and the scratch series, so the collector has to be told of
    // them before a comparator function runs.
    gc_protect_series(copy);
    if (c.whole_records) {
        for (int k = 0; k < 2; k++) {
            c.scratch[k] = c.strings ? ser_make_string(nullptr, c.size) : ser_make_block(nullptr, c.size);
            gc_protect_series(c.scratch[k]);
        }
    }
    c.data = copy->data;
    std::vector<uint32_t> positions(records);
    // Positions start in the present order, which is what a tie falls back on.
    for (uint32_t r = 0; r < records; r++) positions[r] = r;
    merge_sort(positions, [&](uint32_t a, uint32_t b) { return sort_compare(c, a, b); });
    write_back(series, index, count, c, copy->data, positions);
}
