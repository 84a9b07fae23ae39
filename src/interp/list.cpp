// list!: the node table, navigation by links, and the list's own find, select, insert and
// change engine; conversions go through the series handler and come back as lists.
// Relies on series_actions.cpp for make/to, find.cpp for matching values.
#include "compare.h"
#include "list.h"
#include <vector>
#include "error.h"
#include "eval.h"
#include "find.h"
#include "series_actions.h"
#include "series_sort.h"

// One function serves insert and change, another find and select; the slots they share are
// asserted in action_slots.h.

static inline Series* values_of(const Cell* l) { return val_series(l); }
// The node table hangs on the list cell beside the values. Record 0 anchors the chain (next is the
// first node, prev the last), record 1 heads the free list (next is the first free node, prev
// their count), and real nodes start at 2.
static inline Series* nodes_series(const Cell* l) { return l->p.ser.extra; }
static inline ListNode* nodes_of(const Cell* l) { return (ListNode*)ser_data(nodes_series(l)); }
// A list's index is a node number, not an offset, so it keeps naming the same value when others
// are inserted before it. 0 is the tail.
static inline uint32_t position_of(const Cell* l) { return (uint32_t)l->p.ser.index; }
// Node k owns value cell k - 2, as records 0 and 1 have no value. The node must be 2 or more;
// callers rule out 0 first.
static inline Cell* value_at(const Cell* l, uint32_t node) { return ser_cell(values_of(l), node - 2); }
static inline uint32_t first_node(const Cell* l) { return (uint32_t)nodes_of(l)[0].next; }
static inline uint32_t last_node(const Cell* l) { return (uint32_t)nodes_of(l)[0].prev; }
static inline uint32_t next_node(const Cell* l, uint32_t n) { return (uint32_t)nodes_of(l)[n].next; }
static inline uint32_t prev_node(const Cell* l, uint32_t n) { return (uint32_t)nodes_of(l)[n].prev; }
// A prev of -1 marks a node on the free list; linked nodes have 0 or a node number there. The
// tail, 0, never counts as removed.
static inline bool removed(const Cell* l, uint32_t n) { return n != 0 && nodes_of(l)[n].prev == -1; }

// Answers the same list at another node: both tables stay shared and only the position differs.
static Cell* list_at(const Cell* l, uint32_t node) {
    *ResultCell = *l;
    ResultCell->markers = 0;
    ResultCell->p.ser.index = node;
    return ResultCell;
}

// Turns a cell that already holds a series of count values into a list by giving it a node table.
// When linked, the nodes form a chain in value order and the position is the first; otherwise all
// of them go on the free list and the list is empty.
void list_make(Cell* value, uint64_t count, bool linked) {
    GcHold hold;
    // Two head records, count nodes and one unit for the terminator.
    Series* nodes = ser_make(count + 3, sizeof(ListNode), false);
    nodes->tail = (uint32_t)(count + 2);
    ser_terminate(nodes);
    ListNode* n = (ListNode*)ser_data(nodes);
    Series* values = val_series(value);
    n[0] = ListNode{0, 0};
    n[1] = ListNode{0, 0};
    for (uint64_t i = 0; i < count; i++) {
        uint32_t k = (uint32_t)(i + 2);
        if (linked) {
            // For count 3 this links 2, 3 and 4 in a row, with 0 ending the chain on both sides.
            n[k] = ListNode{i + 1 < count ? (int32_t)k + 1 : 0, i > 0 ? (int32_t)k - 1 : 0};
        } else {
            // Each node is pushed on the front of the free list, so the highest number is handed
            // out first: count 3 leaves 4, 3, 2.
            n[k] = ListNode{n[1].next, -1};
            n[1].next = (int32_t)k;
            n[1].prev++;
            val_init_unset(ser_cell(values, i));
        }
    }
    // An empty list keeps 0 in both anchor links, so its first node equals its tail.
    if (linked && count) n[0] = ListNode{2, (int32_t)count + 1};
    value->type = T_LIST;
    value->p.ser.extra = nodes;
    value->p.ser.index = linked && count ? 2 : 0;
}

// A list over a new block of the given cells, linked in order.
static Cell* new_list(Cell* out, const Cell* cells, uint64_t count) {
    GcHold hold;
    // The cells are copied to a block before list_make overwrites the type and index, so the new
    // list shares no value cells with its source.
    val_init_series(out, T_BLOCK, ser_make_block(cells, count), 0);
    list_make(out, count, true);
    return out;
}

// Follows the links rather than the value cells, whose order stops matching the list once nodes
// are inserted or reused. Starts at the position; a removed or tail position gives an empty block.
Series* list_to_block(const Cell* l) {
    GcHold hold;
    Series* block = ser_make_block(nullptr, 8);
    for (uint32_t n = position_of(l); n != 0 && !removed(l, n); n = next_node(l, n)) {
        Cell* c = ser_append_cell(block);
        *c = *value_at(l, n);
    }
    return block;
}

// Nodes from the position to the end, in order.
static std::vector<uint32_t> nodes_from(const Cell* l, uint32_t n, int64_t limit) {
    // A negative limit means no limit, and a limit of 0 gives no nodes.
    std::vector<uint32_t> out;
    for (; n != 0 && (limit < 0 || (int64_t)out.size() < limit); n = next_node(l, n)) out.push_back(n);
    return out;
}

static bool run_matches(const Cell* l, const std::vector<uint32_t>& nodes, uint64_t at, const Cell* values,
                        uint64_t count, bool case_sensitive) {
    if (at + count > nodes.size()) return false;   // a run that reaches past the end does not match
    // The first pair has to pass find_screen before the full comparisons start, which drops most
    // work at positions that cannot match.
    if (!find_screen(&values[0], value_at(l, nodes[at]))) return false;
    for (uint64_t k = 0; k < count; k++)
        if (!find_values_match(&values[k], value_at(l, nodes[at + k]), case_sensitive)) return false;
    return true;
}

// Returns the first node of the matching run, or 0 for none. The candidate nodes are first put in
// a vector, so that runs, steps and backward scans become index arithmetic instead of link walks.
uint32_t list_find(const Cell* l, uint32_t node, int64_t part, const Cell* values, uint64_t count,
                   bool case_sensitive, bool last, bool reverse, uint64_t skip) {
    if (count == 0) return 0;
    if (skip < 1) skip = 1;
    std::vector<uint32_t> nodes;
    // A reverse search looks only at nodes before the given one, so the whole run must end before
    // it, and part plays no role. With 5 nodes before it, a run of 2 and a skip of 2, it tries
    // indexes 3 and then 1.
    if (reverse) {
        for (uint32_t n = first_node(l); n != 0 && n != node; n = next_node(l, n)) nodes.push_back(n);
        if (nodes.size() < count) return 0;
        uint64_t top = nodes.size() - count;
        for (uint64_t k = 0;; k += skip) {
            // Tested before the subtraction, since top - k is unsigned and would wrap round.
            if (k > top) break;
            uint64_t at = top - k;
            if (run_matches(l, nodes, at, values, count, case_sensitive)) return nodes[at];
        }
        return 0;
    }
    // The part limit cuts the candidates themselves, so a run must lie wholly within the range.
    nodes = nodes_from(l, node, part);
    if (nodes.size() < count) return 0;
    uint64_t top = nodes.size() - count;
    if (last) {
        // Steps are counted from the starting node, not from the end: 8 nodes, a run of 1 and a
        // skip of 3 give top 7, and the indexes tried are 6, 3 and 0.
        uint64_t at = (top / skip) * skip;
        for (;;) {
            if (run_matches(l, nodes, at, values, count, case_sensitive)) return nodes[at];
            // Stops before the unsigned index would go below 0.
            if (at < skip) break;
            at -= skip;
        }
        return 0;
    }
    for (uint64_t at = 0; at <= top; at += skip)
        if (run_matches(l, nodes, at, values, count, case_sensitive)) return nodes[at];
    return 0;
}

// Orders two lists from their positions onwards, value by value; the first difference decides. If
// one list ends first it is the lesser, so 1 2 against 1 2 3 gives -1.
int list_compare(const Cell* a, const Cell* b, bool case_sensitive) {
    uint32_t x = position_of(a), y = position_of(b);
    // The same values at the same position are equal without a walk, which also ends the
    // comparison of a list that contains itself at that position.
    if (values_of(a) == values_of(b) && x == y) return 0;
    eval_stack_check();   // lists inside lists recurse, also into themselves
    if (x == 0 || y == 0) return x == 0 && y == 0 ? 0 : x == 0 ? -1 : 1;
    for (; x != 0 && y != 0; x = next_node(a, x), y = next_node(b, y)) {
        const Cell* u = value_at(a, x);
        const Cell* v = value_at(b, y);
        // Values of different types order by type number, except that two numbers of different
        // types go on to compare_values.
        if (u->type != v->type && !(type_is_number(u->type) && type_is_number(v->type))) return u->type - v->type;
        int c = compare_values(u, v, case_sensitive);
        if (c) return c;
    }
    if (x == 0 && y == 0) return 0;
    return x == 0 ? -1 : 1;
}

// ---- node table changes ----

// A free node, taken from the free list or made by growing both tables.
static uint32_t take_node(Cell* l) {
    ListNode* n = nodes_of(l);
    // Freed nodes are reused first, the latest one first. Such a node keeps its prev of -1 until
    // link_before sets it.
    if (n[1].next != 0) {
        uint32_t k = (uint32_t)n[1].next;
        n[1].next = n[k].next;
        n[1].prev--;
        return k;
    }
    Series* values = values_of(l);
    Series* nodes = nodes_series(l);
    // Keeps the tables below 2^29 entries, so that node numbers fit the signed 32-bit links.
    if (values->tail + 3 >= ((uint64_t)1 << 29)) err_raise(ERR_NO_MEMORY);
    // Both tables have room for one more unit and its terminator: written in place.
    if ((uint64_t)(values->tail + 2) * sizeof(Cell) <= values->allocated &&
        (uint64_t)(nodes->tail + 2) * sizeof(ListNode) <= nodes->allocated) {
        // Both tails advance together; if only one did, node k would no longer match value cell k
        // - 2.
        Cell* c = ser_cell(values, values->tail++);
        val_init_unset(c);
        val_init_end(c + 1);
        ListNode* n = (ListNode*)ser_data(nodes) + nodes->tail++;
        n[0] = ListNode{0, 0};
        n[1] = ListNode{0, 0};
        return nodes->tail - 1;
    }
    // Without room in both tables each one appends through its own series call, again one unit
    // apiece.
    val_init_unset(ser_append_cell(values));
    ListNode fresh{0, 0};
    ser_append(nodes, &fresh, 1);
    return nodes->tail - 1;
}

// Links node k in before node at (0: at the end).
static void link_before(Cell* l, uint32_t k, uint32_t at) {
    ListNode* n = nodes_of(l);
    int32_t before = at ? n[at].prev : n[0].prev;
    n[k].next = (int32_t)at;
    n[k].prev = before;
    if (before) n[before].next = (int32_t)k;
    else n[0].next = (int32_t)k;
    if (at) n[at].prev = (int32_t)k;
    else n[0].prev = (int32_t)k;
}

// Unlinks node k onto the free list; returns the node that followed it.
static uint32_t unlink_node(Cell* l, uint32_t k) {
    ListNode* n = nodes_of(l);
    int32_t next = n[k].next, prev = n[k].prev;
    if (prev) n[prev].next = next;
    else n[0].next = next;
    if (next) n[next].prev = prev;
    else n[0].prev = prev;
    // The mark that removed() tests, so other list values still positioned here can be told apart.
    n[k].prev = -1;
    n[k].next = n[1].next;
    n[1].next = (int32_t)k;
    n[1].prev++;
    // The freed cell drops its value, so the list no longer refers to what it held.
    val_init_unset(value_at(l, k));
    return (uint32_t)next;
}

// Count of nodes from the position given by a /part range; a negative one moves the list's
// position back.
static int64_t list_part_length(Cell* l, const Cell* range) {
    uint32_t at = position_of(l);
    int64_t len;
    if (range->type == T_INTEGER || range->type == T_DECIMAL) {
        len = series_offset_arg(range, 0, 0);
    } else if (range->type == T_LIST && val_series(range) == val_series(l)) {
        // nodes from here up to the range's position, or back to it
        len = 0;
        // Counts forward to the other position first; if the tail comes before it, counts backward
        // into a negative length. In the chain 2, 3, 4 a range at 2 measured from 4 gives -2.
        uint32_t target = position_of(range);
        uint32_t n = at;
        for (; n != target && n != 0; n = next_node(l, n)) len++;
        if (n != target) {
            len = 0;
            for (n = at; n != target && n != first_node(l); n = n ? prev_node(l, n) : last_node(l)) len--;
            // A position found in neither direction gives an empty range.
            if (n != target) len = 0;
        }
    } else {
        err_raise_arg1(ERR_INVALID_PART, range);
    }
    if (len > 0) {
        // A length beyond the tail is cut to the nodes really there.
        int64_t rest = 0;
        for (uint32_t n = at; n != 0 && rest < len; n = next_node(l, n)) rest++;
        return rest;
    }
    // Walks back at most to the first node and returns the distance covered as a positive count.
    // From node 4 in 2, 3, 4, both -2 and -5 set the position to 2 and return 2. A length of 0
    // leaves the position alone.
    int64_t back = 0;
    uint32_t n = at;
    while (back < -len && n != first_node(l)) {
        n = n ? prev_node(l, n) : last_node(l);
        back++;
    }
    l->p.ser.index = n;
    return back;
}

// The value as cells: a list's values, a block's cells from its index, else the one cell.
static Series* value_cells(const Cell* value, bool only, const Cell** cells, uint64_t* count) {
    if (!only && value->type == T_LIST) {
        Series* b = list_to_block(value);
        *cells = ser_cells(b);
        *count = b->tail;
        return b;
    }
    if (!only && type_is_any_block(value->type)) {
        Series* b = ser_copy_block(val_series(value), series_index(value), 0, false);
        // An index at or past the tail has to yield no cells, whatever the copy call returned for
        // it.
        if (series_index(value) >= val_series(value)->tail) b->tail = 0;
        *cells = ser_cells(b);
        *count = b->tail;
        return b;
    }
    *cells = value;
    *count = 1;
    return nullptr;
}

// Serves insert and change in the first half, find and select in the second. It works on a local
// copy of the list cell, so range handling can move the position without touching the caller's
// argument.
static Cell* list_modify(Context* frame, int action) {
    GcHold hold;
    Cell l = *arg(frame, ACTIONS_ARG_SUBJECT);
    Cell* value = arg(frame, ACTION_INSERT_ARG_VALUE);
    bool only = ref_on(frame, ACTION_INSERT_REF_ONLY);
    uint32_t at = position_of(&l);
    const Cell* cells;
    uint64_t count;
    if (action == A_INSERT || action == A_CHANGE) {
        int64_t part = -1;
        bool ranged = false;
        Cell v = *value;
        if (ref_on(frame, ACTION_INSERT_REF_PART)) {
            Cell* range = arg(frame, ACTION_INSERT_ARG_RANGE);
            // For insert the range measures the value. For change it measures the list being
            // changed, unless it is a position in the very series given as the value.
            bool value_range = action == A_INSERT || (range->type == value->type && type_is_series(value->type) &&
                                                      val_series(range) == val_series(value));
            if (value_range && value->type == T_LIST) part = list_part_length(&v, range);
            else if (value_range) part = series_part_length(&v, range);
            else {
                part = list_part_length(&l, range);
                // A negative range has moved the position back, so the change starts there.
                at = position_of(&l);
                ranged = true;
            }
        }
        // Lists and blocks are copied out before any write, so a list inserted into itself adds
        // only the values it had at the start.
        value_cells(&v, only, &cells, &count);
        if (!ranged && part >= 0 && !only && (uint64_t)part < count) count = (uint64_t)part;
        uint64_t m = ref_on(frame, ACTION_INSERT_REF_DUP) ? (uint64_t)series_dup_count(arg(frame, ACTION_INSERT_ARG_COUNT)) : 1;
        // Dividing avoids overflow in count * m: with 3 cells, any m above 178956970 raises.
        if (count && m > ((uint64_t)1 << 29) / count) err_raise(ERR_NO_MEMORY);
        if (count == 0) m = 0;   // an empty value repeated any number of times writes nothing
        Cell copy[1];
        if (count == 1 && cells == value) { copy[0] = *value; cells = copy; }
        if (action == A_INSERT) {
            for (uint64_t k = 0; k < m; k++)
                for (uint64_t i = 0; i < count; i++) {
                    uint32_t node = take_node(&l);
                    *value_at(&l, node) = cells[i];
                    value_at(&l, node)->markers &= ~MARK_NEWLINE;
                    // Each node goes in just before the same node, so the values keep their order
                    // and the position returned is after the last one inserted.
                    link_before(&l, node, at);
                }
            return list_at(&l, at);
        }
        uint32_t n = at;
        uint64_t written = 0;
        for (uint64_t k = 0; k < m; k++)
            for (uint64_t i = 0; i < count; i++) {
                // Overwrites existing nodes until the range is used up or the list ends; further
                // values are linked in before n. A range of 1 changed to three values overwrites
                // one node and adds two.
                if (n != 0 && !(ranged && (int64_t)written >= part)) {
                    *value_at(&l, n) = cells[i];
                    value_at(&l, n)->markers &= ~MARK_NEWLINE;
                    n = next_node(&l, n);
                } else {
                    uint32_t node = take_node(&l);
                    *value_at(&l, node) = cells[i];
                    value_at(&l, node)->markers &= ~MARK_NEWLINE;
                    link_before(&l, node, n);
                }
                written++;
            }
        // Range nodes not overwritten are removed: a range of 3 changed to one value unlinks two,
        // and an empty value unlinks all of them.
        if (ranged)
            for (int64_t left = part - (int64_t)written; left > 0 && n != 0; left--) n = unlink_node(&l, n);
        return list_at(&l, n);
    }
    // find and select
    int64_t part = ref_on(frame, ACTION_FIND_REF_PART) ? list_part_length(&l, arg(frame, ACTION_FIND_ARG_RANGE)) : -1;
    at = position_of(&l);
    value_cells(value, only, &cells, &count);
    if (count == 0) return NoneCell;
    bool find = action == A_FIND;
    uint64_t skip = 1;
    if (ref_on(frame, ACTION_FIND_REF_SKIP)) {
        Cell* size = arg(frame, ACTION_FIND_ARG_SIZE);
        int64_t k = size->type == T_INTEGER ? val_int(size) : 1;
        skip = k < 1 ? 1 : (uint64_t)k;
    }
    bool last = find && ref_on(frame, ACTION_FIND_REF_LAST);
    bool reverse = find && ref_on(frame, ACTION_FIND_REF_REVERSE);
    uint32_t start = list_find(&l, at, part, cells, count, ref_on(frame, ACTION_FIND_REF_CASE), last, reverse, skip);
    if (!start) return NoneCell;
    // Steps over the whole matched run, to reach the node that follows it, or 0 if the run ends
    // the list.
    uint32_t after = start;
    for (uint64_t i = 0; i < count && after; i++) after = next_node(&l, after);
    if (!find) {
        if (!after) return NoneCell;
        // With a skip above 1 the list is read as records, and select answers the rest of the
        // record as a new list: a skip of 3 gives the two values after the match. A record cut
        // short gives none.
        if (skip > 1) {
            std::vector<uint32_t> rest = nodes_from(&l, after, (int64_t)skip - 1);
            if (rest.size() < skip - 1) return NoneCell;
            Series* b = ser_make_block(nullptr, skip - 1);
            for (uint32_t node : rest) *ser_append_cell(b) = *value_at(&l, node);
            val_init_series(ResultCell, T_BLOCK, b, 0);
            list_make(ResultCell, b->tail, true);
            return ResultCell;
        }
        *ResultCell = *value_at(&l, after);
        ResultCell->markers &= ~MARK_NEWLINE;
        return ResultCell;
    }
    if (ref_on(frame, ACTION_FIND_REF_MATCH)) {
        // The search may match further on, but /match accepts only a run that begins at the
        // position itself.
        if (start != at) return NoneCell;
        if (ref_on(frame, ACTION_FIND_REF_TAIL)) return after == 0 ? list_at(&l, start) : NoneCell;
        return list_at(&l, after);
    }
    return list_at(&l, ref_on(frame, ACTION_FIND_REF_TAIL) ? after : start);
}

// Node reached by an at/pick index from the position: positive n moves n - 1 forward,
// negative moves back; 0 past the end. *ok is false when the index names nothing.
static uint32_t indexed_node(const Cell* l, int64_t g, bool* ok) {
    uint32_t n = position_of(l);
    *ok = true;
    if (g > 0) {
        for (int64_t k = 1; k < g && n != 0; k++) n = next_node(l, n);
        if (n == 0) *ok = false;
        return n;
    }
    // Index 0 names no value; the unchanged position is returned for those who only want a place.
    if (g == 0) {
        *ok = false;
        return n;
    }
    for (int64_t k = 0; k < -g; k++) {
        if (n == first_node(l)) {
            *ok = false;
            break;
        }
        // From the tail the first step back lands on the last node.
        n = n ? prev_node(l, n) : last_node(l);
    }
    return n;
}

static Cell* logic_result(bool b) { return b ? TrueCell : FalseCell; }

static Cell* list_make_action(Context* frame, int action) {
    Cell* a = arg(frame, ACTIONS_ARG_SUBJECT);
    Cell* spec = arg(frame, ACTION_MAKE_ARG_SPEC);
    GcHold hold;
    if (action == A_TO) {
        // The series handler does the conversion, and the cells from its result's index on become
        // a new list.
        Cell* block = type_series(frame, A_TO);
        Cell b = *block;
        Series* s = val_series(&b);
        uint64_t i = series_index(&b);
        return new_list(ResultCell, ser_cell(s, i), s->tail - i);
    }
    (void)a;
    switch (spec->type) {
    case T_NONE: return new_list(ResultCell, nullptr, 0);
    // A number asks for room only: the list is empty, and take_node fills the reserved space in
    // place.
    case T_INTEGER: case T_DECIMAL: {
        int64_t room = series_offset_arg(spec, 0, 0);
        if (room < 0) room = 0;
        if ((uint64_t)room > ((uint64_t)1 << 29)) err_raise(ERR_NO_MEMORY);
        Series* values = ser_make_block(nullptr, (uint64_t)room);
        Series* nodes = ser_make((uint64_t)room + 3, sizeof(ListNode), false);
        // Only the two head records are in use. Room for 5 gives 8 units, so the fifth node, taken
        // at tail 6, still fits with its terminator.
        nodes->tail = 2;
        ser_terminate(nodes);
        ((ListNode*)ser_data(nodes))[0] = ListNode{0, 0};
        ((ListNode*)ser_data(nodes))[1] = ListNode{0, 0};
        val_init_series(ResultCell, T_LIST, values, 0);
        ResultCell->p.ser.extra = nodes;
        return ResultCell;
    }
    case T_LIST: {
        // Going through a block leaves freed nodes behind, and the copy starts at the given
        // position.
        Series* b = list_to_block(spec);
        return new_list(ResultCell, ser_cells(b), b->tail);
    }
    default:
        // Relies on the block types lying together between T_BLOCK and T_HASH in the type
        // numbering.
        if (spec->type >= T_BLOCK && spec->type <= T_HASH) {
            Series* s = val_series(spec);
            uint64_t i = series_index(spec);
            return new_list(ResultCell, ser_cell(s, i), s->tail - i);
        }
        err_raise_invalid_arg(spec);
    }
}

Cell* type_list(Context* frame, int action) {
    Cell* a = arg(frame, ACTIONS_ARG_SUBJECT);
    if (action == A_MAKE || action == A_TO) return list_make_action(frame, action);
    uint32_t at = position_of(a);
    // A removed node has no usable links, so actions that start from it raise. Head, tail and last
    // work from the anchor record instead.
    if (removed(a, at) && action != A_HEAD && action != A_TAIL && action != A_LAST) err_raise(ERR_PAST_END);
    switch (action) {
    case A_SAME: case A_EQUAL: case A_STRICT_EQUAL: case A_NOT_EQUAL: case A_STRICT_NOT_EQUAL:
    case A_GREATER: case A_LESSER: case A_GREATER_OR_EQUAL: case A_LESSER_OR_EQUAL:
    case A_MINIMUM: case A_MAXIMUM: {
        Cell* b = arg(frame, ACTION_MINIMUM_ARG_VALUE2);
        if (b->type != T_LIST) {
            // Relies on the action order: both not-equal actions come after the equal ones and
            // answer true here, the others false. Ordering against another type raises.
            if (action <= A_STRICT_NOT_EQUAL) return logic_result(action >= A_NOT_EQUAL);
            Cell x, y;
            val_init_word(&x, type_word_symbol(T_LIST));
            val_init_word(&y, type_word_symbol(b->type));
            err_raise_arg2(ERR_EXPECT_SET, &x, &y);
        }
        if (removed(b, position_of(b))) err_raise(ERR_PAST_END);
        if (action == A_SAME) return logic_result(val_series(a) == val_series(b) && at == position_of(b));
        int c = list_compare(a, b, action == A_STRICT_EQUAL || action == A_STRICT_NOT_EQUAL);
        return compare_result(action, c, a, b);
    }
    case A_RANDOM: return series_random(frame);
    case A_HEAD: return list_at(a, first_node(a));
    case A_TAIL: return list_at(a, 0);
    case A_HEAD_Q: return logic_result(at == first_node(a));
    case A_TAIL_Q: return logic_result(at == 0);
    case A_NEXT: return list_at(a, at ? next_node(a, at) : 0);
    case A_BACK:
        if (at == first_node(a)) return list_at(a, at);
        // Stepping back from the tail gives the last node, since 0 has no prev link of its own to
        // follow.
        return list_at(a, at ? prev_node(a, at) : last_node(a));
    case A_SKIP: {
        int64_t g = series_offset_arg(arg(frame, ACTION_SKIP_ARG_OFFSET), 1, 0);   // a count: true 1, false 0
        uint32_t n = at;
        // Both directions stop at the ends of the list instead of raising.
        for (; g > 0 && n != 0; g--) n = next_node(a, n);
        for (; g < 0 && n != first_node(a); g++) n = n ? prev_node(a, n) : last_node(a);
        return list_at(a, n);
    }
    case A_AT: case A_PICK: case A_POKE: {
        Cell* index = arg(frame, ACTION_AT_ARG_INDEX);
        bool ok;
        uint32_t n = indexed_node(a, series_offset_arg(index, 1, 2), &ok);
        // at ignores ok and takes the nearest place; pick answers none for a bad index, and poke
        // raises.
        if (action == A_AT) return list_at(a, n);
        if (action == A_PICK) {
            if (!ok || n == 0) return NoneCell;
            *ResultCell = *value_at(a, n);
            ResultCell->markers &= ~MARK_NEWLINE;
            return ResultCell;
        }
        if (!ok || n == 0) err_raise(ERR_PAST_END);
        *value_at(a, n) = *arg(frame, ACTION_POKE_ARG_DATA);
        value_at(a, n)->markers &= ~MARK_NEWLINE;
        return a;   // a list answers itself
    }
    case A_PATH: {
        Cell* selector = arg(frame, ACTION_PATH_ARG_SELECTOR);
        Cell* setting = arg(frame, ACTION_PATH_ARG_SETTING);
        uint32_t n;
        if (selector->type == T_INTEGER || selector->type == T_DECIMAL || selector->type == T_LOGIC) {
            bool ok;
            n = indexed_node(a, series_offset_arg(selector, 1, 2), &ok);
            // A negative index that runs past the head still returns the first node, so it is
            // turned into 0 here.
            if (!ok) n = 0;
            if (setting->type == T_UNSET && n == 0) return NoneCell;
            if (n == 0) err_raise(ERR_PAST_END);
        } else {
            // Any other selector is looked up as a value from the position on, ignoring case, and
            // the path names the value after it.
            uint32_t found = list_find(a, at, -1, selector, 1, false, false, false, 1);
            n = found ? next_node(a, found) : 0;
            if (n == 0) err_raise_arg1(ERR_INVALID_PATH, selector);
        }
        // Reading gives the cell inside the list, not a copy.
        if (setting->type == T_UNSET) return value_at(a, n);
        *value_at(a, n) = *setting;
        value_at(a, n)->markers &= ~MARK_NEWLINE;
        return setting;
    }
    case A_INDEX: {
        int32_t k = 1;
        // Positions count from 1, so the tail of a three-value list gives 4.
        for (uint32_t n = first_node(a); n != 0 && n != at; n = next_node(a, n)) k++;
        val_init_integer(IntegerCell, k);
        return IntegerCell;
    }
    case A_LENGTH: {
        int32_t k = 0;
        for (uint32_t n = at; n != 0; n = next_node(a, n)) k++;
        val_init_integer(IntegerCell, k);
        return IntegerCell;
    }
    case A_FIRST: case A_SECOND: case A_THIRD: case A_FOURTH: case A_FIFTH:
    case A_SIXTH: case A_SEVENTH: case A_EIGHTH: case A_NINTH: case A_TENTH: {
        uint32_t n = at;
        // The ten actions are numbered in a row, so the distance from A_FIRST is the number of
        // steps: third takes two.
        for (int k = A_FIRST; k < action && n != 0; k++) n = next_node(a, n);
        if (n == 0) err_raise(ERR_PAST_END);
        *ResultCell = *value_at(a, n);
        ResultCell->markers &= ~MARK_NEWLINE;
        return ResultCell;
    }
    case A_LAST: {
        if (at == 0 || last_node(a) == 0) err_raise(ERR_PAST_END);
        *ResultCell = *value_at(a, last_node(a));
        ResultCell->markers &= ~MARK_NEWLINE;
        return ResultCell;
    }
    case A_FIND: case A_SELECT: case A_INSERT: case A_CHANGE: return list_modify(frame, action);
    case A_COPY: {
        GcHold hold;
        Cell l = *a;
        int64_t count = ref_on(frame, ACTION_COPY_REF_PART) ? list_part_length(&l, arg(frame, ACTION_COPY_ARG_RANGE)) : -1;
        // Copying in link order gives the new list a compact table without free nodes.
        std::vector<uint32_t> nodes = nodes_from(&l, position_of(&l), count);
        Series* b = ser_make_block(nullptr, nodes.size());
        for (uint32_t n : nodes) *ser_append_cell(b) = *value_at(&l, n);
        if (ref_on(frame, ACTION_COPY_REF_DEEP)) b = ser_copy_block(b, 0, 0, true);
        val_init_series(ResultCell, T_BLOCK, b, 0);
        list_make(ResultCell, b->tail, true);
        return ResultCell;
    }
    case A_REMOVE: case A_CLEAR: {
        Cell l = *a;
        int64_t count = 1;
        // No list has that many nodes, so the loop below runs until the tail.
        if (action == A_CLEAR) count = INT64_MAX;
        else if (ref_on(frame, ACTION_REMOVE_REF_PART)) count = list_part_length(&l, arg(frame, ACTION_REMOVE_ARG_RANGE));
        uint32_t n = position_of(&l);
        // unlink_node returns the following node, which becomes the position of the result.
        for (; count > 0 && n != 0; count--) n = unlink_node(&l, n);
        return list_at(&l, n);
    }
    case A_SORT: return series_sort(frame);
    default: break;
    }
    type_raise_cannot_use(T_LIST, action);
}
