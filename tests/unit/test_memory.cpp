// Pools, series growth and the terminator, root cells, and the collector's reach.
#include <gtest/gtest.h>
#include <csignal>
#include "interp/boot.h"
#include "interp/collector.h"
#include "interp/debug.h"
#include "interp/error.h"

namespace {
struct Memory : ::testing::Test {
    void SetUp() override { boot_core_init(); }
};
}

TEST(MemoryPoolIndex, SizeClasses) {
    struct { uint64_t bytes; int pool; } cases[] = {
        {0, 0}, {1, 0}, {16, 0}, {17, 1}, {256, 15}, {257, 16}, {512, 16}, {513, 17},
        {1024, 17}, {2048, 18}, {2049, 19}, {4096, 19}, {4097, 22}};
    for (auto& c : cases) EXPECT_EQ(mem_pool_index(c.bytes), c.pool) << c.bytes;
}

TEST_F(Memory, NewSeriesHoldTheirTerminator) {
    Series* s = ser_make_string(nullptr, 0);
    EXPECT_EQ(s->tail, 0u);
    EXPECT_GE(s->allocated, 1u);
    EXPECT_EQ(s->data[0], 0);
    Series* b = ser_make_block(nullptr, 0);
    EXPECT_EQ(ser_cell(b, 0)->type, T_END);
}

TEST_F(Memory, LargeDataFollowsTheGrowthPolicy) {
    Series* grown = ser_make(5000, 1, true);
    EXPECT_EQ(grown->allocated, 8192u);
    Series* plain = ser_make(5000, 1, false);
    EXPECT_EQ(plain->allocated, 6144u);
    Series* small = ser_make(100, 1, false);
    EXPECT_EQ(small->allocated, 112u);   // one unit of its size class
}

TEST_F(Memory, GrowingAFullBlockKeepsItsRecord) {
    Series* b = ser_make_block(nullptr, 0);
    uint64_t room = b->allocated / sizeof(Cell);
    for (uint64_t i = 0; i + 1 < room; i++) val_init_integer(ser_append_cell(b), (int)i);
    uint8_t* before = b->data;
    Series* record = b;
    Cell* c = ser_append_cell(b);
    val_init_integer(c, 99);
    EXPECT_EQ(record, b);
    EXPECT_NE(before, b->data);
    EXPECT_EQ(val_int(ser_cell(b, b->tail - 1)), 99);
    EXPECT_EQ(ser_cell(b, b->tail)->type, T_END);
    for (uint32_t i = 0; i + 1 < b->tail; i++) EXPECT_EQ(val_int(ser_cell(b, i)), (int)i);
}

TEST_F(Memory, RemoveAndInsertKeepTheTerminator) {
    Series* s = ser_make_string("abcdef", 6);
    ser_remove(s, 6, 2);   // at the tail: nothing
    ser_remove(s, 2, 0);
    EXPECT_STREQ((char*)s->data, "abcdef");
    ser_remove(s, 1, 2);
    EXPECT_STREQ((char*)s->data, "adef");
    ser_remove(s, 2, 100);   // past the tail: truncates at the index
    EXPECT_STREQ((char*)s->data, "ad");
    ser_insert(s, 1, "xyz", 3);
    EXPECT_STREQ((char*)s->data, "axyzd");
    ser_insert(s, 99, "!", 1);   // index clipped to the tail
    EXPECT_STREQ((char*)s->data, "axyzd!");
    // Appending a series to itself copies the bytes it had.
    ser_append(s, s->data, s->tail);
    EXPECT_STREQ((char*)s->data, "axyzd!axyzd!");
}

TEST_F(Memory, BadGapCountsRaisePastEnd) {
    Series* s = ser_make_string("ab", 2);
    Cell error;
    for (int64_t count : {(int64_t)-1, (int64_t)1 << 29}) {
        EXPECT_FALSE(err_try([&] { ser_expand(s, 0, count); }, &error));
        EXPECT_EQ(err_code(&error), ERR_PAST_END);
    }
    // A data area past the cap is refused, never wrapped.
    EXPECT_FALSE(err_try([&] { ser_make((uint64_t)1 << 40, 32, false); }, &error));
    EXPECT_EQ(err_code(&error), ERR_NO_MEMORY);
}

TEST_F(Memory, DeepCopiesOwnTheirNestedSeries) {
    Series* inner = ser_make_string("hi", 2);
    Series* outer = ser_make_block(nullptr, 2);
    val_init_series(ser_append_cell(outer), T_STRING, inner, 1);
    Series* nested = ser_make_block(nullptr, 1);
    val_init_integer(ser_append_cell(nested), 5);
    val_init_series(ser_append_cell(outer), T_BLOCK, nested, 0);
    Series* flat = ser_copy_block(outer, 0, 0, false);
    Series* deep = ser_copy_block(outer, 0, 0, true);
    EXPECT_EQ(val_series(ser_cell(flat, 0)), inner);
    EXPECT_NE(val_series(ser_cell(deep, 0)), inner);
    EXPECT_EQ(val_index(ser_cell(deep, 0)), 1u);
    EXPECT_STREQ((char*)val_series(ser_cell(deep, 0))->data, "hi");
    EXPECT_NE(val_series(ser_cell(deep, 1)), nested);
    EXPECT_EQ(val_int(ser_cell(val_series(ser_cell(deep, 1)), 0)), 5);
}

// Short blocks are copied by a path of their own, longer ones by the general one: both give the
// cells from the index, the terminator after them, an area of their size class and its bytes
// taken from the ballast; with a collection due, the short copy goes the general way and collects.
TEST_F(Memory, CopiesOfBlocksOfEveryLengthAreWholeAndTerminated) {
    Series* source = ser_make_block(nullptr, 12);
    for (int i = 0; i < 12; i++) val_init_integer(ser_append_cell(source), 100 + i);
    for (uint32_t index : {0u, 3u}) {
        for (uint32_t count = 1; count + index <= 12; count++) {
            int64_t ballast = MemBallast;
            Series* copy = ser_copy_bytes(source, index, count);
            ASSERT_EQ(copy->tail, count);
            EXPECT_EQ(copy->width, sizeof(Cell));
            EXPECT_EQ(copy->flags, 0);
            EXPECT_EQ(copy->allocated, mem_pool_index((count + 1) * sizeof(Cell)) == POOL_SYSTEM
                                           ? copy->allocated : MemPools[mem_pool_index((count + 1) * sizeof(Cell))].width);
            EXPECT_EQ(ballast - MemBallast, (int64_t)copy->allocated) << count;
            for (uint32_t i = 0; i < count; i++) EXPECT_EQ(val_int(ser_cell(copy, i)), (int32_t)(100 + index + i));
            EXPECT_EQ(ser_cell(copy, count)->type, T_END) << index << " " << count;
        }
    }
    gc_protect_series(source);
    uint64_t collections = GcCount;
    MemBallast = 0;
    Series* copy = ser_copy_bytes(source, 0, 2);
    EXPECT_EQ(GcCount, collections + 1);
    EXPECT_EQ(val_int(ser_cell(copy, 1)), 101);
    gc_unprotect(1);
}

TEST_F(Memory, NewFrameValuesAreUnsetAndTerminated) {
    for (uint32_t count : {0u, 1u, 7u, 8u, 20u}) {
        Series* values = ser_make_unsets(count);
        ASSERT_EQ(values->tail, count);
        for (uint32_t i = 0; i < count; i++) EXPECT_EQ(ser_cell(values, i)->type, T_UNSET);
        EXPECT_EQ(ser_cell(values, count)->type, T_END);
    }
}

TEST_F(Memory, CollectorReleasesOnlyWhatNothingReaches) {
    gc_collect();
    Series* dropped = ser_make_string("dropped", 7);
    Series* kept = ser_make_string("kept", 4);
    gc_protect_series(kept);
    uint64_t before = GcSeriesTotal;
    gc_collect();
    EXPECT_GE(GcSeriesTotal - before, 1u);
#ifndef VANTU_SYSTEM_ALLOC   // there a released record is returned to the system at once
    EXPECT_EQ(dropped->width, 0);           // back in its pool
#endif
    EXPECT_STREQ((char*)kept->data, "kept");
    gc_unprotect(1);
    before = GcSeriesTotal;
    gc_collect();
    EXPECT_GE(GcSeriesTotal - before, 1u);
#ifndef VANTU_SYSTEM_ALLOC
    EXPECT_EQ(kept->width, 0);
#endif
    (void)dropped;
}

// The guard keeps what its scope pushed until the scope ends, by return or by unwinding, and
// then cuts the stack back to the depth it found: never below what a catch point restored.
TEST_F(Memory, ProtectGuardHoldsItsScopeAndCutsBackToItsDepth) {
    uint32_t depth = ProtectStack->tail;
    Series* kept;
    {
        GcProtect keep;
        kept = ser_make_string("kept", 4);
        gc_protect_series(kept);
        gc_protect_series(ser_make_string("more", 4));
        gc_collect();
        EXPECT_STREQ((char*)kept->data, "kept");
    }
    EXPECT_EQ(ProtectStack->tail, depth);
#ifndef VANTU_SYSTEM_ALLOC
    gc_collect();
    EXPECT_EQ(kept->width, 0);   // released once the scope ended
#endif

    {
        GcProtect outer;
        gc_protect_series(ser_make_string("outer", 5));
        CatchFrame frame;
        err_catch_enter(&frame);
        try {
            GcProtect inner;
            gc_protect_series(ser_make_string("a", 1));
            gc_protect_series(ser_make_string("b", 1));
            throw ErrorUnwind{};
        } catch (ErrorUnwind&) {
            err_catch_restore(&frame);
        }
        EXPECT_EQ(ProtectStack->tail, depth + 1);   // the outer push survives the unwind
        {
            GcProtect inner;
            gc_protect_series(ser_make_string("c", 1));
            ProtectStack->tail = depth;   // cut below the guard's depth, as a callee may
        }
        EXPECT_EQ(ProtectStack->tail, depth);   // not pushed back up
    }
    EXPECT_EQ(ProtectStack->tail, depth);
}

TEST_F(Memory, HoldDefersACollection) {
    GcHoldDepth++;
    uint64_t count = GcCount;
    gc_collect();
    EXPECT_TRUE(GcPending);
    EXPECT_EQ(GcCount, count);
    GcHoldDepth--;
    ser_make_string("x", 1);   // the next allocation runs the pending collection
    EXPECT_FALSE(GcPending);
    EXPECT_EQ(GcCount, count + 1);
}

TEST_F(Memory, TortureModePoisonsReleasedSeries) {
    MemBallastLimit = 0;
    Series* s = ser_make_string("gone", 4);
    gc_collect();
    EXPECT_EQ(s->freed, 1);
    EXPECT_EQ(s->width, 0);
    MemBallastLimit = BALLAST_LIMIT;
}

TEST(MemoryRootBlock, TheHundredTwentyEighthRootCellPanics) {
    EXPECT_EXIT(
        {
            boot_core_init();
            for (int i = 0; i < 200; i++) mem_root_cell();
        },
        ::testing::ExitedWithCode(50), "VANTU Internal Error: #401");
}

TEST(MemoryPanic, UsesMessageTextAndFooter) {
    EXPECT_EXIT(
        {
            boot_core_init();
            dbg_panic(PANIC_MEMORY, 1234);
        },
        ::testing::ExitedWithCode(50), "Not enough memory \\(wanted 1234\\)(.|\n)*Program terminated abnormally");
}
