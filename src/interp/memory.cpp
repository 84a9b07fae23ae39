// Size-class pools, the ballast, shared result cells and the root block.
// Relies on series.cpp for makers and collector.cpp for the enabled flag.
#include "memory.h"
#include <cstdlib>
#include <new>
#include <vector>
#include "collector.h"
#include "debug.h"
#include "error.h"

PoolSpec MemPools[POOL_COUNT];
int64_t MemBallast;
int64_t MemBallastLimit;
int64_t MemTortureStride = 1;
int64_t MemTortureWait;
uint64_t MemExpansions;

Cell* UnsetCell; Cell* NoneCell; Cell* TrueCell; Cell* FalseCell; Cell* ResultCell;
Cell* ScratchCell; Cell* LastResultCell; Cell* IntegerCell; Cell* CharCell; Cell* StringCell;
Cell* BlockCell;
Series* RootBlock; Series* FrameStack; Series* LibraryBlock; Series* ProtectStack;
Series* EventQueue; Series* MoldStack;

#ifdef VANTU_SYSTEM_ALLOC
// Every unit comes from the system allocator so that use after release is visible to
// ASan and valgrind; records are listed so that the sweep can still walk them.
static std::vector<void*> registry_units[POOL_COUNT];
#endif

static const uint32_t pool_units[20] = {256, 128, 128, 64, 64, 32, 32, 32, 32, 32,
                                        32, 32, 32, 32, 32, 32, 16, 8, 8, 4};

static void pools_init() {
    for (int i = 0; i < POOL_COUNT; i++) MemPools[i] = PoolSpec{};
    for (int i = 0; i < 16; i++) MemPools[i].width = 16 * (i + 1);
    MemPools[16].width = 512;
    MemPools[17].width = 1024;
    MemPools[18].width = 2048;
    MemPools[19].width = 4096;
    for (int i = 0; i < 20; i++) MemPools[i].units_per_segment = pool_units[i];
    MemPools[POOL_SERIES].width = sizeof(Series);
    MemPools[POOL_SERIES].units_per_segment = 512;
    MemPools[POOL_CONTEXT].width = sizeof(Context);
    MemPools[POOL_CONTEXT].units_per_segment = 256;
}

// An allocation that fails while a script runs is its no-memory error; before there is a catch
// point (the boot) it stays fatal. The error object is itself allocated: a failure while it is
// made is fatal too, rather than endless.
static bool RaisingNoMemory;

void mem_raise_no_memory(uint64_t wanted) {
    if (!CatchPointer || RaisingNoMemory) dbg_panic(PANIC_MEMORY, (int)wanted);
    RaisingNoMemory = true;
    try {
        err_raise(ERR_NO_MEMORY);
    } catch (...) {
        RaisingNoMemory = false;
        throw;
    }
}

// Containers and other C++ allocations of the run fail the same way.
static void new_failed() {
    if (!CatchPointer || RaisingNoMemory) throw std::bad_alloc();
    mem_raise_no_memory(0);
}

#ifndef VANTU_SYSTEM_ALLOC   // there every unit is an allocation of its own
// False when the system has no memory for another segment.
static bool pool_add_segment(PoolSpec* pool) {
    uint64_t size = (uint64_t)pool->width * pool->units_per_segment + sizeof(PoolSegment);
    // Not zeroed: every unit is written when handed out, and the walk shows the units not yet
    // handed out as blank records.
    PoolSegment* seg = (PoolSegment*)malloc(size);
    if (!seg) return false;
    seg->size = size;
    seg->next = pool->segment_list;
    pool->segment_list = seg;
    pool->segments++;
    // Handed out in address order as they are needed, after any released unit: the order a
    // free list linked through the whole segment would give, without touching every unit now.
    pool->fresh = (uint8_t*)(seg + 1);
    pool->fresh_end = pool->fresh + (uint64_t)pool->width * pool->units_per_segment;
    pool->free_units += pool->units_per_segment;
    pool->total_units += pool->units_per_segment;
    return true;
}
#endif

// A data unit that cannot be had is null, for the series maker to give its record back; a
// record (series or context) is taken before anything else, so its failure raises at once.
static void* unit_failed(int index, uint64_t wanted) {
    if (index < POOL_SERIES) return nullptr;
    mem_raise_no_memory(wanted);
}

void* mem_alloc_unit_slow(int index) {
    PoolSpec* pool = &MemPools[index];
#ifdef VANTU_SYSTEM_ALLOC
    void* unit = calloc(1, pool->width);
    if (!unit) return unit_failed(index, pool->width);
    pool->total_units++;
    if (index == POOL_SERIES || index == POOL_CONTEXT) {
        uint32_t slot = (uint32_t)registry_units[index].size();
        registry_units[index].push_back(unit);
        if (index == POOL_SERIES) ((Series*)unit)->registry = slot;
        else ((Context*)unit)->registry = slot;
    }
    return unit;
#else
    void* unit = pool->free_list;
    if (unit) {
        pool->free_list = *(void**)unit;
    } else {
        if (pool->fresh == pool->fresh_end && !pool_add_segment(pool))
            return unit_failed(index, (uint64_t)pool->width * pool->units_per_segment);
        unit = pool->fresh;
        pool->fresh += pool->width;
    }
    pool->free_units--;
    return unit;
#endif
}

void mem_free_unit_slow(int index, void* unit) {
    PoolSpec* pool = &MemPools[index];
#ifdef VANTU_SYSTEM_ALLOC
    if (index == POOL_SERIES || index == POOL_CONTEXT) {
        uint32_t slot = index == POOL_SERIES ? ((Series*)unit)->registry : ((Context*)unit)->registry;
        std::vector<void*>& units = registry_units[index];
        void* last = units.back();
        units[slot] = last;
        if (index == POOL_SERIES) ((Series*)last)->registry = slot;
        else ((Context*)last)->registry = slot;
        units.pop_back();
    }
    pool->total_units--;
    free(unit);
#else
    *(void**)unit = pool->free_list;
    pool->free_list = unit;
    pool->free_units++;
#endif
}

void* mem_alloc_system(uint64_t bytes) {
    void* data = malloc(bytes);
    if (!data) return nullptr;
    MemPools[POOL_SYSTEM].free_units++;
    MemPools[POOL_SYSTEM].total_units += bytes;
    return data;
}

void mem_release_system(void* data, uint64_t bytes) {
    MemPools[POOL_SYSTEM].free_units--;
    MemPools[POOL_SYSTEM].total_units -= bytes;
    free(data);
}

void* mem_resize_system(void* data, uint64_t old_bytes, uint64_t new_bytes) {
    void* moved = realloc(data, new_bytes);
    if (!moved) return nullptr;
    MemPools[POOL_SYSTEM].total_units += new_bytes - old_bytes;
    return moved;
}

uint64_t mem_pool_bytes() {
    uint64_t sum = 0;
    for (int i = 0; i < POOL_SYSTEM; i++) {
        const PoolSpec& p = MemPools[i];
#ifdef VANTU_SYSTEM_ALLOC
        sum += (uint64_t)p.width * p.total_units;
#else
        sum += (uint64_t)p.width * (p.total_units - p.free_units);
#endif
    }
    return sum;
}

uint64_t mem_live_bytes() { return mem_pool_bytes() + MemPools[POOL_SYSTEM].total_units; }

void mem_walk_pool(int index, void (*fn)(void* unit, void* arg), void* arg) {
#ifdef VANTU_SYSTEM_ALLOC
    // Copy first: the callback may release units and so reorder the registry.
    std::vector<void*> units = registry_units[index];
    for (void* u : units) fn(u, arg);
#else
    // Read as free by every walker, which writes to no free record.
    alignas(16) static uint8_t blank_record[sizeof(Series) > sizeof(Context) ? sizeof(Series) : sizeof(Context)];
    PoolSpec* pool = &MemPools[index];
    for (PoolSegment* seg = pool->segment_list; seg; seg = seg->next) {
        uint8_t* unit = (uint8_t*)(seg + 1);
        // Only the newest segment has units never handed out: from pool->fresh on.
        uint8_t* handed = seg == pool->segment_list ? pool->fresh : unit + (uint64_t)pool->width * pool->units_per_segment;
        for (uint32_t i = 0; i < pool->units_per_segment; i++, unit += pool->width) fn(unit < handed ? unit : blank_record, arg);
    }
#endif
}

Cell* mem_root_cell() {
    if (RootBlock->tail >= ROOT_CELLS_MAX) dbg_panic(PANIC_ROOT_FULL);
    Cell* c = ser_cell(RootBlock, RootBlock->tail);
    val_init_unset(c);
    RootBlock->tail++;
    val_init_end(ser_cell(RootBlock, RootBlock->tail));
    return c;
}

Cell* mem_root_string(Series* s) {
    Cell* c = mem_root_cell();
    val_init_series(c, T_STRING, s, 0);
    return c;
}

Cell* mem_root_block(Series* s) {
    Cell* c = mem_root_cell();
    val_init_series(c, T_BLOCK, s, 0);
    return c;
}

static Series* rooted_block() {
    Series* s = ser_make(64, sizeof(Cell), false);
    s->tail = 0;
    ser_terminate(s);
    mem_root_block(s);
    return s;
}

void mem_init() {
    pools_init();
    std::set_new_handler(new_failed);
    MemBallast = MemBallastLimit = BALLAST_LIMIT;
    MemExpansions = 0;
    GcEnabled = false;
    // Room for exactly 128 cells: the root block never moves, so root cells stay put.
    RootBlock = ser_make(ROOT_CELLS_MAX + 1, sizeof(Cell), false);
    RootBlock->tail = 0;
    ser_terminate(RootBlock);
    mem_root_block(RootBlock);
    UnsetCell = mem_root_cell();
    NoneCell = mem_root_cell(); val_init_none(NoneCell);
    TrueCell = mem_root_cell(); val_init_logic(TrueCell, true);
    FalseCell = mem_root_cell(); val_init_logic(FalseCell, false);
    ResultCell = mem_root_cell(); val_init_none(ResultCell);
    ScratchCell = mem_root_cell(); val_init_none(ScratchCell);
    LastResultCell = mem_root_cell(); val_init_none(LastResultCell);
    IntegerCell = mem_root_cell(); val_init_integer(IntegerCell, 0);
    CharCell = mem_root_cell(); val_init_char(CharCell, 0);
    StringCell = mem_root_cell();
    val_init_series(StringCell, T_STRING, ser_make_string(nullptr, 0), 0);
    BlockCell = mem_root_cell();
    val_init_series(BlockCell, T_BLOCK, ser_make_block(nullptr, 0), 0);
    FrameStack = rooted_block();
    LibraryBlock = rooted_block();
    ProtectStack = rooted_block();
    EventQueue = rooted_block();
    MoldStack = rooted_block();
    GcEnabled = true;
}

