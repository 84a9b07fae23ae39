// list!: values linked through a node table, so insertion and removal at a position move
// nothing else; freed nodes are reused before the tables grow.
// Relies on series.h and the matching of find.h.
#pragma once
#include "types.h"

// Node n (n >= 2) belongs to value cell n - 2. Node 0: {first, last}; node 1: {first free,
// free count}. A free node has prev -1 and an unset value. A link of 0 means no node.
struct ListNode {
    int32_t next;
    int32_t prev;
};

// The value (holding a block of count values) becomes a list! over it; linked: in order.
void list_make(Cell* value, uint64_t count, bool linked);
// A new block of the values from the position to the end.
Series* list_to_block(const Cell* list);
// Node where a run of count values matching values starts, or 0.
uint32_t list_find(const Cell* list, uint32_t node, int64_t part, const Cell* values, uint64_t count,
                   bool case_sensitive, bool last, bool reverse, uint64_t skip);
int list_compare(const Cell* a, const Cell* b, bool case_sensitive);

Cell* type_list(Context* frame, int action);
