// The color helpers and the compositor's per-pixel blends: HSV both ways, bevel and key colors.
#include <gtest/gtest.h>
#include "gui/color.h"
#include "gui/comp.h"

namespace {

TEST(GuiComp, HsvBothWays) {
    struct Case { int32_t rgb; bool hue; double h, s, v; };
    const Case cases[] = {
        {0xFF0000, true, 360, 1, 1}   /* red comes out of the last sextant */, {0x00FF00, true, 120, 1, 1}, {0x0000FF, true, 240, 1, 1},
        {0xFFFF00, true, 60, 1, 1}, {0x00FFFF, true, 180, 1, 1}, {0xFF00FF, true, 300, 1, 1},
        {0x808080, false, 0, 0, 128 / 255.0}, {0x000000, false, 0, 0, 0},
        {0xC80000, true, 360, 1, 200 / 255.0},
    };
    for (const Case& c : cases) {
        double h, s, v;
        EXPECT_EQ(color_rgb_to_hsv(c.rgb, &h, &s, &v), c.hue) << std::hex << c.rgb;
        EXPECT_NEAR(h, c.h, 1e-9) << std::hex << c.rgb;
        EXPECT_NEAR(s, c.s, 1e-9) << std::hex << c.rgb;
        EXPECT_NEAR(v, c.v, 1e-9) << std::hex << c.rgb;
        if (c.hue) {
            EXPECT_EQ(color_hsv_to_rgb(c.h, c.s, c.v), c.rgb) << std::hex << c.rgb;
        }
    }
    EXPECT_EQ(color_hsv_to_rgb(360, 1, 1), 0xFF0000) << "360 degrees is 0";
}

TEST(GuiComp, BevelLightAndDark) {
    struct Case { int32_t color, light, dark; };
    const Case cases[] = {
        {0x808080, 0xBFBFBF, 0x414141}, {0xF0F0F0, 0xFFFFFF, 0xB1B1B1}, {0x202020, 0x5F5F5F, 0x000000},
        {0xFF0000, 0xFF0000, 0xBF0000},   // a full red has no lighter value
        {0x300000, 0x6F0000, 0x000000},   // too dark for a darker one
    };
    for (const Case& c : cases) {
        int32_t light, dark;
        color_bevel(c.color, &light, &dark);
        EXPECT_EQ(light, c.light) << std::hex << c.color;
        EXPECT_EQ(dark, c.dark) << std::hex << c.color;
    }
}

// The compositor, the effects and the color natives share these: what one caller sees, all do.
TEST(GuiComp, OneBehaviourForEveryCaller) {
    struct TupleCase { int length; uint8_t r, g, b; int32_t color; };
    const TupleCase tuples[] = {
        {3, 0x12, 0x34, 0x56, 0x123456}, {4, 0xFF, 0x00, 0x80, 0xFF0080},
    };
    for (const TupleCase& c : tuples) {
        Cell t;
        val_clear(&t, T_TUPLE);
        t.p.tuple.length = (uint8_t)c.length;
        t.p.tuple.bytes[0] = c.r, t.p.tuple.bytes[1] = c.g, t.p.tuple.bytes[2] = c.b;
        EXPECT_EQ(color_from(&t), c.color) << c.length;
    }
    Cell other;
    val_init_integer(&other, 0x123456);
    EXPECT_EQ(color_from(&other), -1) << "only a tuple is a color";
    val_init_none(&other);
    EXPECT_EQ(color_from(&other), -1);

    // A value past 1 or below 0 is held at the channel's end instead of spilling into the next one.
    EXPECT_EQ(color_hsv_to_rgb(0, 0, 1.5), 0xFFFFFF);
    EXPECT_EQ(color_hsv_to_rgb(0, 1, -0.5), 0x000000);
    EXPECT_EQ(color_hsv_to_rgb(120, 2, 1), 0x00FF00);

    // None (any negative color) is shaded as black, not as the grey its bits would make.
    for (int32_t none : {-1, (int32_t)0x80FFFFFF}) {
        int32_t light, dark;
        color_bevel(none, &light, &dark);
        EXPECT_EQ(light, 0x3F3F3F) << std::hex << none;
        EXPECT_EQ(dark, 0x000000) << std::hex << none;
    }
}

TEST(GuiComp, BlendModes) {
    struct Case { int mode; int32_t level; uint32_t source, target, out; bool written; };
    const Case cases[] = {
        {0, 0x00FF00, 0x0000FF00, 0x11223344, 0x11223344, false},   // the key color is not copied
        {0, 0x00FF00, 0xFF00FF01, 0x11223344, 0xFF00FF01, true},    // any other color is, T and all
        {1, 100, 0x00101010, 0x00FFFFFF, 0x00FFFFFF, false},        // dark: at or below the level
        {1, 100, 0x00C0C0C0, 0x00000000, 0x00C0C0C0, true},
        {2, 0, 0x00123456, 0x00FFFFFF, 0x00123456, true},           // opaque source
        {2, 0, 0xFF123456, 0x00ABCDEF, 0x00ABCDEF, false},          // fully transparent source
        {2, 0, 0x80FF0000, 0x400000FF, 0x407F0080, true},           // half: mixed, the target's T kept
    };
    for (const Case& c : cases) {
        uint32_t t = c.target;
        EXPECT_EQ(comp_blend_pixel(c.source, &t, c.mode, c.level), c.written) << c.mode << " " << std::hex << c.source;
        EXPECT_EQ(t, c.out) << c.mode << " " << std::hex << c.source;
    }
}

}  // namespace
