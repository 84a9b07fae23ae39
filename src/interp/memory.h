// Memory pools, the ballast and the permanent root cells.
// Relies on cell.h; the collector (collector.h) frees what the pools hand out.
#pragma once
#include "cell.h"

enum { POOL_COUNT = 23, POOL_SERIES = 20, POOL_CONTEXT = 21, POOL_SYSTEM = 22 };
enum : uint32_t { BALLAST_LIMIT = 3000000, BALLAST_EXTRA_MAX = 32u << 20, ROOT_CELLS_MAX = 127 };
// One data area never reaches 2^31 bytes: sizes are checked before they could wrap.
enum : uint64_t { MAX_DATA_BYTES = 0x7FFF0000ull };

struct PoolSegment { PoolSegment* next; uint64_t size; };

struct PoolSpec {
    uint32_t width;             // unit width in bytes
    uint32_t units_per_segment;
    uint64_t free_units;        // pool 22: count of system-allocated areas
    uint64_t total_units;       // pool 22: their bytes
    uint64_t segments;
    PoolSegment* segment_list;
    void* free_list;            // units released, reused first
    uint8_t* fresh;             // the newest segment's units never handed out, in address order
    uint8_t* fresh_end;
};

extern PoolSpec MemPools[POOL_COUNT];
extern int64_t MemBallast;
extern int64_t MemBallastLimit;       // 0: torture mode
extern int64_t MemTortureStride;      // torture mode collects at every Nth new series
extern int64_t MemTortureWait;
extern uint64_t MemExpansions;

// Shared cells: callers copy a returned shared cell at once.
extern Cell* UnsetCell;
extern Cell* NoneCell;
extern Cell* TrueCell;
extern Cell* FalseCell;
extern Cell* ResultCell;
extern Cell* ScratchCell;
extern Cell* LastResultCell;
extern Cell* IntegerCell;
extern Cell* CharCell;
extern Cell* StringCell;
extern Cell* BlockCell;

extern Series* RootBlock;
extern Series* FrameStack;
extern Series* LibraryBlock;
extern Series* ProtectStack;
extern Series* EventQueue;
extern Series* MoldStack;

// The pool for a data area of so many bytes; POOL_SYSTEM past 4096.
inline int mem_pool_index(uint64_t bytes) {
    if (bytes == 0) return 0;
    uint64_t n = bytes - 1;
    if (n < 256) return (int)(n / 16);
    if (n < 512) return 16;
    if (n < 1024) return 17;
    if (n < 2048) return 18;
    if (n < 4096) return 19;
    return POOL_SYSTEM;
}

void* mem_alloc_unit_slow(int pool);      // a unit when the pool needs a new segment
void mem_free_unit_slow(int pool, void* unit);
void* mem_alloc_system(uint64_t bytes);   // null when the system allocator fails
void mem_release_system(void* data, uint64_t bytes);
void* mem_resize_system(void* data, uint64_t old_bytes, uint64_t new_bytes);   // null: unchanged

// Taking and giving back a unit are inline: every new series, data area and frame comes
// through here.
// Raises no-memory (fatal before the first catch point and while the error is being made).
[[noreturn]] void mem_raise_no_memory(uint64_t wanted);
// A record pool's unit raises no-memory when none can be had; a data pool's is null.
inline void* mem_alloc_unit(int index) {   // one unit of a pool (segment added when empty)
#ifndef VANTU_SYSTEM_ALLOC
    PoolSpec* pool = &MemPools[index];
    void* unit = pool->free_list;
    if (unit) {
        pool->free_list = *(void**)unit;
    } else {
        if (pool->fresh == pool->fresh_end) return mem_alloc_unit_slow(index);
        unit = pool->fresh;
        pool->fresh += pool->width;
    }
    pool->free_units--;
    return unit;
#else
    return mem_alloc_unit_slow(index);
#endif
}

inline void mem_free_unit(int index, void* unit) {
#ifndef VANTU_SYSTEM_ALLOC
    PoolSpec* pool = &MemPools[index];
    *(void**)unit = pool->free_list;
    pool->free_list = unit;
    pool->free_units++;
#else
    mem_free_unit_slow(index, unit);
#endif
}

inline void* mem_alloc_data(uint64_t bytes, int* pool_out) {   // null when the system allocator fails
    int index = mem_pool_index(bytes);
    *pool_out = index;
    if (index == POOL_SYSTEM) return mem_alloc_system(bytes);
    return mem_alloc_unit(index);
}

inline void mem_release_data(void* data, uint64_t bytes) {
    int index = mem_pool_index(bytes);
    if (index == POOL_SYSTEM) mem_release_system(data, bytes);
    else mem_free_unit(index, data);
}
uint64_t mem_pool_bytes();
uint64_t mem_live_bytes();   // the pools' bytes in use and the system allocator's areas
// Calls fn on every unit handed out from pool 20 or 21 (free ones included: callers check).
void mem_walk_pool(int pool, void (*fn)(void* unit, void* arg), void* arg);
inline bool mem_torture() { return MemBallastLimit == 0; }

// mem_walk_pool for the collector's sweep, with the callback inlined: every unit handed out,
// free ones included (callers check); units never handed out are skipped.
template <typename F> inline void mem_walk_units(int index, F fn) {
#ifdef VANTU_SYSTEM_ALLOC
    mem_walk_pool(index, [](void* unit, void* arg) { (*(F*)arg)(unit); }, &fn);
#else
    PoolSpec* pool = &MemPools[index];
    for (PoolSegment* seg = pool->segment_list; seg; seg = seg->next) {
        uint8_t* unit = (uint8_t*)(seg + 1);
        uint8_t* handed = seg == pool->segment_list ? pool->fresh : unit + (uint64_t)pool->width * pool->units_per_segment;
        for (; unit < handed; unit += pool->width) fn(unit);
    }
#endif
}

Cell* mem_root_cell();
Cell* mem_root_string(Series* s);
Cell* mem_root_block(Series* s);
void mem_init();
