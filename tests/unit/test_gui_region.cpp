// Clip regions: the canonical band and span form after each operation, and every operation
// checked pixel for pixel against a plain bitmap over random sequences of rectangles.
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>
#include "gui/region.h"

namespace {

// "top-bottom:[left,right]..." per band, bands separated by ';'.
std::string shape(const Region* r) {
    std::string s;
    // Bands and spans are the same node type: in a band low and high are rows and first leads to
    // its spans, in a span they are columns. Both ends are inclusive.
    for (RegionNode* band = r->first; band; band = band->next) {
        if (!s.empty()) s += ';';
        s += std::to_string(band->low) + '-' + std::to_string(band->high) + ':';
        for (RegionNode* span = band->first; span; span = span->next)
            s += '[' + std::to_string(span->low) + ',' + std::to_string(span->high) + ']';
    }
    return s;
}

// Every invariant of the canonical form: ordered, disjoint, non-empty and coalesced bands.
void expect_canonical(const Region* r) {
    // The assertions return from this function only, so a caller that must stop as well has to
    // check for the failure itself.
    for (RegionNode* band = r->first; band; band = band->next) {
        ASSERT_NE(band->first, nullptr) << shape(r);
        ASSERT_LE(band->low, band->high) << shape(r);
        for (RegionNode* span = band->first; span; span = span->next) {
            ASSERT_LE(span->low, span->high) << shape(r);
            // Spans may touch, as [0,4][5,9] does, since adding does not join them in every order;
            // they must not overlap or be out of order.
            if (span->next) { ASSERT_LT(span->high, span->next->low) << shape(r); }
        }
        if (band->next) {
            ASSERT_LT(band->high, band->next->low) << shape(r);
            // Only bands without a row between them are compared. If their spans were equal they
            // should have been one band, while equal bands with a gap between them are fine.
            if (band->high + 1 == band->next->low) {
                std::string a, b;
                for (RegionNode* s = band->first; s; s = s->next) a += std::to_string(s->low) + ',' + std::to_string(s->high) + ';';
                for (RegionNode* s = band->next->first; s; s = s->next) b += std::to_string(s->low) + ',' + std::to_string(s->high) + ';';
                ASSERT_NE(a, b) << "not coalesced: " << shape(r);
            }
        }
    }
}

struct Rect { int x, y, w, h; };

// The framework builds a new fixture for each test, so both regions start out empty; q serves as
// the second operand or the copy.
struct GuiRegion : ::testing::Test {
    Region* r = rgn_new();
    Region* q = rgn_new();
    void TearDown() override { rgn_free(r); rgn_free(q); }
    // Empties the target first and returns it, so a region can be built right inside a call's
    // argument list.
    Region* of(Region* target, std::initializer_list<Rect> rects) {
        rgn_empty(target);
        for (const Rect& c : rects) rgn_add_rect(target, c.x, c.y, c.w, c.h);
        return target;
    }
};

TEST_F(GuiRegion, AddingKeepsTheCanonicalForm) {
    // The rectangles give a size and the shape gives inclusive ends, so x 0 with width 5 is [0,4].
    // In the overlap case rows 0 to 3 and 2 to 5 share rows 2 and 3, which get a band of their own
    // with the joined span [0,5].
    struct Case { const char* what; std::vector<Rect> rects; const char* shape; };
    const Case cases[] = {
        {"touching spans stay apart in the order of adding", {{0, 0, 5, 2}, {5, 0, 5, 2}}, "0-1:[0,4][5,9]"},
        {"a span added before its right neighbour joins it", {{5, 0, 5, 2}, {0, 0, 5, 2}}, "0-1:[0,9]"},
        {"a covered rectangle changes nothing", {{0, 0, 10, 10}, {2, 2, 3, 3}}, "0-9:[0,9]"},
        {"vertical neighbours with the same columns are one band", {{0, 0, 4, 3}, {0, 3, 4, 3}}, "0-5:[0,3]"},
        {"vertical neighbours with other columns stay two bands", {{0, 0, 4, 3}, {1, 3, 4, 3}}, "0-2:[0,3];3-5:[1,4]"},
        {"an overlap splits the bands", {{0, 0, 4, 4}, {2, 2, 4, 4}}, "0-1:[0,3];2-3:[0,5];4-5:[2,5]"},
        {"a rectangle above and in a gap", {{0, 5, 2, 2}, {0, 10, 2, 2}, {0, 0, 2, 12}}, "0-11:[0,1]"},
        {"a wide span swallows several", {{0, 0, 1, 1}, {3, 0, 1, 1}, {6, 0, 1, 1}, {0, 0, 7, 1}}, "0-0:[0,6]"},
        {"zero and negative sizes add nothing", {{0, 0, 3, 3}, {5, 5, 0, 4}, {5, 5, 4, -1}}, "0-2:[0,2]"},
        {"negative coordinates", {{-5, -5, 3, 3}}, "-5--3:[-5,-3]"},
    };
    for (const Case& c : cases) {
        rgn_empty(r);
        for (const Rect& x : c.rects) rgn_add_rect(r, x.x, x.y, x.w, x.h);
        EXPECT_EQ(shape(r), c.shape) << c.what;
        expect_canonical(r);
    }
}

// Cutting 4 by 4 at 3,3 removes columns 3 to 6 from rows 3 to 6. The 10 by 10 square therefore
// becomes three bands, the middle one with the spans [0,2] and [7,9].
TEST_F(GuiRegion, SubtractingSplitsAndRejoins) {
    struct Case { const char* what; Rect base; Rect cut; const char* shape; };
    const Case cases[] = {
        {"a hole leaves four rectangles", {0, 0, 10, 10}, {3, 3, 4, 4}, "0-2:[0,9];3-6:[0,2][7,9];7-9:[0,9]"},
        {"a miss leaves the bands as they were", {0, 0, 10, 10}, {20, 3, 4, 4}, "0-9:[0,9]"},
        {"a cut through the whole width splits in two", {0, 0, 10, 10}, {-1, 4, 20, 2}, "0-3:[0,9];6-9:[0,9]"},
        {"the whole rectangle leaves nothing", {0, 0, 10, 10}, {0, 0, 10, 10}, ""},
        {"a left edge", {0, 0, 10, 10}, {0, 0, 3, 10}, "0-9:[3,9]"},
        {"zero width removes nothing", {0, 0, 10, 10}, {3, 3, 0, 4}, "0-9:[0,9]"},
        {"negative height removes nothing", {0, 0, 10, 10}, {3, 3, 4, -4}, "0-9:[0,9]"},
    };
    for (const Case& c : cases) {
        of(r, {c.base});
        rgn_subtract_rect(r, c.cut.x, c.cut.y, c.cut.w, c.cut.h);
        EXPECT_EQ(shape(r), c.shape) << c.what;
        expect_canonical(r);
    }
}

TEST_F(GuiRegion, ClipCopyTranslateAndIntersect) {
    of(r, {{0, 0, 10, 10}, {20, 0, 5, 5}});
    // Keeps rows 2 to 5 and columns 5 to 104. The right rectangle ends at row 4, so row 5 becomes
    // a band with the left span alone.
    rgn_clip(r, 5, 2, 100, 4);
    EXPECT_EQ(shape(r), "2-4:[5,9][20,24];5-5:[5,9]");
    rgn_clip(r, 0, 0, 0, 10);
    EXPECT_EQ(shape(r), "") << "a clip of width 0 empties";

    of(r, {{0, 0, 10, 10}});
    // Source and target are the same here, so the copy must not free its nodes before it has read
    // them.
    rgn_copy(r, r);
    EXPECT_EQ(shape(r), "0-9:[0,9]") << "copy onto itself";
    rgn_copy(q, r);
    // Changes the source after the copy; q would change too if the two had nodes in common.
    rgn_add_rect(r, 50, 50, 1, 1);
    EXPECT_EQ(shape(q), "0-9:[0,9]") << "a copy shares no nodes";

    of(r, {{0, 0, 10, 10}, {3, 12, 2, 2}});
    std::string before = shape(r);
    // Both axes move at once: rows 0 to 9 become 30 to 39 and columns 0 to 9 become -7 to 2.
    // Moving back must restore the very same shape.
    rgn_translate(r, -7, 30);
    EXPECT_EQ(shape(r), "30-39:[-7,2];42-43:[-4,-3]");
    rgn_translate(r, 7, -30);
    EXPECT_EQ(shape(r), before);

    rgn_intersect(r, of(q, {}));
    EXPECT_EQ(shape(r), "") << "with an empty region";
    of(r, {{0, 0, 10, 10}, {3, 12, 2, 2}});
    // With both operands the same, the result must not destroy the input while it is still being
    // read.
    rgn_intersect(r, r);
    EXPECT_EQ(shape(r), before) << "with itself";
    // The second rectangle covers columns 3 and 4 and the other region starts at column 5, so
    // nothing is left of it.
    rgn_intersect(r, of(q, {{5, 5, 10, 10}}));
    EXPECT_EQ(shape(r), "5-9:[5,9]");

    // Freeing a null region is allowed and does nothing.
    rgn_free(nullptr);
}

TEST_F(GuiRegion, HitsAndReversedWalks) {
    of(r, {{0, 0, 4, 4}, {10, 0, 4, 4}, {0, 10, 2, 2}});
    // The probes lie right at the edges: columns 4 to 9 fill the gap between two spans and miss,
    // while 5 to 10 reach the span that starts at 10. A probe of width 0 hits nothing.
    struct Case { Rect probe; int hits; };
    const Case cases[] = {
        {{4, 0, 6, 4}, 0}, {{3, 3, 1, 1}, 1}, {{5, 1, 6, 1}, 1}, {{0, 4, 20, 6}, 0},
        {{1, 11, 5, 5}, 1}, {{2, 10, 8, 2}, 0}, {{0, 0, 0, 5}, 0}, {{-10, -10, 100, 100}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rgn_hits_rect(r, c.probe.x, c.probe.y, c.probe.w, c.probe.h), c.hits)
            << c.probe.x << ',' << c.probe.y << ' ' << c.probe.w << 'x' << c.probe.h;

    // Reversing relinks the nodes in place and returns the new head. Until the list is turned
    // back, r->first still points to the old head, which is now the last band, so the region must
    // not be used.
    RegionNode* bands = rgn_reverse(r->first);
    EXPECT_EQ(bands->low, 10);
    EXPECT_EQ(bands->next->low, 0);
    RegionNode* spans = rgn_reverse(bands->next->first);
    EXPECT_EQ(spans->low, 10);
    EXPECT_EQ(spans->next->low, 0);
    bands->next->first = rgn_reverse(spans);   // back to walking order before the region is freed
    r->first = rgn_reverse(bands);
    EXPECT_EQ(shape(r), "0-3:[0,3][10,13];10-11:[0,1]");
}

// Rectangles reaching past the ints: cut to +-2^29 (far beyond any window), never wrapped.
TEST_F(GuiRegion, RectanglesAtTheIntLimitsAreCutNotWrapped) {
    // big is the largest int, so adding a size to a corner can overflow; reach is the limit that
    // coordinates are cut to.
    const int big = 2147483647, reach = 1 << 29;
    struct Case { const char* what; Rect rect; std::string shape; };
    const Case cases[] = {
        {"a corner at the largest int", {big, big, big, big}, ""},
        {"a corner at the most negative int", {-big, -big, big, big},
         std::to_string(-reach) + "--1:[" + std::to_string(-reach) + ",-1]"},
        {"a size to the largest int", {0, 0, big, 2}, "0-1:[0," + std::to_string(reach) + "]"},
        {"from far before", {-big, 5, big, 1}, "5-5:[" + std::to_string(-reach) + ",-1]"},
        {"ending just past the reach", {reach - 1, 0, 5, 1}, "0-0:[" + std::to_string(reach - 1) + ',' + std::to_string(reach) + "]"},
    };
    for (const Case& c : cases) {
        of(r, {{c.rect.x, c.rect.y, c.rect.w, c.rect.h}});
        EXPECT_EQ(shape(r), c.shape) << c.what;
        expect_canonical(r);
        // The expected answer adds in 64 bits, because big + big does not fit an int. The box
        // covers 0 to 9, so a probe hits it when it starts at 9 or before and ends after 0 on both
        // axes.
        EXPECT_EQ(rgn_hits_rect(of(q, {{0, 0, 10, 10}}), c.rect.x, c.rect.y, c.rect.w, c.rect.h),
                  c.rect.x <= 9 && c.rect.y <= 9 && (int64_t)c.rect.x + c.rect.w > 0 && (int64_t)c.rect.y + c.rect.h > 0)
            << c.what;
    }
    of(r, {{0, 0, 10, 10}});
    // The cut starts at row -big and is big rows high, so its last row is -1 and the box is not
    // touched.
    rgn_subtract_rect(r, 5, -big, big, big);   // everything right of column 4 above row 0
    EXPECT_EQ(shape(r), "0-9:[0,9]");
    // Starting inside the box and reaching far past it, the cut takes the lower right quarter.
    rgn_subtract_rect(r, 5, 5, big, big);
    EXPECT_EQ(shape(r), "0-4:[0,9];5-9:[0,4]");
    // Starting at -big with width big, the clip ends at column -1, left of all that remains.
    rgn_clip(r, -big, 3, big, big);
    EXPECT_EQ(shape(r), "");
    of(r, {{0, 0, 10, 10}});
    // The same in the other direction: the clip's last row is -1, above the box.
    rgn_clip(r, 2, -big, big, big);
    EXPECT_EQ(shape(r), "");
    of(r, {{0, 0, 10, 10}});
    rgn_clip(r, 2, 2, big, big);
    EXPECT_EQ(shape(r), "2-9:[2,9]");
}

// A 40x40 bitmap beside the region through random adds, subtractions, clips and unions.
TEST_F(GuiRegion, RandomSequencesMatchABitmap) {
    // The fixed seed and the plain remainder give the same sequence on each run, so a failure
    // reported by round and step can be repeated.
    std::mt19937 random(12345);
    auto pick = [&](int n) { return (int)(random() % n); };
    for (int round = 0; round < 200; round++) {
        bool bits[40][40] = {};
        rgn_empty(r);
        for (int step = 0; step < 12; step++) {
            // Corners run from -4 to 35 and sizes from -1 to 16, so rectangles hang over the
            // bitmap's edges and some are empty or negative.
            int x = pick(40) - 4, y = pick(40) - 4, w = pick(18) - 1, h = pick(18) - 1;
            int op = pick(4);
            // b is a with rows and columns exchanged, which gives the union two rectangles that
            // often overlap or cross.
            Rect a{x, y, w, h}, b{y, x, h, w};
            if (op == 0) rgn_add_rect(r, x, y, w, h);
            else if (op == 1) rgn_subtract_rect(r, x, y, w, h);
            else if (op == 2) { a = {x - 10, y - 10, w + 16, h + 16}; rgn_clip(r, a.x, a.y, a.w, a.h); }
            else rgn_union(r, of(q, {a, b}));
            for (int j = 0; j < 40; j++)
                for (int i = 0; i < 40; i++) {
                    // The half-open test is false for a zero or negative size, which matches
                    // operations that add or remove nothing and a clip that empties.
                    auto in = [&](const Rect& c) { return i >= c.x && i < c.x + c.w && j >= c.y && j < c.y + c.h; };
                    if (op == 0) bits[j][i] |= in(a);
                    else if (op == 1) bits[j][i] &= !in(a);
                    else if (op == 2) bits[j][i] &= in(a);
                    else bits[j][i] |= in(a) || in(b);
                }
            // The checker's assertions leave only the checker, so this wrapper is what ends the
            // test at the first broken shape.
            ASSERT_NO_FATAL_FAILURE(expect_canonical(r));
            // Each cell is read back with a 1 by 1 probe. Parts of the region outside the 40 by 40
            // cells are checked for form but not for content.
            for (int j = 0; j < 40; j++)
                for (int i = 0; i < 40; i++)
                    ASSERT_EQ(rgn_hits_rect(r, i, j, 1, 1), (int)bits[j][i])
                        << "round " << round << " step " << step << " op " << op << " at " << i << ',' << j << ' ' << shape(r);
        }
        // Intersection against the bitmap's own intersection with a rectangle pair.
        of(q, {{5, 5, 20, 10}, {10, 20, 15, 15}});
        rgn_intersect(r, q);
        ASSERT_NO_FATAL_FAILURE(expect_canonical(r));
        for (int j = 0; j < 40; j++)
            for (int i = 0; i < 40; i++) {
                // Repeats the two rectangles of q as half-open ranges: 5 + 20 = 25 and 5 + 10 = 15
                // for the first, 10 + 15 = 25 and 20 + 15 = 35 for the second.
                bool inq = (i >= 5 && i < 25 && j >= 5 && j < 15) || (i >= 10 && i < 25 && j >= 20 && j < 35);
                ASSERT_EQ(rgn_hits_rect(r, i, j, 1, 1), (int)(bits[j][i] && inq)) << "intersect round " << round;
            }
    }
}

}  // namespace
