// The draw subsystem below the dialect: blender arithmetic, gradient values and colour tables,
// the graphics context's matrix and ownership rules, and the entry the draw effect calls.
#include <gtest/gtest.h>
#include <climits>
#include <cmath>
#include "draw/draw.h"
#include "draw/gfx.h"
#include "draw/pixfmt.h"
#include "draw/gradient.h"
#include "interp/boot.h"
#include "interp/collector.h"
#include "interp/error.h"
#include "interp/eval.h"
#include "interp/image.h"

using namespace draw;

namespace {

uint32_t plain(uint32_t pixel, unsigned r, unsigned g, unsigned b, unsigned a) {
    pix_blend_plain((uint8_t*)&pixel, r, g, b, a);
    return pixel;
}

uint32_t pre(uint32_t pixel, unsigned r, unsigned g, unsigned b, unsigned a, unsigned cover) {
    pix_blend_pre((uint8_t*)&pixel, r, g, b, a, cover);
    return pixel;
}

TEST(DrawBlend, PlainRuleOnChosenColours) {
    struct Case { uint32_t dst; unsigned r, g, b, a; uint32_t want; } cases[] = {
        {0x00123456, 255, 0, 0, 255, 0x00FF0000},   // opaque copies
        {0xFF123456, 255, 0, 0, 255, 0x00FF0000},
        {0x00FFFFFF, 255, 0, 0, 128, 0x00FF7F7F},   // 255 + floor(128 * -255 / 256) = 127
        {0xFF000000, 9, 9, 9, 128, 0x7F040404},     // T = 255 - 128 - 0
        {0x00000000, 9, 9, 9, 128, 0x00040404},     // T stays 0
        {0x80000000, 0, 0, 0, 100, 0x4E000000},     // T 128: 128 - 100 - floor(100 * -127 / 256)
        {0x00A0B0C0, 1, 2, 3, 0, 0x00A0B0C0},       // nothing painted
    };
    for (const Case& c : cases)
        EXPECT_EQ(plain(c.dst, c.r, c.g, c.b, c.a), c.want) << std::hex << c.dst << " a " << std::dec << c.a;
}

TEST(DrawBlend, PremultipliedRuleAtFullAndPartialCoverage) {
    // a pixel with T 128 (alpha 127) over opaque black keeps its channels and stays opaque
    EXPECT_EQ(pre(0x00000000, 200, 100, 50, 127, 255), 0x00C86432u);
    EXPECT_EQ(pre(0x00101010, 1, 2, 3, 255, 255), 0x00010203u);
    EXPECT_EQ(pre(0x00101010, 1, 2, 3, 0, 255), 0x00101010u);
    // partial: k = 129, C = 255 - ((200 * 129) >> 8) = 155
    uint32_t got = pre(0xFF646464, 200, 0, 0, 200, 128);
    EXPECT_EQ((got >> 16) & 255, (129u * 200 + 100 * 155) >> 8);
    EXPECT_EQ(got & 255, (100u * 155) >> 8);
    EXPECT_EQ(got >> 24, (155u * 255) >> 8);
    // a source that is not really premultiplied saturates instead of wrapping
    EXPECT_EQ((pre(0x00FFFFFF, 255, 255, 255, 128, 255) >> 16) & 255, 255u);
}

TEST(DrawBlend, CoverageScalesAlphaWithThePlusOneRule) {
    uint32_t px[4] = {0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF};
    agg::rendering_buffer rb((agg::int8u*)px, 4, 1, 16);
    ImagePixelFormat pf(rb);
    pf.blend_hline(0, 0, 1, Color(0, 0, 0, 255), 255);   // (255 * 256) >> 8 = 255: a copy
    pf.blend_hline(1, 0, 1, Color(0, 0, 0, 255), 128);   // (255 * 129) >> 8 = 128
    pf.blend_hline(2, 0, 1, Color(0, 0, 0, 100), 0);     // (100 * 1) >> 8 = 0: nothing
    EXPECT_EQ(px[0], 0x00000000u);
    EXPECT_EQ(px[1], 0x007F7F7Fu);
    EXPECT_EQ(px[2], 0x00FFFFFFu);
    EXPECT_EQ(pf.pixel(1, 0).a, 255);
    pf.copy_pixel(3, 0, Color(1, 2, 3, 55));
    EXPECT_EQ(px[3], 0xC8010203u);   // written back as transparency 255 - 55
}

TEST(DrawGradient, SpreadsAndShapes) {
    agg::gradient_polymorphic_wrapper<agg::gradient_x_plain> x;
    const int d = 1600;
    x.set_spread(0);
    EXPECT_EQ(x.calculate(2000, 0, d), 2000);
    EXPECT_EQ(x.calculate(-5, 0, d), -5);
    x.set_spread(1);
    EXPECT_EQ(x.calculate(1700, 0, d), 100);
    EXPECT_EQ(x.calculate(-100, 0, d), 1500);
    x.set_spread(2);
    EXPECT_EQ(x.calculate(d, 0, d), d);       // reflect at d gives d, the last colour
    EXPECT_EQ(x.calculate(2 * d, 0, d), 0);   // and at 2d the first again
    EXPECT_EQ(x.calculate(d + 300, 0, d), d - 300);
    EXPECT_EQ(x.calculate(-300, 0, d), 300);
    EXPECT_EQ(x.calculate(7, 0, 0), 1);       // d 0 counts as 1: 7 reflected over 1
    agg::gradient_polymorphic_wrapper<agg::gradient_conic_turn> conic;
    EXPECT_EQ(conic.calculate(-100, 0, 5760), 5760);        // atan2 = pi: a full turn
    EXPECT_EQ(conic.calculate(-100, -1, 5760) < 20, true);  // just past -pi: the start
    EXPECT_EQ(conic.calculate(100, 0, 5760), 2880);
    EXPECT_EQ(conic.calculate(100, 0, 0), 16588800);          // d 0 counts as 1
    agg::gradient_polymorphic_wrapper<agg::gradient_circle_unsigned> circle;
    // g++ follows the constants into fast_sqrt down a path its table rules out, and warns of an
    // index past the table that no run reaches.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
    EXPECT_EQ(circle.calculate(30, 40, 100), 50);
    EXPECT_GE(circle.calculate(40000, 40000, 100), 0);     // no signed overflow
#pragma GCC diagnostic pop
    agg::gradient_polymorphic_wrapper<agg::gradient_xy_guarded> xy;
    EXPECT_EQ(xy.calculate(-40, 50, 100), 20);
    agg::gradient_polymorphic_wrapper<agg::gradient_diamond_plain> diamond;
    EXPECT_EQ(diamond.calculate(-7, 3, 10), 7);
}

TEST(DrawGradient, ColourTablesFromTheColours) {
    uint8_t index_map[256];
    for (int i = 0; i < 256; i++) index_map[i] = (uint8_t)i;
    GradientColorTable t;
    const uint8_t two[] = {2, 255, 0, 0, 0, 0, 0, 255, 0};
    gradient_build_table(&t, two, index_map);
    EXPECT_EQ(t[0].r, 255); EXPECT_EQ(t[0].b, 0); EXPECT_EQ(t[0].a, 255);
    EXPECT_EQ(t[255].r, 0); EXPECT_EQ(t[255].b, 255);
    EXPECT_NEAR(t[128].r, 127, 1);
    const uint8_t three[] = {3, 0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0};
    gradient_build_table(&t, three, index_map);
    EXPECT_EQ(t[0].r, 0);
    EXPECT_EQ(t[255].r, 0);
    EXPECT_GT(t[128].r, 250);
    const uint8_t clear[] = {2, 9, 9, 9, 0, 9, 9, 9, 255};
    gradient_build_table(&t, clear, index_map);
    EXPECT_EQ(t[0].a, 255);
    EXPECT_EQ(t[255].a, 0);
}

struct DrawContext : ::testing::Test {
    uint32_t pixels[64 * 64] = {};
    DrawTarget target = {64, 64, 0xFFFFFF, 0};
    GraphicsContext* g = nullptr;
    void SetUp() override { g = gfx_new(target, pixels); }
    void TearDown() override { gfx_delete(g); }
    static bool same(const agg::trans_affine& a, const agg::trans_affine& b) {
        double x[6], y[6];
        a.store_to(x); b.store_to(y);
        for (int i = 0; i < 6; i++) if (std::fabs(x[i] - y[i]) > 1e-9) return false;
        return true;
    }
};

TEST_F(DrawContext, MatrixOperationsAndTheStack) {
    gfx_rotate(g, 370);
    agg::trans_affine a = g->matrix;
    gfx_reset_matrix(g);
    gfx_rotate(g, 10);
    EXPECT_TRUE(same(a, g->matrix));
    // op first, then the former matrix: translate then scale maps 1,1 to (1*2+5, 1*2+5)
    gfx_reset_matrix(g);
    gfx_translate(g, 5, 5);
    gfx_scale(g, 2, 2);
    double x = 1, y = 1;
    g->matrix.transform(&x, &y);
    EXPECT_DOUBLE_EQ(x, 7);
    EXPECT_DOUBLE_EQ(y, 7);
    gfx_push_matrix(g);
    gfx_reset_matrix(g);
    gfx_pop_matrix(g);
    gfx_pop_matrix(g);   // empty: nothing
    x = 1; y = 1;
    g->matrix.transform(&x, &y);
    EXPECT_DOUBLE_EQ(x, 7);
    // a singular matrix stays as it is, finite
    gfx_scale(g, 0, 0);
    agg::trans_affine before = g->matrix;
    gfx_invert_matrix(g);
    EXPECT_TRUE(same(before, g->matrix));
}

TEST_F(DrawContext, StateDefaultsAndSetters) {
    EXPECT_EQ(g->state.pen.r, 255);
    EXPECT_TRUE(g->state.pen_on);
    EXPECT_EQ(g->state.fill_kind, FILL_NONE);
    EXPECT_EQ(g->state.image_filter, 1);
    gfx_set_line_width(g, 0);
    EXPECT_EQ(g->state.line_width, 1.0);
    gfx_set_line_width(g, -3);
    EXPECT_EQ(g->state.line_width, 1.0);
    gfx_set_pen(g, {1, 2, 3, 0}, nullptr, 0, 0);
    EXPECT_FALSE(g->state.pen_on);
    gfx_set_pattern_colour(g, {9, 9, 9, 0});
    EXPECT_FALSE(g->state.pattern_on);
    EXPECT_EQ(g->state.dash.r, 0);   // kept when switched off
    gfx_set_gamma(g, 2.0);
    EXPECT_EQ(g->gamma_table[0], 0);
    EXPECT_EQ(g->gamma_table[255], 255);
    EXPECT_EQ(g->gamma_table[64], (uint8_t)(std::pow(64 / 255.0, 0.5) * 255 + 0.5));
}

TEST_F(DrawContext, TablesAndDashArraysAreFreedOnceWhateverTheRecordsShare) {
    // shared by records split by a clip, set twice in a row, set with no shape after it:
    // the context owns each one; the sanitizer build sees a double free or a leak
    double dashes[2] = {3, 3};
    uint8_t colours[] = {2, 255, 0, 0, 0, 0, 0, 255, 0};
    gfx_set_line_pattern(g, dashes, 2);
    gfx_set_gradient(g, 3, 0, 0, 0, 10, 0, 1, 1, colours, 0);
    gfx_add_box(g, 1, 1, 10, 10);
    gfx_add_clip(g, 0, 0, 63, 63);
    gfx_add_box(g, 20, 20, 30, 30);
    gfx_set_line_pattern(g, dashes, 2);
    gfx_set_line_pattern(g, dashes, 2);
    gfx_set_gradient(g, 0, 0, 0, 0, 10, 0, 1, 1, colours, 0);
    EXPECT_EQ(g->records.size(), 3u);
    EXPECT_EQ(g->records[0].dash_array, g->records[2].dash_array);
    EXPECT_EQ(g->dash_arrays.size(), 3u);
    EXPECT_EQ(g->tables.size(), 2u);
    gfx_render(g);
}

TEST_F(DrawContext, DegenerateDashesAndHugeSplinesStayBounded) {
    double zero[2] = {0, 0};
    gfx_set_line_pattern(g, zero, 2);
    gfx_set_pattern_colour(g, {0, 0, 255, 255});
    gfx_add_line(g, 0, 10, 63, 10);
    double fine[2] = {1e-6, 1e-6};
    gfx_set_line_pattern(g, fine, 2);
    gfx_add_line(g, -1e6, 20, 1e6, 20);
    gfx_render(g);   // returns: no endless dash of no length, no millions of tiny dashes
    gfx_begin_path(g, 0, 0);
    for (int i = 1; i < 100; i++) gfx_line_to(g, i, i % 2 ? 10 : 0);
    gfx_add_spline(g, INT_MAX, false);
    EXPECT_LE(g->path.total_vertices(), 1000000u + 400);
}

TEST_F(DrawContext, ClipRecordsCopyNoState) {
    gfx_set_line_width(g, 7);
    gfx_add_clip(g, 1, 2, 3, 4);
    const ShapeRecord& r = g->records.back();
    EXPECT_EQ(r.kind, FILL_CLIP);
    EXPECT_EQ(r.line_width, 1.0);
    EXPECT_EQ(r.pen.a, 0);
    EXPECT_EQ(r.line_join, 2);
    EXPECT_EQ(r.geometry[3], 4.0);
}

// The entry the draw effect calls: the face colour gives the default pen as its complement.
struct DrawEntry : ::testing::Test {
    void SetUp() override { boot_core_init(); }
    uint32_t run(int32_t colour, const char* block_text, uint32_t at) {
        Cell image = *img_make(nullptr, 20, 20);
        img_clear(&image);
        gc_protect_value(&image);
        Cell block = *eval_do_cstring(block_text);
        gc_protect_value(&block);
        draw_run_block(&image, colour, &block);
        uint32_t p = img_pixels(&image)[at];
        gc_unprotect(2);
        return p;
    }
};

TEST_F(DrawEntry, DefaultPenIsTheComplementOfTheFaceColour) {
    const char* line = "[line-width 3 line 0x10 19x10]";
    EXPECT_EQ(run(0x00C8C8C8, line, 10 * 20 + 10), 0x00373737u);   // 200 gives 55
    EXPECT_EQ(run(0x00FF0000, line, 10 * 20 + 10), 0x0000FFFFu);   // red gives cyan
    EXPECT_EQ(run(0x00102030, line, 10 * 20 + 10), 0x00EFDFCFu);
    EXPECT_EQ(run(-1, line, 10 * 20 + 10), 0x00FFFFFFu);
    EXPECT_EQ(run(0, line, 10 * 20 + 10), 0x00FFFFFFu);
}

TEST_F(DrawEntry, ValuesThatAreNotImagesAndErrorsInsideTheRunAreRaised) {
    Cell not_image, block, error;
    val_init_integer(&not_image, 5);
    block = *eval_do_cstring("[]");
    gc_protect_value(&block);
    EXPECT_FALSE(err_try([&] { draw_run_block(&not_image, -1, &block); }, &error));
    EXPECT_EQ(err_code(&error), 305);
    uint32_t protect = ProtectStack->tail;
    Cell image = *img_make(nullptr, 4, 4);
    gc_protect_value(&image);
    Cell bad = *eval_do_cstring("[push [box 0x0 2x2 (paren)]]");
    gc_protect_value(&bad);
    EXPECT_FALSE(err_try([&] { draw_run_block(&image, -1, &bad); }, &error));
    EXPECT_EQ(err_code(&error), 305);
    EXPECT_EQ(ProtectStack->tail, protect + 2);
    gc_unprotect(3);
}

}  // namespace
