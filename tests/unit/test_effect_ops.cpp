// The effect operations on image! values without a display: exact pixels where the formulas fix
// them, shape properties where the tracing is free, and what happens on a face color alone.
#include "test_effect_support.h"
#include <algorithm>

namespace {

using Pixels = std::vector<uint32_t>;
using EffectOps = EffectTest;

// The top byte holds transparency, so 0x00 is opaque, 0x80 is half transparent and 0xFF is fully
// clear; red, green and blue follow. An operation that handles the top byte wrongly therefore
// shows up on P1 even when its colours are right.
const uint32_t P0 = 0x00102030, P1 = 0x80F0E0D0;   // one opaque pixel, one half transparent

// The expected values can be worked by hand. [luma 20] adds to each channel and saturates: 0xF0 +
// 20 = 260 becomes 0xFF. [multiply 128.64.255] scales by m / 128, so 128 is neutral and 48 * 255 /
// 128 = 95 = 0x5F. [gradmul] adds 255 * m / 128 - 255 instead: column 1 has m = 64, giving 240 +
// 127 - 255 = 112 = 0x70. In [convolve], a divisor of 0 means the kernel's sum, and the result
// comes out opaque, so P1 loses its 0x80.
TEST_F(EffectOps, PixelFormulasOnColorAndTransparency) {
    struct Case {
        const char* effect;
        Pixels expected;
    } cases[] = {
        {"[invert]", {0x00EFDFCF, 0x800F1F2F}},
        {"[luma 20]", {0x00243444, 0x80FFF4E4}},
        {"[luma -20]", {0x00000C1C, 0x80DCCCBC}},
        {"[grayscale]", {0x001C1C1C, 0x80E3E3E3}},
        {"[alphamul 255]", {0xFF102030, 0xFFF0E0D0}},
        {"[alphamul 0]", {P0, P1}},
        {"[alphamul 128]", {0x80102030, 0xC0F0E0D0}},
        {"[difference 10.20.30]", {0x00060C12, 0x80E6CCB2}},
        {"[difference 16]", {0x00001020, 0x80E0D0C0}},
        {"[multiply 128.64.255]", {0x0010105F, 0x80F070FF}},
        {"[tint 0]", {0x00101E2F, 0x80EFE1D0}},
        {"[tint 90]", {0x002F1F28, 0x80D0E0D7}},
        {"[contrast 0]", {P0, P1}},
        {"[contrast 18]", {0x00000000, 0x80FFFFFF}},
        {"[contrast -18]", {0x0052585F, 0x80AEA8A1}},
        {"[colorize 100.100.100]", {0x00121212, 0x805E5E5E}},
        {"[gradmul 1x0 128.128.128 0.0.0]", {P0, 0x80706050}},
        {"[gradcol 1x0 128.128.128 255.255.255]", {P0, 0x80FFFFFF}},
        {"[convolve [0 0 0 0 1 0 0 0 0] 0 0 false]", {P0, 0x00F0E0D0}},
        {"[convolve [0 0 0 0 1 0 0 0 0] 1 10]", {0x001A2A3A, 0x00FAEADA}},
        {"[convolve [0 0 0 0 1 0 0 0 0] 1 0 true]", {0x00202020, 0x00E0E0E0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effect);
        // The face is built anew for each case, so a stray write by one effect can't change the
        // input of the next.
        Cell face = image(2, 1, {P0, P1});
        Cell out = walk(c.effect, face);
        EXPECT_EQ(pixels(out), c.expected);
        EXPECT_EQ(pixels(face), (Pixels{P0, P1})) << "the face's own image is never written";
    }
}

// Out-of-range turns are held at their limit rather than wrapped round the colour circle: a tint
// of 500 acts as 180, not as 500 - 360 = 140.
TEST_F(EffectOps, TintClampsItsAngleAndHsvMovesHueAndValue) {
    Pixels in = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00808080, 0x40123456, 0x00FFFFFF};
    EXPECT_EQ(pixels(walk("[tint 500]", image(6, 1, in))), pixels(walk("[tint 180]", image(6, 1, in))));
    // hsv: a grey keeps no hue and only its value moves; a pure color turns by the red byte.
    Cell out = walk("[hsv 127.128.255]", image(2, 1, {0x00404040, 0x00FF0000}));
    // The first byte, 127, would turn a hue, but 0x404040 has none to turn. The last byte, 255,
    // lifts its value from 64 to 255, hence white.
    EXPECT_EQ(pixels(out)[0], 0x00FFFFFFu);
    out = walk("[hsv 255.128.128]", image(2, 1, {0x0000FF00, 0x00FF0000}));
    EXPECT_EQ(pixels(out)[0], 0x00FF00FFu) << "hue 120 + 180 degrees is magenta";
    EXPECT_EQ(pixels(out)[1], 0x00FF0000u) << "red's hue is 360, where the turn is capped";
}

// With no image to work on, the operations rewrite the face colour itself, and a chain passes the
// changed colour along: in [invert luma 1] the red 10 becomes 245, then 246 = 0xF6. A face colour
// of none is reported as -1 and stays so; it is not taken for a number to invert or brighten.
TEST_F(EffectOps, OperationsWithoutAnImageChangeTheFaceColor) {
    struct Case {
        const char* effect;
        const char* color;
        int32_t expected;
    } cases[] = {
        {"[invert]", "10.20.30", 0xF5EBE1},   {"[luma 5]", "10.20.30", 0x0F1923},
        {"[grayscale]", "10.20.30", 0x121212}, {"[tint 0]", "16.32.48", 0x101E2F},
        {"[colorize 100.100.100]", "10.20.240", 0x5E5E5E},
        {"[invert luma 1]", "10.20.30", 0xF6ECE2}, {"[invert]", "none", -1}, {"[luma 5]", "none", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effect);
        // Starts at 0, which no case expects, so a walk that never reports the colour fails each
        // row.
        int32_t color = 0;
        Cell none;
        val_init_none(&none);
        Cell out = walk(c.effect, none, c.color, 4, 4, 0, 0, -1, &color);
        EXPECT_EQ(out.type, T_NONE);
        EXPECT_EQ(color, c.expected);
    }
}

// The source pixels are numbered 1 2 3 over 4 5 6, so each expected list reads as a map of where
// pixels went. Turns run clockwise: [rotate 90] puts 4 1 in the first row, and a 45 degree turn
// leaves the image as it was.
TEST_F(EffectOps, GeometryMovesPixelsExactly) {
    // Transparent white: what [crop] gives for the part of its area lying outside the image.
    // Cropping 2x2 at 2x1 catches only pixel 6, so the other three are F.
    const uint32_t F = 0xFFFFFFFF;
    struct Case {
        const char* effect;
        // The face size decides the result of [tile], [fit], [clip] and of [crop] or [extend]
        // without a size. The offset x, y matters to [tile-vidu], which lines its pattern up with
        // the window: at x = -1 the first column shows source column -1 mod 3 = 2, so the row
        // reads 3 1 2.
        int face_w, face_h, x, y;
        // Size of the result, which need not be that of the face: a quarter turn swaps 3x2 to 2x3,
        // and [extend 0x0 2x1] adds two columns and one row to make 5x3.
        int w, h;
        Pixels expected;
    } cases[] = {
        {"[flip]", 3, 2, 0, 0, 3, 2, {3, 2, 1, 6, 5, 4}},
        {"[flip 0x1]", 3, 2, 0, 0, 3, 2, {4, 5, 6, 1, 2, 3}},
        {"[flip 1x1]", 3, 2, 0, 0, 3, 2, {6, 5, 4, 3, 2, 1}},
        {"[flip 0x0]", 3, 2, 0, 0, 3, 2, {1, 2, 3, 4, 5, 6}},
        {"[rotate 90]", 3, 2, 0, 0, 2, 3, {4, 1, 5, 2, 6, 3}},
        {"[rotate 270]", 3, 2, 0, 0, 2, 3, {3, 6, 2, 5, 1, 4}},
        {"[rotate 180]", 3, 2, 0, 0, 3, 2, {6, 5, 4, 3, 2, 1}},
        {"[rotate 45]", 3, 2, 0, 0, 3, 2, {1, 2, 3, 4, 5, 6}},
        {"[rotate 90 rotate 270]", 3, 2, 0, 0, 3, 2, {1, 2, 3, 4, 5, 6}},
        {"[rotate 180 rotate 180]", 3, 2, 0, 0, 3, 2, {1, 2, 3, 4, 5, 6}},
        {"[reflect 0x1]", 3, 2, 0, 0, 3, 2, {1, 2, 3, 1, 2, 3}},
        {"[reflect 0x-1]", 3, 2, 0, 0, 3, 2, {4, 5, 6, 4, 5, 6}},
        {"[reflect 1x0]", 3, 2, 0, 0, 3, 2, {1, 2, 1, 4, 5, 4}},
        {"[reflect -1x0]", 3, 2, 0, 0, 3, 2, {3, 2, 3, 6, 5, 6}},
        {"[crop 1x0 2x2]", 3, 2, 0, 0, 2, 2, {2, 3, 5, 6}},
        {"[crop 2x1 2x2]", 3, 2, 0, 0, 2, 2, {6, F, F, F}},
        {"[crop -1x0 2x1]", 3, 2, 0, 0, 2, 1, {F, 1}},
        {"[crop 7x7 1x1]", 3, 2, 0, 0, 1, 1, {F}},
        {"[crop 1x1]", 2, 1, 0, 0, 2, 1, {5, 6}},
        {"[tile]", 5, 3, 0, 0, 5, 3, {1, 2, 3, 1, 2, 4, 5, 6, 4, 5, 1, 2, 3, 1, 2}},
        {"[tile-vidu]", 3, 2, 1, 1, 3, 2, {5, 6, 4, 2, 3, 1}},
        {"[tile-vidu]", 3, 2, -1, 0, 3, 2, {3, 1, 2, 6, 4, 5}},
        {"[clip]", 2, 3, 0, 0, 2, 3, {1, 2, 4, 5, 0x090909, 0x090909}},
        {"[fit]", 6, 4, 0, 0, 6, 4, {1, 1, 2, 2, 3, 3, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 4, 4, 5, 5, 6, 6}},
        {"[fit]", 2, 1, 0, 0, 2, 1, {1, 2}},
        {"[fit]", 5, 2, 0, 0, 5, 2, {1, 2, 2, 3, 3, 4, 5, 5, 6, 6}},
        {"[extend 0x0 2x1]", 3, 2, 0, 0, 5, 3, {1, 1, 1, 2, 3, 1, 1, 1, 2, 3, 4, 4, 4, 5, 6}},
        {"[extend 5x5 2x1]", 3, 2, 0, 0, 3, 2, {1, 2, 3, 4, 5, 6}},
        {"[extend]", 4, 2, 0, 0, 4, 2, {1, 2, 2, 3, 4, 5, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effect);
        Cell face = image(3, 2, {1, 2, 3, 4, 5, 6});
        Cell out = walk(c.effect, face, "9.9.9", c.face_w, c.face_h, c.x, c.y);
        ASSERT_EQ(out.type, T_IMAGE);
        // The size is compared as well as the pixels, since a 2x3 and a 3x2 result could hold the
        // same flat list.
        EXPECT_EQ(size(out), std::make_pair(c.w, c.h));
        EXPECT_EQ(pixels(out), c.expected);
        EXPECT_EQ(pixels(face), (Pixels{1, 2, 3, 4, 5, 6}));
    }
}

// The smaller of the two ratios sets the scale, and fractions are dropped. A 12x4 face allows 4
// across and 2 down, so 3x2 becomes 6x4. A 1x100 face allows 1/3, and 2/3 of a row truncates to
// height 0, so the effect can itself produce an empty image.
TEST_F(EffectOps, AspectKeepsTheProportionsInsideTheFace) {
    struct Case {
        int face_w, face_h, w, h;
    } cases[] = {{6, 6, 6, 4}, {9, 2, 3, 2}, {12, 4, 6, 4}, {1, 100, 1, 0}};
    for (const Case& c : cases) {
        Cell out = walk("[aspect]", image(3, 2, {7}), "none", c.face_w, c.face_h);
        EXPECT_EQ(size(out), std::make_pair(c.w, c.h)) << c.face_w << "x" << c.face_h;
    }
}

TEST_F(EffectOps, GradientsStartAndEndOnTheirColors) {
    Cell none;
    val_init_none(&none);
    // Columns from the left: channel = from + d * i / n.
    Cell out = walk("[gradient 1x0 0.0.0 100.200.40]", none, "none", 4, 1);
    // With n = 4 and i = 1 the channels are 100 / 4 = 25, 200 / 4 = 50 and 40 / 4 = 10, that is
    // 0x19320A. Since i stops at n - 1, the last column reaches three quarters of the way and
    // never the end colour itself.
    EXPECT_EQ(pixels(out), (Pixels{0x00000000, 0x0019320A, 0x00326414, 0x004B961E}));
    EXPECT_EQ(pixels(walk("[gradient 0.0.0 100.200.40]", none, "none", 4, 1)), pixels(out)) << "no pair: from the left";
    EXPECT_EQ(pixels(walk("[gradient -1x0 0.0.0 100.200.40]", none, "none", 4, 1)),
              (Pixels{0x004B961E, 0x00326414, 0x0019320A, 0x00000000}));
    EXPECT_EQ(pixels(walk("[gradient 0x1 0.0.0 100.200.40]", none, "none", 1, 4)), pixels(out));
    EXPECT_EQ(pixels(walk("[gradient 0x-1 0.0.0 100.200.40]", none, "none", 1, 4)),
              (Pixels{0x004B961E, 0x00326414, 0x0019320A, 0x00000000}));
    // One tuple runs to the face color; none runs from the face color to its complement.
    EXPECT_EQ(pixels(walk("[gradient 200.0.0]", none, "0.0.200", 2, 1)), (Pixels{0x00C80000, 0x00640064}));
    // The complement of 10.20.30 is 245.235.225. Halfway there each channel meets at 127: 10 + 235
    // / 2, 20 + 215 / 2 and 30 + 195 / 2, with the halves dropped.
    EXPECT_EQ(pixels(walk("[gradient]", none, "10.20.30", 2, 1)), (Pixels{0x000A141E, 0x007F7F7F}));
    // 0x0: radial from the top-right corner; the count is floor(4 * 1.414...) = 5.
    out = walk("[gradient 0x0 10.10.10 250.250.250]", none, "none", 4, 4);
    EXPECT_EQ(at(out, 3, 0), 0x000A0A0Au);
    // The opposite corner lies at 3 * 1.414 = 4.24, taken as step 4 of 5: 10 + 240 * 4 / 5 = 202 =
    // 0xCA.
    EXPECT_EQ(at(out, 0, 3), 0x00CACACAu);
    EXPECT_EQ(at(out, 0, 0), 0x009A9A9Au);   // distance 3 along the top row
    Cell br = walk("[gradient 1x-1 10.10.10 250.250.250]", none, "none", 4, 4);
    EXPECT_EQ(at(br, 0, 3), 0x000A0A0Au) << "x > 0, y < 0: from the bottom-left";
    // A wide face scales its long side into the short one: columns 0..7 of 8x2 fold onto 0..1.
    Cell wide = walk("[gradient 1x1 0.0.0 255.255.255]", none, "none", 8, 2);
    EXPECT_EQ(at(wide, 0, 0), 0u);
    EXPECT_EQ(at(wide, 3, 0), 0u);
    EXPECT_EQ(at(wide, 4, 0), at(wide, 7, 0));
    // Every pixel of a gradient is opaque, also on an image that had transparency.
    Cell painted = walk("[invert gradient 1x0 0.0.0 9.9.9]", image(2, 1, {P1}), "none", 2, 1);
    for (uint32_t p : pixels(painted)) EXPECT_EQ(p >> 24, 0u);
}

TEST_F(EffectOps, NeighbourhoodFiltersOnAThreeByThree) {
    // Red carries 10 to 90 in reading order, with the middle cell replaced by the argument. The
    // four direct neighbours of the centre are then 20, 40, 60 and 80, which sum to 200. The 0x40
    // on top shows whether a filter keeps transparency.
    auto grid = [this](int centre) {
        return image_by(3, 3, [centre](int x, int y) {
            int r = x == 1 && y == 1 ? centre : 10 * (y * 3 + x + 1);
            return (uint32_t)(0x40000000 | r << 16);
        });
    };
    Cell blurred = walk("[blur]", grid(100));
    EXPECT_EQ(at(blurred, 1, 1), 0x403C0000u) << "(100 + 20 + 40 + 60 + 80) / 5 = 60";
    EXPECT_EQ(at(blurred, 0, 0), 0x400A0000u) << "edges are copied";
    Cell sharp = walk("[sharpen]", grid(100));
    EXPECT_EQ(at(sharp, 1, 1), 0x40960000u) << "(800 - 200) / 4 = 150";
    // (0 - 200) / 4 = -50 must stop at 0, and in the next check (2040 - 200) / 4 = 460 must stop
    // at 255. Without the clamp either would spill into the neighbouring channel or the
    // transparency byte.
    EXPECT_EQ(at(walk("[sharpen]", grid(0)), 1, 1), 0x40000000u) << "negative sums clamp to 0";
    EXPECT_EQ(at(walk("[sharpen]", grid(255)), 1, 1), 0x40FF0000u);
    // A flat image has no gradient: every pixel is mid-grey.
    for (uint32_t p : pixels(walk("[emboss]", image(3, 3, {0x00445566})))) EXPECT_EQ(p, 0x00808080u);
    // A vertical edge: left column 0, the rest 90. Sums span -360..360 after edge repetition.
    Cell edge = walk("[emboss]", image_by(3, 1, [](int x, int) { return x ? 0x5A5A5Au : 0u; }));
    EXPECT_EQ(pixels(edge), (Pixels{0x00FFFFFF, 0x00FFFFFF, 0x00000000}));
    // The averaging kernel repeats the edge pixels: every pixel of 0 90 0 is 270 / 9 = 30.
    Cell avg = walk("[convolve [1 1 1 1 1 1 1 1 1]]", image(3, 1, {0, 0x005A0000, 0}));
    EXPECT_EQ(pixels(avg), (Pixels{0x001E0000, 0x001E0000, 0x001E0000}));
    // The fourth weight picks the left neighbour. The first pixel has none and repeats itself, so
    // 0x10 / 0.5 = 0x20 appears in both of the first two places.
    Cell shift = walk("[convolve [0 0 0 1 0 0 0 0 0] 0.5]", image(3, 1, {0x00100000, 0x00200000, 0x00300000}));
    EXPECT_EQ(pixels(shift), (Pixels{0x00200000, 0x00200000, 0x00400000})) << "left neighbour / 0.5";
    Cell weird = walk("[convolve [0 0 0 0 \"x\" 0 0 0]]", image(1, 1, {0x00010203}));
    EXPECT_EQ(pixels(weird), (Pixels{0x00000000})) << "a non-number counts 0; divisor 0 becomes 1";
}

// The formulas in doubles, pixel by pixel with the edges repeated, against which the faster
// paths are held: whole-number kernels summed in integers, gray and luma by tables and weights.
TEST_F(EffectOps, ConvolveGrayscaleAndLumaGiveTheFormulasInDoubles) {
    // A fixed seed makes the picture repeatable from run to run, and unsigned arithmetic may wrap
    // freely. The low 8 bits are dropped because in a generator modulo a power of two they repeat
    // after very short periods.
    uint32_t seed = 12345;
    auto next = [&seed]() { seed = seed * 1103515245u + 12345u; return seed >> 8; };
    const int w = 7, h = 5;
    // The two calls of next() may run in either order, so compilers can build different pictures.
    // That does no harm, as the reference values below are computed from the picture itself and
    // not from stored constants.
    Cell picture = image_by(w, h, [&](int, int) { return (next() & 0xFFFFFF) | (next() % 3 == 0 ? 0x80000000u : 0); });
    auto near = [&](int x, int y) {
        x = std::clamp(x, 0, w - 1);
        y = std::clamp(y, 0, h - 1);
        return img_pixels(&picture)[y * w + x];
    };
    // The divisor here is the effective one and must be kept in step with the effect text: where
    // the text gives none, it is the kernel's sum, such as 16 for the 1 2 1 kernel.
    struct Case { const char* effect; double k[9]; double divisor, offset; bool gray; };
    const Case cases[] = {
        {"[convolve [0 -1 0 -1 5 -1 0 -1 0]]", {0, -1, 0, -1, 5, -1, 0, -1, 0}, 1, 0, false},
        {"[convolve [1 2 1 2 4 2 1 2 1]]", {1, 2, 1, 2, 4, 2, 1, 2, 1}, 16, 0, false},
        {"[convolve [1 1 1 1 1 1 1 1 1] 7 -3]", {1, 1, 1, 1, 1, 1, 1, 1, 1}, 7, -3, false},
        {"[convolve [-1 0 1 -2 0 2 -1 0 1] 3 128 true]", {-1, 0, 1, -2, 0, 2, -1, 0, 1}, 3, 128, true},
        {"[convolve [0 0 0 0 -1 0 0 0 0] 2 1]", {0, 0, 0, 0, -1, 0, 0, 0, 0}, 2, 1, false},
        {"[convolve [0.5 0 0 0 1 0 0 0 0.25] 1.5 0.5]", {0.5, 0, 0, 0, 1, 0, 0, 0, 0.25}, 1.5, 0.5, false},
    };
    // The reference loops compute each output pixel straight from the source picture, never from
    // earlier output. An effect that filtered in place and read pixels it had already changed
    // would differ from them.
    for (const Case& c : cases) {
        Cell out = walk(c.effect, picture);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                double sum[3] = {0, 0, 0};
                for (int j = 0; j < 3; j++)
                    for (int i = 0; i < 3; i++) {
                        double k = c.k[j * 3 + i];
                        if (k == 0) continue;
                        uint32_t p = near(x + i - 1, y + j - 1);
                        int v[3] = {(int)(p >> 16 & 255), (int)(p >> 8 & 255), (int)(p & 255)};
                        // Grey is the mean of the source pixel in whole numbers, truncated before
                        // the weight is applied. Averaging the finished sums instead would keep
                        // the lost thirds and could differ by one.
                        for (int ch = 0; ch < 3; ch++) sum[ch] += k * (c.gray ? (v[0] + v[1] + v[2]) / 3 : v[ch]);
                    }
                // Starting from 0 leaves the top byte 0, so the result is expected to be opaque
                // even where the source pixel was half transparent.
                uint32_t want = 0;
                for (int ch = 0; ch < 3; ch++) {
                    // The limits -1 and 256 sit just outside the byte range: they keep the
                    // conversion to an integer defined for a quotient of any finite size, without
                    // changing the answer. The cast drops the fraction towards zero, so 255.7
                    // gives 255 and -0.5 gives 0, and the second clamp turns 256 into 255.
                    double q = std::clamp(sum[ch] / c.divisor + c.offset, -1.0, 256.0);
                    want = want << 8 | (uint32_t)std::clamp((int64_t)q, (int64_t)0, (int64_t)255);
                }
                ASSERT_EQ(at(out, x, y), want) << c.effect << " at " << x << "x" << y;
            }
    }
    // Every byte value in each channel, beside others that carry or borrow.
    Cell ramp = image_by(256, 2, [](int x, int y) {
        // Each row runs every channel through all 256 values: red upwards, green downwards, and
        // blue shuffled by the xor, which maps no two columns to the same value. Row 0 is opaque
        // and row 1 half transparent, so a carry out of red would show in the top byte.
        return (uint32_t)(y ? 0x80000000u : 0) | (uint32_t)x << 16 | (uint32_t)(255 - x) << 8 | (uint32_t)(x ^ 0x5A);
    });
    Cell gray = walk("[grayscale]", ramp);
    // 300 and -300 go past the byte range, so every channel must end at 255 or 0. 1 and -1 catch
    // errors at the very ends, where only the value 255 or 0 saturates.
    for (int n : {40, -90, 255, -255, 1, -1, 128, -128, 300, -300}) {
        Cell moved = walk(("[luma " + std::to_string(n) + "]").c_str(), ramp);
        for (int i = 0; i < 512; i++) {
            uint32_t p = img_pixels(&ramp)[i];
            auto by = [n](uint32_t v) { return (uint32_t)std::clamp((int)v + n, 0, 255); };
            ASSERT_EQ(img_pixels(&moved)[i], (p & 0xFF000000u) | by(p >> 16 & 255) << 16 | by(p >> 8 & 255) << 8 | by(p & 255))
                << "luma " << n << " of " << std::hex << p;
        }
    }
    for (int i = 0; i < 512; i++) {
        uint32_t p = img_pixels(&ramp)[i];
        int r = p >> 16 & 255, g = p >> 8 & 255, b = p & 255;
        // The weights add up to 100, so a grey with r = g = b keeps its value exactly; otherwise
        // the fraction is dropped. Multiplying by 0x010101 copies the byte into all three channels
        // without a carry, as it is at most 255.
        uint32_t y = (uint32_t)(int)((59.0 * g + 30.0 * r + 11.0 * b) / 100.0);
        EXPECT_EQ(img_pixels(&gray)[i], (p & 0xFF000000u) | y * 0x010101u);
    }
}

TEST_F(EffectOps, KeyRecordsAColorOrLevelThatLaterEffectsApply) {
    Cell face = image(2, 1, {0x00000000, 0x00102030});
    EXPECT_EQ(pixels(walk("[key 0.0.0]", face)), (Pixels{0xFF000000, 0x00102030}));
    EXPECT_EQ(pixels(walk("[key]", face)), (Pixels{0xFF000000, 0x00102030})) << "color 0 by default";
    EXPECT_EQ(pixels(walk("[key 28]", face)), (Pixels{0xFF000000, 0xFF102030})) << "level: luma 28 <= 28";
    // The second pixel's luma is (30 * 16 + 59 * 32 + 11 * 48) / 100 = 28, just above 27, so only
    // the black pixel becomes transparent. Together with the line above this fixes the comparison
    // as including the level itself.
    EXPECT_EQ(pixels(walk("[key 27]", face)), (Pixels{0xFF000000, 0x00102030}));
    // Applied before an operation that asks for it, then no longer pending.
    EXPECT_EQ(pixels(walk("[key 0.0.0 invert]", face)), (Pixels{0xFFFFFFFF, 0x00EFDFCF}));
    // clip without a face color fills with what the key recorded.
    Cell clipped = walk("[key 1.2.3 clip]", face, "none", 3, 1);
    EXPECT_EQ(pixels(clipped)[2], 0xFF010203u) << "and the pending key makes that fill show through";
    EXPECT_EQ(pixels(walk("[clip]", face, "none", 3, 1))[2], 0xFFFFFFFFu);
    EXPECT_EQ(pixels(face), (Pixels{0x00000000, 0x00102030}));
}

TEST_F(EffectOps, ImageArgumentsCombineOverTheCommonArea) {
    // The 1x1 image is smaller than the 2x2 face, so only one pixel may change in each check. Its
    // own transparency, 0x80, must not leak into the result.
    set_word("other", image(1, 1, {0x80405060}));
    Cell face = image(2, 2, {0x00102030});
    EXPECT_EQ(pixels(walk("[difference other]", face)), (Pixels{0x00303030, 0x00102030, 0x00102030, 0x00102030}));
    // An image multiplies by the additive formula c + 255 * m / 128 - 255, unlike the tuple form
    // above, which scales by m / 128. Both leave a channel alone at m = 128.
    EXPECT_EQ(pixels(walk("[multiply other]", face)), (Pixels{0x00000000, 0x00102030, 0x00102030, 0x00102030}))
        << "16 + 255 * 64 / 128 - 255 < 0";
    // Only the pixel at 1x1 is covered, and its channels add up: 16 + 64 = 80, 32 + 80 = 112 and
    // 48 + 96 = 144, that is 0x507090.
    EXPECT_EQ(pixels(walk("[add 1x1 other]", face)), (Pixels{0x00102030, 0x00102030, 0x00102030, 0x00507090}));
    EXPECT_EQ(pixels(walk("[add -5x-5 other]", face))[0], 0x00507090u) << "negative offsets count 0";
    EXPECT_EQ(pixels(walk("[add 2x2 other]", face)), pixels(face)) << "placed outside: nothing";
    // mix: (o * (255 - To) + c * To) / 255 with To = 0x80.
    EXPECT_EQ(pixels(walk("[mix 0x0 other]", face))[0], 0x00273747u);
    // Without the required image, add does nothing and the next word runs.
    EXPECT_EQ(pixels(walk("[add invert]", face))[0], 0x00EFDFCFu);
    EXPECT_EQ(pixels(walk("[add 1x1 invert]", face))[0], 0x00EFDFCFu);
}

TEST_F(EffectOps, ShadowAndChiselPaintTheirShades) {
    Cell out = walk("[shadow]", image(2, 2, {0x00102030}));
    // The shadow lies 4 pixels right and down, so the 2x2 image grows to 6x6. The smooth form
    // below needs one more pixel each way for its softened edge, hence 7x7.
    ASSERT_EQ(size(out), std::make_pair(6, 6));
    EXPECT_EQ(at(out, 1, 1), 0x00102030u);
    EXPECT_EQ(at(out, 3, 3), 0xFF000000u) << "no opaque pixel 4 up and left";
    EXPECT_EQ(at(out, 4, 4), 0x80000000u) << "Ts 128 over a transparent pixel";
    EXPECT_EQ(at(out, 5, 5), 0x80000000u);
    EXPECT_EQ(at(out, 5, 0), 0xFF000000u);
    Cell smooth = walk("[shadow SMOOTH]", image(2, 2, {0x00102030}));
    ASSERT_EQ(size(smooth), std::make_pair(7, 7));
    EXPECT_EQ(at(smooth, 0, 0), 0x00102030u);
    EXPECT_EQ(at(smooth, 6, 0), 0xFF000000u) << "a fully transparent shadow stays so";
    // The softened edge mixes shadow of transparency 128 with clear pixels of 255, so its value
    // must lie strictly between them. The exact figure is left open.
    uint32_t t = at(smooth, 5, 5) >> 24;
    EXPECT_GT(t, 128u);
    EXPECT_LT(t, 255u);
    // Chisel on a grey: dark 100 - 63, light 100 + 63.
    Cell none;
    val_init_none(&none);
    const uint32_t D = 0x252525, L = 0xA3A3A3;
    // Light covers the right column and the bottom row, and they win over the dark shade of the
    // top and left where they meet. The effect makes an image of the face's size from the face
    // colour alone.
    EXPECT_EQ(pixels(walk("[chisel]", none, "100.100.100", 4, 2)), (Pixels{D, D, D, L, L, L, L, L}));
    EXPECT_EQ(pixels(walk("[chisel]", none, "100.100.100", 2, 3)), (Pixels{D, L, D, L, L, L}));
}

TEST_F(EffectOps, MarkColorLinesAndGrids) {
    // Mark color: the tuple, else the edge color, else the face color's complement.
    Cell blank = image(10, 1, {0x00000000});
    // Lines start at 2 and repeat every 4, so columns 2 and 6 are marked and column 10 falls
    // outside. The first horizontal line would be at row 2, which this one-row image lacks.
    EXPECT_EQ(pixels(walk("[grid 4x4 2x2 255.0.0]", blank)),
              (Pixels{0, 0, 0xFF0000, 0, 0, 0, 0xFF0000, 0, 0, 0}));
    EXPECT_EQ(pixels(walk("[grid 4x4 2x2]", blank, "none", 10, 1, 0, 0, 0x00AB00))[2], 0x00AB00u);
    EXPECT_EQ(pixels(walk("[grid 4x4 2x2]", blank, "0.255.0"))[2], 0xFF00FFu);
    // Thickness 3 spreads each line one pixel to both sides: 1 to 3 and 5 to 7. The line centred
    // on column 10 is off the image, yet its left edge still marks column 9.
    EXPECT_EQ(pixels(walk("[grid 4x4 2x2 1.1.1 3]", blank)), (Pixels{0, 0x010101, 0x010101, 0x010101, 0, 0x010101,
                                                                   0x010101, 0x010101, 0, 0x010101}));
    EXPECT_EQ(pixels(walk("[grid 0x4 2x2 1.1.1]", blank)), pixels(blank)) << "spacing 0: no lines";
    Cell cross = walk("[cross 255.0.0]", image(11, 11, {0}));
    for (auto [x, y] : {std::pair{0, 0}, {10, 10}, {10, 0}, {0, 10}, {5, 5}}) EXPECT_EQ(at(cross, x, y), 0xFF0000u);
    EXPECT_EQ(at(cross, 5, 0), 0u);
    EXPECT_EQ(at(cross, 0, 5), 0u);
}

TEST_F(EffectOps, OvalAndRoundShapes) {
    const uint32_t M = 0xFF0000;
    Cell oval = walk("[oval 255.0.0]", image(20, 10, {0x000000FF}));
    for (int x = 0; x < 20; x++) EXPECT_EQ(at(oval, x, 0), M) << "first row whole";
    for (int x = 0; x < 20; x++) EXPECT_EQ(at(oval, x, 9), M) << "last row whole";
    EXPECT_EQ(at(oval, 10, 5), 0x0000FFu);
    EXPECT_EQ(at(oval, 0, 5), M);
    EXPECT_EQ(at(oval, 19, 5), M);
    int inside[10] = {0};
    // Rows 0 and 9 are left out because they are solid colour, as checked above. For the others
    // the first and last image pixel bound the run, and no mark colour may interrupt it.
    for (int y = 1; y < 9; y++) {   // each row: color outside, one run of the image inside
        int first = -1, last = -1;
        for (int x = 0; x < 20; x++)
            if (at(oval, x, y) != M) { if (first < 0) first = x; last = x; }
        for (int x = first; x <= last && first >= 0; x++) EXPECT_NE(at(oval, x, y), M) << x << "," << y;
        inside[y] = first < 0 ? 0 : last - first + 1;
    }
    EXPECT_LT(inside[1], inside[3]);
    EXPECT_LT(inside[3], inside[5]);
    // Rows 3 and 7 lie equally far from row 5, so the oval is centred on that row and not between
    // rows 4 and 5.
    EXPECT_EQ(inside[3], inside[7]) << "the lower half as the upper";
    // round: the capsule end at the top, face color inside, outline along the sides.
    Cell round = walk("[round 0x1 255.0.0 4 1]", image(20, 10, {0}), "0.0.255");
    EXPECT_EQ(at(round, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(at(round, 19, 0), 0xFFFFFFFFu);
    EXPECT_EQ(at(round, 10, 5), 0x0000FFu);
    EXPECT_EQ(at(round, 0, 9), M);
    EXPECT_EQ(at(round, 19, 9), M);
    EXPECT_EQ(at(round, 10, 0), M);
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 10; x++) EXPECT_EQ(at(round, x, y), at(round, 19 - x, y)) << "mirrored end";
    Cell bottom = walk("[round 0x-1 255.0.0 4 1]", image(20, 10, {0}), "0.0.255");
    // The downward form is the upward one turned over, row y matching row 9 - y. Column 3 is used
    // because it crosses the curved end.
    for (int y = 0; y < 10; y++) EXPECT_EQ(at(bottom, 3, y), at(round, 3, 9 - y));
    int32_t color = 0;
    walk("[round]", image(20, 10, {0}), "0.0.255", -1, -1, 0, 0, -1, &color);
    EXPECT_EQ(color, -1) << "after round the face color counts as none";
    // Neither a diagonal nor a zero direction names one side for the rounded end, so the image is
    // left exactly as it was.
    for (const char* same : {"[round 1x1]", "[round 0x0]"})
        EXPECT_EQ(pixels(walk(same, image(20, 10, {7}), "0.0.255")), Pixels(200, 7)) << same;
}

TEST_F(EffectOps, AntiAliasFillsTransparentGapsBetweenOpaqueEdges) {
    Cell out = walk("[anti-alias]", image(3, 1, {0x00FF0000, 0xFFFFFFFF, 0x0000FF00}));
    // The gap takes the truncated mean of its two opaque neighbours, 255 / 2 = 127 = 0x7F in red
    // and green, and becomes partly opaque. The opaque pixels themselves stay untouched.
    EXPECT_EQ(pixels(out), (Pixels{0x00FF0000, 0xA97F7F00, 0x0000FF00}));
    Cell lone = walk("[anti-alias]", image(3, 1, {0x00FF0000, 0xFFFFFFFF, 0xFFFFFFFF}));
    EXPECT_EQ(pixels(lone)[1], 0xFFFFFFFFu) << "one opaque edge neighbour is not enough";
}

TEST_F(EffectOps, ContrastMeanIsSummedInSixtyFourBits) {
    // 9 million pixels of red 250 overflow a 32-bit sum; the mean must still be 249.
    Cell big = keep(*img_make(nullptr, 3000, 3000));
    uint32_t* p = img_pixels(&big);
    std::fill(p, p + 9000000, 0x00FA0000u);
    // One black pixel pulls the truncated mean from 250 down to 249. The red pixels then sit 1
    // above the mean, so a wrong mean would show in their result.
    p[0] = 0;
    Cell out = walk("[contrast 10]", big);
    EXPECT_EQ(at(out, 1, 0), 0x00FA0000u);   // 249 + 1 * 28 / 18
    EXPECT_EQ(at(out, 0, 0), 0x00000000u);
    Cell face = image(2, 1, {P0, P1});
    EXPECT_EQ(pixels(walk("[contrast 500]", face)), pixels(walk("[contrast 128]", face)));
}

TEST_F(EffectOps, EveryEffectSkipsEmptyImages) {
    // The argument image has pixels while the face has none, so an effect that loops over the
    // argument's size instead of the common area would touch memory the face does not have.
    set_word("other", image(2, 2, {1}));
    const char* all[] = {
        "clip", "tile", "tile-vidu", "fit", "cross", "oval", "arrow 2.0", "aspect", "flip 1x1", "blur", "crop 1x1 2x2",
        "sharpen", "luma", "tint", "contrast", "grayscale", "emboss", "convolve [1 1 1 1 1 1 1 1 1]", "invert",
        "reflect 1x1", "rotate 90", "colorize", "gradient 1x1", "gradmul", "gradcol", "difference other",
        "multiply", "add other", "hsv 1.2.3", "mix other", "key", "shadow smooth", "chisel", "smooth", "grid",
        "round", "extend", "merge", "anti-alias", "alphamul 9", "rotate 180",
    };
    Cell none;
    val_init_none(&none);
    // Besides 0x0, one side at a time is zero, since a check of the width alone would let 3x0
    // through.
    for (auto [w, h] : {std::pair{0, 0}, {3, 0}, {0, 3}}) {
        Cell empty = image(w, h, {});
        for (const char* fx : all) {
            SCOPED_TRACE(fx);
            std::string block = std::string("[") + fx + "]";
            Cell out = walk(block.c_str(), empty, "1.2.3", w, h);
            // An effect may return no image at all; if it does return one, it must hold no pixels.
            if (out.type == T_IMAGE) { EXPECT_EQ(img_covered(&out), 0u); }
            walk(block.c_str(), none, "none", w, h);
            // Here the face has an area though the image has none, so effects sized by the face
            // may build a real image. Nothing is asserted about it: the walk only has to return.
            walk(block.c_str(), empty, "none", 5, 5);
        }
    }
}

TEST_F(EffectOps, ExtremeArgumentsStayInsideTheImage) {
    // Every argument at the edge of its type: results stay in range and no pixel outside is touched.
    set_word("other", image(3, 3, {0x40FFFFFF}));
    const char* cases[] = {
        "[arrow 1e300]", "[arrow -1e300]", "[luma 2147483647]", "[luma -2147483648]", "[tint -2147483648]",
        "[contrast -2147483648]", "[colorize 1.2.3 -99999]", "[difference 99999]", "[alphamul -2147483648]",
        "[convolve [1e308 1e308 1e308 1e308 1e308 1e308 1e308 1e308 1e308] 1e-308 -1e308]",
        "[convolve [-1 -1 -1 -1 -1 -1 -1 -1 -1]]", "[crop -2147483648x-2147483648 2x2]",
        "[crop 2147483647x2147483647 3x3]", "[grid -2147483648x5 -2147483648x-2147483648 1.1.1 2147483647]",
        "[grid 1x1 0x0 1.1.1 -5x-5]", "[round 0x1 0.0.0 -2147483648 2147483647]",
        "[round 1x0 0.0.0 2147483647 2147483647]", "[extend 1x1 -5x-5]", "[extend -1x-1 3x3]",
        "[add 2147483647x2147483647 other]", "[mix -2147483648x0 other]", "[rotate -2147483648]",
        "[reflect -2147483648x2147483647]", "[flip -1x-1]", "[hsv 255.255.255]", "[hsv 0.0.0]",
        "[gradient 2147483647x-2147483648]", "[shadow smooth shadow]", "[key -2147483648 clip]",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        // Four values are given for 20 pixels, mixing opaque, half and fully transparent ones, so
        // each transparency path meets the extreme arguments.
        Cell face = image(5, 4, {0x00102030, 0x80F0E0D0, 0xFF000000, 0x00FFFFFF});
        Cell out = walk(c, face);
        ASSERT_EQ(out.type, T_IMAGE);
        // Huge arguments must not turn into huge images. The limit leaves room for the two shadows
        // in a row: growing by 5 and then by 4, as in the shadow test, 5x4 becomes 10x9 and then
        // 14x13 = 182 pixels.
        EXPECT_LE(img_covered(&out), 200u);
    }
    // Faces far from the window origin tile from the right pixel.
    Cell far = walk("[tile-vidu]", image(3, 1, {1, 2, 3}), "none", 3, 1, -2147483647, 0);
    EXPECT_EQ(pixels(far), (Pixels{3, 1, 2})) << "-2147483647 mod 3 is 2";
}

}   // namespace
