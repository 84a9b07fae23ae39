// The sort and random actions of series and lists: /part checks around the sort engine,
// hash! indexes rebuilt afterwards, shuffled copies and random picks.
// Relies on sort.cpp for the engine, number.cpp for the generator, list.cpp for list values.
#include "series_sort.h"
#include "error.h"
#include "hash.h"
#include "list.h"
#include "number.h"
#include "series_actions.h"
#include "sort.h"

// Sorts a series in place, and gives shuffled copies or single random picks. In both functions a
// list goes through a block of its values: sorting writes them back along the node chain, while
// shuffling turns the block into a new list. Other series are worked on from the value's index to
// the tail, so units before the index stay put. Sorting moves the elements a hash! index refers
// to, so that index is rebuilt before the value is returned.
Cell* series_sort(Context* frame) {
    Cell* a = arg(frame, ACTION_SORT_ARG_SERIES);
    if (a->type == T_LIST) {
        // The list's values are sorted as a block and written back in node order.
        GcHold hold;
        Series* block = list_to_block(a);
        uint64_t count = block->tail;
        if (ref_on(frame, ACTION_SORT_REF_PART)) {
            Cell* length = arg(frame, ACTION_SORT_ARG_LENGTH);
            if (val_int(length) < 0) err_raise_invalid_arg(length);
            if ((uint64_t)val_int(length) > count) err_raise(ERR_PAST_END);
            count = (uint64_t)val_int(length);
        }
        if (count < 2) return a;
        Cell b;
        val_init_series(&b, T_BLOCK, block, 0);
        sort_series(frame, &b, 0, (uint32_t)count);
        uint32_t k = 0;
        const ListNode* n = (const ListNode*)ser_data(a->p.ser.extra);
        // Follows the next links from the value's node until 0 ends the chain. Node i keeps its
        // value in cell i - 2, so node 2 owns cell 0. Stopping at count leaves nodes beyond /part
        // alone; values move, links do not.
        for (uint32_t i = (uint32_t)a->p.ser.index; i != 0 && k < count; i = (uint32_t)n[i].next)
            *ser_cell(val_series(a), i - 2) = *ser_cell(block, k++);
        return a;
    }
    Series* s = val_series(a);
    uint64_t N = series_index(a);
    uint64_t count = s->tail - N;
    if (ref_on(frame, ACTION_SORT_REF_PART)) {
        Cell* length = arg(frame, ACTION_SORT_ARG_LENGTH);
        // Has to precede the unsigned sum: with N at 5, a length of -2 would wrap round to 3 and
        // could pass the tail check.
        if (val_int(length) < 0) err_raise_invalid_arg(length);
        if (N + (uint64_t)val_int(length) > s->tail) err_raise(ERR_PAST_END);
        count = (uint64_t)val_int(length);
    }
    if (count < 2) return a;
    sort_series(frame, a, (uint32_t)N, (uint32_t)count);
    series_rehash(a);
    return a;
}

// n must not be 0. /only returns early on an empty series, and the shuffles draw only while at
// least two units are left.
static uint64_t random_below(uint64_t n, bool secure) { return num_random_next(secure) % n; }

Cell* series_random(Context* frame) {
    Cell* a = arg(frame, ACTION_RANDOM_ARG_VALUE);
    bool secure = ref_on(frame, ACTION_RANDOM_REF_SECURE);
    GcHold hold;
    if (a->type == T_LIST) {
        Series* block = list_to_block(a);
        uint64_t len = block->tail;
        if (ref_on(frame, ACTION_RANDOM_REF_ONLY)) {
            if (len == 0) return NoneCell;
            *ResultCell = *ser_cell(block, random_below(len, secure));
            return ResultCell;
        }
        // Slot k swaps with one from k to the end, so a placed value is not moved again: 4 values
        // draw from 4, 3, then 2. The test is k + 1 < len because len - 1 would wrap for an empty
        // list.
        for (uint64_t k = 0; k + 1 < len; k++) {
            uint64_t j = k + random_below(len - k, secure);
            Cell t = *ser_cell(block, k);
            *ser_cell(block, k) = *ser_cell(block, j);
            *ser_cell(block, j) = t;
        }
        val_init_series(ResultCell, T_BLOCK, block, 0);
        list_make(ResultCell, len, true);
        return ResultCell;
    }
    Series* s = val_series(a);
    uint64_t N = series_index(a);
    uint64_t len = s->tail - N;
    if (ref_on(frame, ACTION_RANDOM_REF_ONLY)) {
        if (len == 0) return NoneCell;
        uint64_t p = N + random_below(len, secure);
        if (s->width == sizeof(Cell)) {
            *ResultCell = *ser_cell(s, p);
            ResultCell->markers &= ~MARK_NEWLINE;
            return ResultCell;
        }
        if (a->type == T_BINARY) {
            val_init_integer(IntegerCell, *ser_at(s, p));
            return IntegerCell;
        }
        val_init_char(CharCell, *ser_at(s, p));
        return CharCell;
    }
    if (len == 0) return a;
    Series* copy = ser_copy_bytes(s, N, len);
    // The same swap serves bytes and cells, so it copies w bytes through a buffer big enough for a
    // cell.
    uint64_t w = copy->width;
    uint8_t tmp[sizeof(Cell)];
    for (uint64_t k = 0; k + 1 < len; k++) {
        uint64_t j = k + random_below(len - k, secure);
        std::memcpy(tmp, ser_at(copy, k), w);
        std::memcpy(ser_at(copy, k), ser_at(copy, j), w);
        std::memcpy(ser_at(copy, j), tmp, w);
    }
    if (s->width == sizeof(Cell)) {
        val_init_series(ResultCell, T_BLOCK, copy, 0);
        if (a->type == T_HASH) hash_make(ResultCell);
    } else {
        val_init_series(ResultCell, a->type, copy, 0);
    }
    return ResultCell;
}
