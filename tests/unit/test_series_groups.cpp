// Blocks made together in one data area (a closure's copied body): each behaves as a block of
// its own through every series operation and collection, and the area is given back once, when
// the last block in it is freed or has grown out of it.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "interp/boot.h"
#include "interp/collector.h"
#include "interp/fast.h"
#include "outcome_support.h"
#include "script_support.h"

namespace {
struct SeriesGroups : ::testing::Test {
    void SetUp() override { boot_core_init(); }
};

// A block of n integers counting from start.
Series* numbers(uint32_t n, int start) {
    Series* s = ser_make_block(nullptr, n);
    for (uint32_t i = 0; i < n; i++) val_init_integer(ser_append_cell(s), start + (int)i);
    return s;
}

// The cells of a block as text, its terminator checked.
std::string cells_of(const Series* s) {
    std::string out;
    for (uint32_t i = 0; i < s->tail; i++) {
        const Cell* c = ser_cell(s, i);
        out += c->type == T_INTEGER ? std::to_string(val_int(c)) : "<" + std::to_string(c->type) + ">";
        out += ' ';
    }
    if (ser_cell(s, s->tail)->type != T_END) out += "<no terminator>";
    return out;
}

// Grouped blocks and ordinary copies of the same sources side by side, all held by one rooted
// block: [grouped twin grouped twin ...]; a dropped pair is taken out of it.
struct Pairs {
    Series* held;
    explicit Pairs() : held(ser_make_block(nullptr, 0)) { gc_protect_series(held); }
    uint32_t count() const { return held->tail / 2; }
    Series* grouped(uint32_t i) const { return val_series(ser_cell(held, 2 * i)); }
    Series* twin(uint32_t i) const { return val_series(ser_cell(held, 2 * i + 1)); }
    void add(Choices& pick) {
        GcHold hold;
        uint32_t n = 1 + pick.next(SER_GROUP_MAX);
        Series* sources[SER_GROUP_MAX];
        uint32_t cells[SER_GROUP_MAX];
        for (uint32_t k = 0; k < n; k++) {
            // Now and then a long one, so that the area comes from the system allocator.
            sources[k] = numbers(pick.next(9) + (pick.next(16) == 0 ? 150 : 0), (int)(1000 * k));
            cells[k] = sources[k]->tail;
        }
        SerGroup g;
        ASSERT_TRUE(ser_group_plan(&g, cells, n));
        std::vector<uint8_t> image(g.bytes);
        ser_group_image(&g, sources, image.data());
        Series* made[SER_GROUP_MAX];
        ser_group_make(&g, image.data(), made);
        for (uint32_t k = 0; k < n; k++) {
            EXPECT_EQ(made[k]->external, SER_DATA_GROUPED);
            val_init_series(ser_append_cell(held), T_BLOCK, made[k], 0);
            val_init_series(ser_append_cell(held), T_BLOCK, ser_copy_bytes(sources[k], 0, 0), 0);
        }
    }
    void drop(uint32_t i) { ser_remove(held, 2 * i, 2); }
};

// One change made to a block: the same on the grouped block and its twin.
void change(Series* s, uint32_t op, uint32_t at, uint32_t n) {
    Series* more = numbers(n, 900 + (int)op);
    switch (op) {
    case 0: ser_append(s, ser_cells(more), n); break;
    case 1: ser_insert(s, at, ser_cells(more), n); break;
    case 2: ser_remove(s, at, n); break;
    case 3: ser_set_tail(s, at < s->tail ? at : s->tail); break;   // clear from at
    case 4: ser_set_tail(s, 0); break;
    case 5: val_init_integer(ser_append_cell(s), 7); break;
    case 6: if (at < s->tail) val_init_integer(ser_cell(s, at), -1); break;
    case 7: ser_reserve(s, n * 8); break;
    case 8: ser_insert(s, 0, ser_cells(more), n); break;
    default: ser_insert(s, at, ser_cell(s, 0), at < s->tail ? 1 : 0); break;   // from itself
    }
}
}  // namespace

// Generated runs of changes, collections and drops over grouped blocks against ordinary copies:
// after each step every grouped block holds what its twin holds. New groups made between the
// steps take back any area given back too soon, so a block read from one shows the fault.
static void run_changes(uint64_t seed) {
    Choices pick(seed, 5);
    GcProtect keep;
    Pairs pairs;
    for (int k = 0; k < 3; k++) pairs.add(pick);
    for (int step = 0; step < 40; step++) {
        uint32_t what = pick.next(10);
        if (what == 0) {
            pairs.add(pick);
        } else if (what == 1 && pairs.count()) {
            pairs.drop(pick.next(pairs.count()));
            gc_collect();
        } else if (what == 2) {
            gc_collect();
        } else if (pairs.count()) {
            uint32_t i = pick.next(pairs.count());
            uint32_t op = pick.next(10), at = pick.next(12), n = pick.next(5);
            GcHold hold;
            change(pairs.grouped(i), op, at, n);
            change(pairs.twin(i), op, at, n);
        }
        for (uint32_t i = 0; i < pairs.count(); i++)
            ASSERT_EQ(cells_of(pairs.grouped(i)), cells_of(pairs.twin(i))) << "seed " << seed << " step " << step;
    }
}

TEST_F(SeriesGroups, GroupedBlocksChangeAsOrdinaryCopies) {
    uint64_t seeds = outcome_seeds("GROUP_SEEDS", 300);
    uint64_t areas = SerGroupAreas;
    for (uint64_t seed = 1; seed <= seeds && !HasFailure(); seed++) run_changes(seed);
    gc_collect();
    EXPECT_EQ(SerGroupAreas, areas);
}

// In torture mode a freed block is poisoned in place, its own cells only: the blocks beside it
// in its area, still held, are read whole.
TEST_F(SeriesGroups, GroupedBlocksChangeAsOrdinaryCopiesUnderTorture) {
    MemBallastLimit = 0;
    uint64_t seeds = outcome_seeds("GROUP_SEEDS", 300) / 3;
    for (uint64_t seed = 1; seed <= seeds && !HasFailure(); seed++) run_changes(seed);
    MemBallastLimit = BALLAST_LIMIT;
}

// Each block of a group leaves its area once, by growing out of it or by being freed: the area
// goes back when the last one leaves, and the pools' bytes in use come back to where they were.
TEST_F(SeriesGroups, AnAreaIsGivenBackOnceWhenItsLastBlockLeaves) {
    gc_collect();
    uint64_t areas = SerGroupAreas, bytes = mem_live_bytes();
    {
        GcProtect keep;
        Series* a = numbers(3, 0);
        Series* b = numbers(2, 10);
        gc_protect_series(a);
        gc_protect_series(b);
        Series* sources[2] = {a, b};
        uint32_t cells[2] = {3, 2};
        SerGroup g;
        ASSERT_TRUE(ser_group_plan(&g, cells, 2));
        std::vector<uint8_t> image(g.bytes);
        ser_group_image(&g, sources, image.data());
        Series* made[2];
        ser_group_make(&g, image.data(), made);
        gc_protect_series(made[0]);
        gc_protect_series(made[1]);
        EXPECT_EQ(SerGroupAreas, areas + 1);
        EXPECT_EQ(cells_of(made[0]), "0 1 2 ");
        EXPECT_EQ(cells_of(made[1]), "10 11 ");
        // Room for the terminator only: the next cell moves the block out of the area.
        EXPECT_EQ(made[0]->allocated, 4 * sizeof(Cell));
        val_init_integer(ser_append_cell(made[0]), 3);
        EXPECT_EQ(made[0]->external, 0);
        EXPECT_EQ(cells_of(made[0]), "0 1 2 3 ");
        EXPECT_EQ(cells_of(made[1]), "10 11 ");
        EXPECT_EQ(SerGroupAreas, areas + 1);   // the second block is still in it
        gc_collect();
        EXPECT_EQ(cells_of(made[1]), "10 11 ");
        ProtectStack->tail -= 1;   // made[1] goes
        gc_collect();
        EXPECT_EQ(SerGroupAreas, areas);
        EXPECT_EQ(cells_of(made[0]), "0 1 2 3 ");
    }
    gc_collect();
    EXPECT_EQ(SerGroupAreas, areas);
    EXPECT_EQ(mem_live_bytes(), bytes);
}

namespace {
struct SeriesGroupsOfClosures : ::testing::Test {
    void SetUp() override {
        boot_core_init();
        boot_base_init();
        fast_init();
    }
};
}  // namespace

// Through closure calls: the blocks of each call's body copy share an area, a script keeps some
// of them past the call and grows some; once it drops them all, every area has gone back and
// the pools hold what they held before.
TEST_F(SeriesGroupsOfClosures, EveryCopiedBodysAreaGoesBackOnce) {
    // The natives' frames keep their last arguments: the last steps run on other values.
    const char* settle = "kept: none work copy/deep [[[a] [b] 6]] append/only copy [] 0 loop 5 [keep 1] 0";
    ASSERT_EQ(eval_molded(("keep: closure [k] [reduce [[a b c] [d [e f] g] k]] "
                           "work: func [kept] [foreach r kept [if even? third r [append first r 'x] "
                           "if zero? (third r) // 3 [clear second r]] length? kept] " + std::string(settle)).c_str()),
              "0");
    // The second round starts from what the first left: the same figures must come back.
    for (int round = 0; round < 2; round++) {
        gc_collect();
        uint64_t areas = SerGroupAreas, bytes = mem_pool_bytes();
        ASSERT_EQ(eval_molded("kept: copy [] repeat i 300 [append/only kept keep i] work kept"), "300");
        gc_collect();
        // Each kept answer holds two blocks of its call's area; the rest of each copy was dropped.
        EXPECT_GE(SerGroupAreas, 300u);
        EXPECT_EQ(eval_molded("reduce [pick kept 2 pick kept 3]"), "[[[a b c x] [d [e f] g] 2] [[a b c] [] 3]]");
        ASSERT_EQ(eval_molded(settle), "0");
        gc_collect();
        EXPECT_EQ(SerGroupAreas, areas);
        if (round == 1) {
            EXPECT_EQ(mem_pool_bytes(), bytes);
        }
    }
}
