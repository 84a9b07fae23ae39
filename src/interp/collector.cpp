// Mark-and-sweep over the pools: marks from the root block with an explicit stack,
// sweeps context and series records, and flags unreachable open ports for closing.
// Relies on memory.cpp for the pool walk and series.cpp for releasing.
#include "collector.h"
#include <algorithm>
#include <cstdlib>
#include "compiled.h"
#include "context.h"
#include "debug.h"
#include "error.h"
#include "eval.h"
#include "fast.h"
#include "function.h"
#include "hooks.h"

int GcHoldDepth;
bool& GcPending = EvalAttention[0];
bool GcEnabled;
uint64_t GcCount;
uint64_t GcSeriesTotal, GcSeriesLast, GcFramesTotal, GcFramesLast;
Cell* OpenPortList;
bool& GcCloseWanted = EvalAttention[1];

// Blocks whose cells are still to be marked: a plain array, grown by doubling.
static Series** MarkStack;
static uint32_t MarkDepth, MarkRoom;

static bool __attribute__((noinline)) mark_stack_grow() {
    uint32_t room = MarkRoom ? MarkRoom * 2 : 4096;
    Series** grown = (Series**)std::realloc(MarkStack, (size_t)room * sizeof(Series*));
    if (!grown) return false;
    MarkStack = grown;
    MarkRoom = room;
    return true;
}

static void mark_flag(Series* s) {
    if (!s) return;
    if (s->freed) dbg_panic(PANIC_FREED);
    s->flags |= SER_MARK;
}

// Most calls find the series marked already: that test comes first. A freed series never
// carries the mark (the sweep frees only unmarked ones), so the checks still see it.
static inline __attribute__((always_inline)) void mark_blockseries(Series* s, int type) {
    if (!s || (s->flags & SER_MARK)) return;
    if (s->freed) dbg_panic(PANIC_FREED);
    if (s->width != sizeof(Cell)) dbg_panic(PANIC_WIDTH, (int)s->width, (int)sizeof(Cell), type);
    s->flags |= SER_MARK;
    if (MarkDepth == MarkRoom && !mark_stack_grow()) dbg_panic(PANIC_MEMORY, (int)(MarkRoom * sizeof(Series*)));
    MarkStack[MarkDepth++] = s;
}

static inline void mark_context(Context* ctx) {
    if (!ctx) return;
    mark_blockseries(ctx->words, T_BLOCK);
    mark_blockseries(ctx->values, T_BLOCK);
}

static void mark_other(const Cell* c) {
    switch (c->type) {
    case T_ERROR:
    case T_OBJECT:
        if (c->p.obj.spec) mark_blockseries(c->p.obj.spec, c->type);
        mark_context(c->p.obj.context);
        break;
    case T_PORT:
        mark_context(c->p.obj.context);
        break;
    case T_NATIVE:
    case T_ACTION:
    case T_OP:
    case T_ROUTINE:
        mark_blockseries(c->p.fn.spec, c->type);
        mark_context(c->p.fn.frame);
        break;
    case T_FUNCTION:
        mark_blockseries(c->p.fn.spec, c->type);
        mark_context(c->p.fn.frame);
        mark_blockseries(c->p.fn.body, c->type);
        break;
    case T_LIBRARY:
    case T_STRUCT:
        // Their records are described by series in the first payload words.
        if (c->p.ser.series) mark_blockseries(c->p.ser.series, c->type);
        break;
    case T_SYMBOL:
        mark_flag(c->p.sym.spelling);
        break;
    case T_WORD: case T_SET_WORD: case T_GET_WORD: case T_LIT_WORD: case T_REFINEMENT:
        if (!(c->flags & CELL_UNBOUND)) mark_context(c->p.wrd.context);
        break;
    case T_BITSET: case T_STRING: case T_ISSUE: case T_BINARY: case T_FILE: case T_EMAIL:
    case T_URL: case T_TAG: {
        Series* s = c->p.ser.series;
        if (!s) break;
        if (s->freed) dbg_panic(PANIC_FREED);
        if (s->width != 1) dbg_panic(PANIC_WIDTH, (int)s->width, 1, c->type);
        s->flags |= SER_MARK;
        break;
    }
    case T_IMAGE:
        mark_flag(c->p.ser.series);
        mark_flag(c->p.ser.extra);
        break;
    case T_BLOCK: case T_PAREN: case T_PATH: case T_SET_PATH: case T_LIT_PATH:
        mark_blockseries(c->p.ser.series, c->type);
        break;
    case T_HASH: case T_LIST:
        mark_flag(c->p.ser.extra);
        mark_blockseries(c->p.ser.series, c->type);
        break;
    default:
        if (c->type >= T_MAX) dbg_panic(PANIC_CORRUPT, (int)c->type, 0);
        break;
    }
}

void gc_mark_cell(const Cell* c) { mark_other(c); }

// Types whose cells refer to nothing the collector frees.
static constexpr uint64_t plain_types() {
    uint64_t bits = 0;
    for (int t : {T_END, T_UNSET, T_DATATYPE, T_ANY_TYPE, T_ANY_WORD, T_ANY_FUNCTION, T_NUMBER, T_SERIES,
                  T_ANY_STRING, T_ANY_BLOCK, T_NONE, T_LOGIC, T_INTEGER, T_DECIMAL, T_MONEY, T_TIME,
                  T_DATE, T_CHAR, T_PAIR, T_EVENT, T_TUPLE})
        bits |= (uint64_t)1 << t;
    return bits;
}

static void mark_drain() {
    constexpr uint64_t plain = plain_types();
    while (MarkDepth) {
        Series* s = MarkStack[--MarkDepth];
        const Cell* c = ser_cells(s);
        const Cell* end = c + s->tail;
        // The words of a block are mostly bound to one context: it is marked once per run.
        Context* last = nullptr;
        for (; c < end; c++) {
            int t = c->type;
            if (t >= T_WORD && t <= T_REFINEMENT) {
                if (c->flags & CELL_UNBOUND) continue;
                Context* ctx = c->p.wrd.context;
                if (ctx == last) continue;
                last = ctx;
                mark_context(ctx);
            } else if (t < 64 && (plain >> t & 1)) {
                continue;
            } else if (t >= T_BLOCK && t <= T_LIT_PATH) {
                mark_blockseries(c->p.ser.series, t);
            } else {
                mark_other(c);
            }
        }
    }
}

void gc_mark_block(Series* block, int depth) {
    mark_blockseries(block, T_BLOCK);
    mark_drain();
}

static inline void sweep_context(void* unit) {
    Context* ctx = (Context*)unit;
    if (ctx->values && !(ctx->values->flags & SER_MARK)) ctx_free(ctx);
}

// A closure's copied blocks (grouped) are the most common of the rest: each leaves its area
// here, the others go through ser_free. Apart, so that the common release's loop stays as tight.
static void __attribute__((noinline)) sweep_special(Series* s) {
    if (s->external != SER_DATA_GROUPED || mem_torture()) {
        ser_free(s);
        return;
    }
    if (s->flags & SER_COMPILED) cmp_forget(s);
    ser_group_leave(s->data);
    s->data = BAD_DATA;
    s->flags = 0;
    s->width = 0;
    mem_free_unit(POOL_SERIES, s);
}

// The common release inline: an area of its own without room at its head. The ballast is not
// counted back here: the collection sets it afresh once the sweep is done.
static inline void sweep_series(void* unit) {
    Series* s = (Series*)unit;
    if (s->width == 0) return;
    if (s->flags & SER_MARK) {
        s->flags &= ~SER_MARK;
    } else if (s->external || (s->flags & SER_HEAD_ROOM) || s->data == BAD_DATA || mem_torture()) {
        sweep_special(s);
    } else {
        if (s->flags & SER_COMPILED) cmp_forget(s);
        mem_release_data(s->data, s->allocated);
        s->data = BAD_DATA;
        s->flags = 0;
        s->width = 0;
        mem_free_unit(POOL_SERIES, s);
    }
}


int64_t gc_next_limit() {
    int64_t live = (int64_t)mem_live_bytes();
    return std::max<int64_t>(BALLAST_LIMIT, live + std::min<int64_t>(live, BALLAST_EXTRA_MAX));
}

void gc_collect() {
    if (GcHoldDepth) {
        GcPending = true;
        return;
    }
    // Without room to mark in, the collection waits: half a mark could not be undone.
    if (!MarkRoom && !mark_stack_grow()) {
        GcPending = true;
        return;
    }
    GcPending = false;
    GcCount++;
    uint64_t series_free = MemPools[POOL_SERIES].free_units;
    uint64_t frames_free = MemPools[POOL_CONTEXT].free_units;
#ifdef VANTU_SYSTEM_ALLOC
    series_free = ~MemPools[POOL_SERIES].total_units;
    frames_free = ~MemPools[POOL_CONTEXT].total_units;
#endif
    GcHoldDepth = 1;
    ser_terminate(ProtectStack);
    Cell saved_ports;
    bool have_ports = OpenPortList && OpenPortList->type == T_BLOCK;
    if (have_ports) {
        saved_ports = *OpenPortList;
        mark_flag(val_series(OpenPortList));
        val_series(OpenPortList)->flags |= SER_MARK;
        val_init_none(OpenPortList);
    }
    gc_mark_block(RootBlock, 0);
    func_mark_cache([](Series* list) { mark_blockseries(list, T_BLOCK); });
    mark_drain();
    int flagged = 0;
    if (have_ports) {
        *OpenPortList = saved_ports;
        Series* list = val_series(OpenPortList);
        for (uint32_t i = 0; i < list->tail; i++) {
            Cell* port = ser_cell(list, i);
            if (port->type != T_PORT) dbg_panic(PANIC_CORRUPT, (int)port->type, (int)i);
            Context* ctx = val_context(port);
            mark_blockseries(ctx->words, T_PORT);
            mark_drain();
            bool reached = ctx->values->flags & SER_MARK;
            if (!reached && !(Hooks.port_flags_get(port) & PORT_KEEP)) {
                Hooks.port_flags_set(port, Hooks.port_flags_get(port) | PORT_TO_CLOSE);
                flagged++;
            }
            mark_blockseries(ctx->values, T_PORT);
            mark_drain();
        }
    }
    mem_walk_units(POOL_CONTEXT, sweep_context);
    mem_walk_units(POOL_SERIES, sweep_series);
    ctx_forget_slots();   // a freed key list's record may come back as another
#ifdef VANTU_SYSTEM_ALLOC
    GcSeriesLast = ~series_free - MemPools[POOL_SERIES].total_units;
    GcFramesLast = ~frames_free - MemPools[POOL_CONTEXT].total_units;
#else
    GcSeriesLast = MemPools[POOL_SERIES].free_units - series_free;
    GcFramesLast = MemPools[POOL_CONTEXT].free_units - frames_free;
#endif
    GcSeriesTotal += GcSeriesLast;
    GcFramesTotal += GcFramesLast;
    // The next collection waits until twice as much as is live has been made (3,000,000 bytes
    // at least; past 32 MB live, that much more only): with a fixed limit, a growing heap is
    // marked whole every few megabytes and building it costs quadratic time, and a heap that is
    // mostly old (the booted one) is marked again for every few thousand short-lived values.
    if (MemBallastLimit != 0) MemBallastLimit = gc_next_limit();
    MemBallast = MemBallastLimit;
    if (flagged) GcCloseWanted = true;   // closed at the evaluator's next safe point
    GcHoldDepth = 0;
}

// Closes the flagged ports, each under its own catch point; errors are swallowed.
void gc_close_flagged_ports() {
    GcCloseWanted = false;
    if (!OpenPortList || OpenPortList->type != T_BLOCK) return;
    GcHold hold;
    Cell saved[6] = {*ResultCell, *ScratchCell, *StringCell, *BlockCell, *IntegerCell, *CharCell};
    Position near = NearPosition;
    for (;;) {
        Series* list = val_series(OpenPortList);
        Cell* found = nullptr;
        for (uint32_t i = 0; i < list->tail; i++) {
            Cell* port = ser_cell(list, i);
            uint32_t flags = Hooks.port_flags_get(port);
            if ((flags & PORT_TO_CLOSE) && !(flags & PORT_KEEP)) { found = port; break; }
        }
        if (!found) break;
        fast_escape_all();   // its close may run script code between two steps of any body
        cmp_escape_all();
        Cell port = *found;
        Hooks.port_flags_set(&port, Hooks.port_flags_get(&port) & ~PORT_TO_CLOSE);
        Cell error;
        err_try([&] { Hooks.port_close(&port); }, &error);
        NearPosition = near;
        Hooks.port_flags_set(&port, Hooks.port_flags_get(&port) | PORT_KEEP);
    }
    *ResultCell = saved[0]; *ScratchCell = saved[1]; *StringCell = saved[2];
    *BlockCell = saved[3]; *IntegerCell = saved[4]; *CharCell = saved[5];
}

void gc_protect_value_slow(const Cell* c) {
    Cell copy = *c;   // the source may move when the stack grows
    GcHold hold;
    Cell* slot = ser_append_cell(ProtectStack);
    *slot = copy;
}

void gc_protect_series(Series* s) {
    Cell c;
    if (s->width == 1) val_init_series(&c, T_STRING, s, 0);
    else if (s->width == sizeof(Cell)) val_init_series(&c, T_BLOCK, s, 0);
    else val_init_series(&c, T_IMAGE, s, 0);   // other widths are marked by flag alone
    gc_protect_value(&c);
}
