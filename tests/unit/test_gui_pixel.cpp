// The window layer's pixel converters: the fast 3-3-2, 5-6-5 and 24-bit forms against the
// general masked converter, palette indexes, the 2x2 dither between levels and grey levels.
#include <gtest/gtest.h>
#include "gui/pixel.h"

namespace {

// Runs sample colours through pixel converters set up for various screen layouts and compares the
// results with known values or with each other. A converter is filled in first, from channel
// masks, palette bits or a grey depth, and then pix_use selects the conversion that is called
// through its function pointer. The last argument of that call is 0 or 1 and matters for
// dithering, where the two may give neighbouring levels. The samples include values with the top
// byte set, which must not reach the result.
const uint32_t Samples[] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x808080, 0x123456,
                            0xFEDCBA, 0x7F7F7F, 0x010203, 0xFF123456, 0x80FFFFFF};

TEST(GuiPixel, FastConvertersAgreeWithTheMaskedOne) {
    struct Case { const char* what; PixelConverterKind fast; uint32_t r, g, b; };
    const Case cases[] = {
        {"24-bit", PIX_888, 0xFF0000, 0xFF00, 0xFF},
        {"5-6-5", PIX_565, 0xF800, 0x07E0, 0x001F},
        {"3-3-2 with blue on top", PIX_332, 0x07, 0x38, 0xC0},
    };
    for (const Case& c : cases) {
        PixelConverter fast{}, general{};
        pix_from_masks(&general, c.r, c.g, c.b);
        pix_use(&general, PIX_CHANNEL);
        // The fast converter gets no masks, because its layout is built in; the masks in the table
        // describe that same layout to the general one.
        pix_use(&fast, c.fast);
        for (uint32_t p : Samples)
            EXPECT_EQ(fast.convert(&fast, p, 0), general.convert(&general, p, 0)) << c.what << " " << std::hex << p;
    }
}

// For 5-6-5 grey, 0x80 keeps its top bits: 16 of 31 for red and blue and 32 of 63 for green, so
// 0x8000 + 0x400 + 0x10 = 0x8410. In BGR order red has the lowest mask, which turns 0x123456 into
// 0x563412.
TEST(GuiPixel, KnownPixelsOfEachLayout) {
    struct Case { const char* what; uint32_t r, g, b; uint32_t in, out; };
    const Case cases[] = {
        {"5-6-5 grey", 0xF800, 0x07E0, 0x001F, 0x808080, 0x8410},
        {"5-6-5 white", 0xF800, 0x07E0, 0x001F, 0xFFFFFF, 0xFFFF},
        {"24-bit ignores transparency", 0xFF0000, 0xFF00, 0xFF, 0xFF123456, 0x123456},
        {"BGR order", 0xFF, 0xFF00, 0xFF0000, 0x123456, 0x563412},
        {"5-5-5", 0x7C00, 0x03E0, 0x001F, 0x00FF00, 0x03E0},
        {"3-3-2 red", 0x07, 0x38, 0xC0, 0xFF0000, 0x07},
    };
    for (const Case& c : cases) {
        PixelConverter v{};
        pix_from_masks(&v, c.r, c.g, c.b);
        pix_use(&v, PIX_CHANNEL);
        EXPECT_EQ(v.convert(&v, c.in, 0), c.out) << c.what;
    }
}

// Red takes the highest bits of the index and blue the lowest. Depth 8 splits 3-3-2, so full red
// is 7 << 5 = 224; depth 4 splits 1-2-1, so full green is 3 << 1 = 6.
TEST(GuiPixel, PaletteIndexes) {
    struct Case { int depth; uint32_t in, index; };
    const Case cases[] = {
        {8, 0xFFFFFF, 255}, {8, 0xFF0000, 224}, {8, 0x0000FF, 3}, {8, 0x000000, 0},
        {6, 0xFFFFFF, 63}, {6, 0x00FF00, 12}, {3, 0xFFFFFF, 7}, {3, 0x00FF00, 2}, {4, 0x00FF00, 6},
    };
    for (const Case& c : cases) {
        int r, g, b;
        ASSERT_TRUE(pix_palette_bits(c.depth, &r, &g, &b));
        PixelConverter v{};
        pix_from_palette(&v, r, g, b);
        pix_use(&v, PIX_CHANNEL);
        EXPECT_EQ(v.convert(&v, c.in, 0), c.index) << "depth " << c.depth << " " << std::hex << c.in;
    }
    int r, g, b;
    // Two bits cannot hold three channels, so the split is refused.
    EXPECT_FALSE(pix_palette_bits(2, &r, &g, &b));
    ASSERT_TRUE(pix_palette_bits(7, &r, &g, &b));
    // Packs the three counts into one number to compare them at once: 2 red, 3 green and 2 blue
    // bits.
    EXPECT_EQ(r * 100 + g * 10 + b, 232);
}

// Level 16 of 5 bits stands for 132 (16 * 8 + 4) and level 15 for 123. So 132 gives 16 on both
// pixels, while 130 gives 15 on one and 16 on the other.
TEST(GuiPixel, DitherSplitsOnlyValuesBetweenLevels) {
    PixelConverter v{};
    pix_from_masks(&v, 0xF800, 0x07E0, 0x001F);
    pix_use(&v, PIX_CHANNEL_DITHER);
    struct Case { uint32_t in; uint32_t even, odd; };
    const Case cases[] = {
        {0x000000, 0, 0}, {0xFFFFFF, 0xFFFF, 0xFFFF},
        {0x000084, 16, 16},   // 132 lies on a level of 5 bits
        {0x000082, 15, 16},   // 130 lies between two levels
        {0x820000, 15 << 11, 16 << 11},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(v.convert(&v, c.in, 0), c.even) << std::hex << c.in;
        EXPECT_EQ(v.convert(&v, c.in, 1), c.odd) << std::hex << c.in;
    }
}

// The coloured rows fit the plain mean of the channels: (0x30 + 0x60 + 0x90) / 3 = 0x60, and 255 /
// 3 = 85, whose top 4 bits are 5. With one bit the step from 0 to 1 lies between 0x7F and 0x80.
TEST(GuiPixel, GreyLevels) {
    struct Case { int bits; PixelConverterKind kind; uint32_t in; uint32_t even, odd; };
    const Case cases[] = {
        {1, PIX_GREY, 0xFFFFFF, 1, 1}, {1, PIX_GREY, 0x7F7F7F, 0, 0}, {1, PIX_GREY, 0x808080, 1, 1},
        {1, PIX_GREY_DITHER, 0x808080, 0, 1}, {1, PIX_GREY_DITHER, 0xFFFFFF, 1, 1},
        {1, PIX_GREY_DITHER, 0x000000, 0, 0}, {8, PIX_GREY, 0x306090, 0x60, 0x60},
        {4, PIX_GREY, 0xFF0000, 5, 5},
    };
    for (const Case& c : cases) {
        PixelConverter v{};
        pix_set_grey(&v, c.bits);
        pix_use(&v, c.kind);
        EXPECT_EQ(v.convert(&v, c.in, 0), c.even) << c.bits << " bits " << std::hex << c.in;
        EXPECT_EQ(v.convert(&v, c.in, 1), c.odd) << c.bits << " bits " << std::hex << c.in;
    }
}

// A fast form is picked when the masks match it exactly, so swapped red and blue at depth 24 fall
// back to the general converter. Asking for dither at depth 8 also gives up the fast 3-3-2 form.
TEST(GuiPixel, ChoiceByDepthAndMasks) {
    struct Case { int depth; bool exclusive, dither, mono; uint32_t r, g, b; PixelConverterKind kind; };
    const Case cases[] = {
        {24, false, false, false, 0xFF0000, 0xFF00, 0xFF, PIX_888},
        {24, false, true, false, 0xFF0000, 0xFF00, 0xFF, PIX_888},   // no dither above 8 bits
        {24, false, false, false, 0xFF, 0xFF00, 0xFF0000, PIX_CHANNEL},
        {16, false, false, false, 0xF800, 0x07E0, 0x001F, PIX_565},
        {15, false, false, false, 0x7C00, 0x03E0, 0x001F, PIX_CHANNEL},
        {8, true, false, false, 0x07, 0x38, 0xC0, PIX_332},
        {8, true, true, false, 0x07, 0x38, 0xC0, PIX_CHANNEL_DITHER},
        {8, false, true, false, 0, 0, 0, PIX_CHANNEL_DITHER},
        {1, false, false, true, 0, 0, 0, PIX_GREY},
        {4, false, true, true, 0, 0, 0, PIX_GREY_DITHER},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pix_choose(c.depth, c.exclusive, c.dither, c.mono, false, c.r, c.g, c.b), c.kind) << "depth " << c.depth;
}

}  // namespace
