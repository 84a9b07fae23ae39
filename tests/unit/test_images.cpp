// The image makers and pixel helpers that the graphics code calls directly: sizes and the
// size cap, window scaling, clearing, rectangle copies, the transparency cache and byte forms.
#include <gtest/gtest.h>
#include "interp/boot.h"
#include "interp/collector.h"
#include "interp/image.h"

namespace {

// Boots the core before each test. Images made through image() are pushed on the collector's
// protect stack and counted in held, so TearDown pops exactly as many as the test pushed. An image
// taken straight from img_make is not counted.
struct Images : ::testing::Test {
    void SetUp() override { boot_core_init(); }
    void TearDown() override { gc_unprotect(held); }
    uint32_t held = 0;
    // A new w x h image whose pixel k holds first + k; kept from the collector.
    Cell image(int64_t w, int64_t h, uint32_t first = 1) {
        Cell c = *img_make(nullptr, w, h);
        gc_protect_value(&c);
        held++;
        uint32_t* p = img_pixels(&c);
        // The tail counts pixels, so the loop fills the whole image. With the default first of 1
        // no pixel starts as zero, which lets a cleared pixel be told from an untouched one.
        for (uint32_t k = 0; k < val_series(&c)->tail; k++) p[k] = first + k;
        return c;
    }
};

TEST_F(Images, MakeSetsHeaderAndTailWithRoomForTheTerminator) {
    Cell c = image(3, 2);
    const ImageHeader* h = img_header(&c);
    EXPECT_EQ(c.type, T_IMAGE);
    EXPECT_EQ(val_index(&c), 0u);
    EXPECT_EQ(h->width, 3);
    EXPECT_EQ(h->height, 2);
    EXPECT_EQ(h->flags, IMG_UNKNOWN);
    EXPECT_EQ(val_series(&c)->tail, 6u);
    EXPECT_EQ(val_series(&c)->width, 4u);
    // The tail counts pixels but allocated counts bytes: 6 pixels and one for the terminator, 4
    // bytes each, need at least 28.
    EXPECT_GE(val_series(&c)->allocated, 7u * 4);
    EXPECT_EQ(c.p.ser.extra->tail, sizeof(ImageHeader));
}

TEST_F(Images, SizesBeyondTheCapRaiseNoMemoryWithoutWrapping) {
    // In 32 bits 65536 x 65536 would wrap to 0 pixels, and a width of 1 << 32 would be cut to 0.
    // The last pair is just past 2^28 pixels, with no wrapping involved.
    const int64_t sizes[][2] = {{65536, 65536}, {2147483647, 2147483647}, {1ll << 32, 1}, {16385, 16384}};
    for (auto& s : sizes) {
        Cell error;
        EXPECT_FALSE(err_try([&] { img_make(nullptr, s[0], s[1]); }, &error)) << s[0] << "x" << s[1];
        EXPECT_EQ(err_code(&error), ERR_NO_MEMORY);
    }
    Cell c = *img_make(nullptr, -5, 4);   // a negative side is empty
    EXPECT_EQ(val_series(&c)->tail, 0u);
}

TEST_F(Images, WindowScalesGiveDevicePixelsRounded) {
    // The window block and the images here are not protected, so collections are held off for the
    // whole test.
    GcHold hold;
    Series* window = ser_make_block(nullptr, 15);
    for (int i = 0; i < 15; i++) val_init_integer(ser_append_cell(window), 0);
    // Cell 8 divides the width and cell 9 the height. Adding 0.5 before truncating rounds the
    // result: 7 / 0.5 + 0.5 = 14.5 gives 14.
    val_init_decimal(ser_cell(window, 8), 2.0);
    val_init_decimal(ser_cell(window, 9), 0.5);
    Cell c = *img_make(window, 3, 7);   // 3 / 2 + 0.5 = 2, 7 / 0.5 = 14
    EXPECT_EQ(img_header(&c)->width, 2);
    EXPECT_EQ(img_header(&c)->height, 14);
    EXPECT_EQ(val_series(&c)->tail, 28u);
    val_init_decimal(ser_cell(window, 8), 0.0);   // no scale is no scaling
    Cell d = *img_make(window, 5, 1);
    EXPECT_EQ(img_header(&d)->width, 5);
}

TEST_F(Images, ClearZeroesTheCoveredPixelsOnly) {
    Cell c = image(2, 2);
    // The cleared extent is the header's width x height, now 2 x 1, and not the tail, which is
    // still 4.
    img_header(&c)->height = 1;   // as after a smaller size
    img_clear(&c);
    const uint32_t* p = img_pixels(&c);
    EXPECT_EQ(p[0], 0u);
    EXPECT_EQ(p[1], 0u);
    EXPECT_EQ(p[2], 3u);
    EXPECT_EQ(p[3], 4u);
}

TEST_F(Images, CopyRectStepsRowsByEachImagesWidth) {
    Cell src = image(4, 3, 100);   // row r, column k: 100 + 4r + k
    Cell dst = image(3, 3, 0);
    // The source starts at column 1, row 0 (101, 102, then 105, 106 one row of 4 later). The
    // target starts at 1 * 3 + 1 = 4 and its second row at 7, so pixel 6 keeps its value.
    img_copy_rect(&dst, 1, 1, 2, 2, &src, 1, 0);
    const uint32_t want[9] = {0, 1, 2, 3, 101, 102, 6, 105, 106};
    for (int i = 0; i < 9; i++) EXPECT_EQ(img_pixels(&dst)[i], want[i]) << i;
    img_copy_rect(&dst, 0, 0, 0, 5, &src, 0, 0);   // no width: nothing
    EXPECT_EQ(img_pixels(&dst)[0], 0u);
}

TEST_F(Images, TransparencyAnswersFromTheCacheOrScansFromTheFirstPixel) {
    Cell c = image(2, 1, 0);
    EXPECT_FALSE(img_has_transparency(&c, false));
    // The top byte is the alpha, where 0 means opaque; 1 is the least value that counts as
    // transparent.
    img_pixels(&c)[0] = 0x01000000;
    Cell later = c;
    val_set_index(&later, 1);   // the scan ignores the index
    EXPECT_TRUE(img_has_transparency(&later, false));
    EXPECT_EQ(img_header(&c)->flags, IMG_UNKNOWN);   // not remembered
    img_header(&c)->flags = IMG_OPAQUE;              // the cache is believed
    EXPECT_FALSE(img_has_transparency(&c, false));
    img_header(&c)->flags = IMG_UNKNOWN;
    // Passing true stores the scan's answer in the flags. After that a pixel write goes unnoticed
    // until the flags are set back to IMG_UNKNOWN, as the next steps show.
    EXPECT_TRUE(img_has_transparency(&c, true));
    EXPECT_EQ(img_header(&c)->flags, IMG_TRANSPARENT);
    img_pixels(&c)[0] = 0;
    EXPECT_TRUE(img_has_transparency(&c, false));
    img_header(&c)->flags = IMG_UNKNOWN;
    EXPECT_FALSE(img_has_transparency(&c, true));
    EXPECT_EQ(img_header(&c)->flags, IMG_OPAQUE);
    // Pixels past width x height do not count.
    img_header(&c)->flags = IMG_UNKNOWN;
    img_header(&c)->width = 1;
    img_pixels(&c)[1] = 0xFF000000;
    EXPECT_FALSE(img_has_transparency(&c, false));
}

TEST_F(Images, HeightFollowsThePixelCount) {
    Cell c = image(3, 2);
    // Five pixels at width 3 make one full row, and the two left over are not counted. A zero
    // width gives height 0 instead of a division by zero.
    ser_set_tail(val_series(&c), 5);
    img_update_height(&c);
    EXPECT_EQ(img_header(&c)->height, 1);
    img_header(&c)->width = 0;
    img_update_height(&c);
    EXPECT_EQ(img_header(&c)->height, 0);
}

TEST_F(Images, ByteFormsAreMemoryOrderRgbAndRgba) {
    Cell c = image(2, 1);
    img_pixels(&c)[0] = 0x80112233;
    img_pixels(&c)[1] = 0x00445566;
    Cell later = c;
    val_set_index(&later, 1);
    Series* b = img_to_binary(&later);
    ASSERT_EQ(b->tail, 4u);
    // The binary starts at the value's index, so only 0x00445566 is written, lowest byte first.
    const uint8_t want[4] = {0x66, 0x55, 0x44, 0x00};
    EXPECT_EQ(std::memcmp(b->data, want, 4), 0);
    EXPECT_EQ(b->data[4], 0);   // terminated
    uint8_t out[8];
    img_pixels_to_bytes(out, img_pixels(&c), 2, false);
    const uint8_t rgb[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    EXPECT_EQ(std::memcmp(out, rgb, 6), 0);
    img_pixels_to_bytes(out, img_pixels(&c), 2, true);
    // The alpha goes last and unchanged (0x80 stays 0x80); without it each pixel takes 3 bytes.
    const uint8_t rgba[8] = {0x11, 0x22, 0x33, 0x80, 0x44, 0x55, 0x66, 0x00};
    EXPECT_EQ(std::memcmp(out, rgba, 8), 0);
}

// img_construct reads items up to the end cell and returns null when it took them all, else the
// address of the item it refused.
TEST_F(Images, ConstructionNamesTheItemItRefuses) {
    GcHold hold;
    Cell items[4];
    val_clear(&items[0], T_PAIR);
    items[0].p.pair.x = 2;
    items[0].p.pair.y = 1;
    val_clear(&items[1], T_TUPLE);
    items[1].p.tuple.length = 3;
    items[1].p.tuple.bytes[0] = 9;
    val_init_integer(&items[2], 0x1FF);
    val_init_end(&items[3]);
    Cell out;
    EXPECT_EQ(img_construct(&out, items), nullptr);
    EXPECT_EQ(img_pixels(&out)[1], 0xFF090000u);   // low 8 bits of the alpha
    EXPECT_EQ(img_header(&out)->flags, IMG_TRANSPARENT);
    Cell more[5] = {items[0], items[1], items[2], items[2], Cell{}};
    // A second integer after the alpha is refused, so the answer points at index 3.
    EXPECT_EQ(img_construct(&out, more), &more[3]);
    // A negative side is refused here, while img_make takes one as empty.
    items[0].p.pair.x = -1;
    EXPECT_EQ(img_construct(&out, items), &items[0]);
}

}  // namespace
