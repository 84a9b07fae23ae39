// Mark-and-sweep collector, the protect stack and the hold counter.
// Relies on memory.h and series.h; the port layer's rows in hooks.h read, flag and close ports.
#pragma once
#include "series.h"

extern int GcHoldDepth;         // while non-zero a collection is only recorded as pending
extern bool& GcPending;   // one of the evaluator's attention flags (eval.h)
extern bool GcEnabled;
extern uint64_t GcCount;
extern uint64_t GcSeriesTotal, GcSeriesLast, GcFramesTotal, GcFramesLast;
extern Cell* OpenPortList;  // root cell of the open ports (block), excluded from root marking

// Port-state flag bits the collector reads and sets.
enum : uint32_t { PORT_TO_CLOSE = 0x8000000, PORT_KEEP = 0x4000000 };

void gc_collect();
// The bytes the next collection waits for, from the heap live now.
int64_t gc_next_limit();
extern bool& GcCloseWanted;   // ports were flagged: close them at the next safe point
void gc_close_flagged_ports();
void gc_mark_block(Series* block, int depth);
void gc_mark_cell(const Cell* c);
void gc_protect_value_slow(const Cell* c);
// Pushes a copy of the cell. The stack is terminated by the collector before marking,
// so a push needs no terminator.
inline void gc_protect_value(const Cell* c) {
    Series* s = ProtectStack;
    if ((uint64_t)(s->tail + 2) * sizeof(Cell) <= s->allocated) ((Cell*)s->data)[s->tail++] = *c;
    else gc_protect_value_slow(c);
}
void gc_protect_series(Series* s);
// Pushes a block value of the series, written in place.
inline void gc_protect_block(Series* block) {
    Series* s = ProtectStack;
    if ((uint64_t)(s->tail + 2) * sizeof(Cell) <= s->allocated) {
        val_init_series((Cell*)s->data + s->tail++, T_BLOCK, block, 0);
        return;
    }
    Cell c;
    val_init_series(&c, T_BLOCK, block, 0);
    gc_protect_value_slow(&c);
}
inline void gc_unprotect(uint32_t n) { ProtectStack->tail -= n; }
// Keeps what its scope pushes on the protect stack until the scope ends, however it ends, then
// cuts the stack back to the depth it found. It only ever lowers the stack: a catch point or a
// callee may already have cut below that depth, and that stands.
struct GcProtect {
    uint32_t depth;
    GcProtect() : depth(ProtectStack->tail) {}
    ~GcProtect() {
        if (ProtectStack->tail > depth) ProtectStack->tail = depth;
    }
    GcProtect(const GcProtect&) = delete;
    GcProtect& operator=(const GcProtect&) = delete;
};

struct GcHold {             // holds the collector for a scope
    GcHold() { GcHoldDepth++; }
    ~GcHold() { GcHoldDepth--; }
};
