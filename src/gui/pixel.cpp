// Pixel converters: fast 3-3-2, 5-6-5 and 24-bit forms, masked channels plain or dithered by
// a 2x2 pattern, and grey levels plain or dithered. Relies on nothing but the pixel layout.
#include "gui/pixel.h"

// The zero test is needed because the builtins are undefined for 0; an absent channel then gets
// shift 0 and, with its empty mask, adds nothing to a pixel.
static int lowest_bit(uint32_t m) { return m ? __builtin_ctz(m) : 0; }
static int highest_bit(uint32_t m) { return m ? 31 - __builtin_clz(m) : 0; }

// The right shift lines up the channel's top bit with the top of its field. For green 0x07E0, left
// is 5, the field is 6 bits wide and right is 15 - 5 = 10, so pixel bits 15 to 10 land in bits 10
// to 5.
void pix_from_masks(PixelConverter* c, uint32_t red, uint32_t green, uint32_t blue) {
    const uint32_t masks[3] = {red, green, blue};
    const int tops[3] = {23, 15, 7};
    for (int k = 0; k < 3; k++) {
        c->mask[k] = masks[k];
        c->left[k] = lowest_bit(masks[k]);
        c->right[k] = tops[k] - highest_bit(masks[k] >> c->left[k]);
        c->bits[k] = __builtin_popcount(masks[k]);
    }
}

// Red takes the highest bits of the index. For 3, 3 and 2 bits the left shifts are 5, 2 and 0, the
// right shifts 21, 13 and 6, and the masks 0xE0, 0x1C and 0x03.
void pix_from_palette(PixelConverter* c, int red_bits, int green_bits, int blue_bits) {
    c->bits[0] = red_bits; c->bits[1] = green_bits; c->bits[2] = blue_bits;
    c->right[0] = 24 - red_bits;   c->left[0] = green_bits + blue_bits;
    c->right[1] = 16 - green_bits; c->left[1] = blue_bits;
    c->right[2] = 8 - blue_bits;   c->left[2] = 0;
    for (int k = 0; k < 3; k++) c->mask[k] = ((1u << c->bits[k]) - 1) << c->left[k];
}

void pix_set_grey(PixelConverter* c, int grey_bits) { c->grey_shift = 8 - grey_bits; }

// The three widths add up to the depth, so the palette fills the colormap's index range. Below 3
// the outputs stay unset.
bool pix_palette_bits(int depth, int* red, int* green, int* blue) {
    static const int table[6][3] = {{1, 1, 1}, {1, 2, 1}, {2, 2, 1}, {2, 2, 2}, {2, 3, 2}, {3, 3, 2}};
    if (depth > 8) depth = 8;
    if (depth < 3) return false;
    *red = table[depth - 3][0]; *green = table[depth - 3][1]; *blue = table[depth - 3][2];
    return true;
}

// Here blue has the top two bits and red the lowest three, the reverse of pix_from_palette's
// layout; pix_choose picks this form only for those masks.
static uint32_t pix_332(const PixelConverter*, uint32_t p, int) {
    return ((p & 0xC0) >> 0) | ((p >> 10) & 0x38) | ((p >> 21) & 0x07);
}
static uint32_t pix_565(const PixelConverter*, uint32_t p, int) {
    return ((p >> 8) & 0xF800) | ((p >> 5) & 0x07E0) | ((p >> 3) & 0x001F);
}
static uint32_t pix_888(const PixelConverter*, uint32_t p, int) { return p & 0xFFFFFF; }

static uint32_t pix_channel(const PixelConverter* c, uint32_t p, int) {
    p &= 0xFFFFFF;
    uint32_t out = 0;
    // After the shifts the higher channels still sit above the field, and the mask cuts them off.
    for (int k = 0; k < 3; k++) out |= ((p >> c->right[k]) << c->left[k]) & c->mask[k];
    return out;
}

static uint32_t pix_channel_dither(const PixelConverter* c, uint32_t p, int dither) {
    uint32_t out = 0;
    for (int k = 0; k < 3; k++) {
        uint32_t v = (p >> (16 - 8 * k)) & 0xFF;
        // The level is computed with one bit more than the field holds, and the dither bit decides
        // how that half step rounds. With 3 bits, v = 100 gives 1500 >> 8 = 5, so 2 without dither
        // and 3 with it; v = 255 gives 7 both ways, never overflowing the field.
        uint32_t level = (((v * ((2u << c->bits[k]) - 1)) >> 8) + dither) >> 1;
        out |= (level << c->left[k]) & c->mask[k];
    }
    return out;
}

static uint32_t channel_sum(uint32_t p) { return ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF); }

static uint32_t pix_grey(const PixelConverter* c, uint32_t p, int) {
    return (channel_sum(p) / 3) >> c->grey_shift;
}
static uint32_t pix_grey_dither(const PixelConverter* c, uint32_t p, int dither) {
    // One bit more than the grey depth, as in pix_channel_dither: 4 grey bits have shift 4 and 31
    // levels here.
    uint32_t levels = (1u << (9 - c->grey_shift)) - 1;
    return (((channel_sum(p) * levels) / 3 >> 8) + dither) >> 1;
}

void pix_use(PixelConverter* c, PixelConverterKind kind) {
    // The table must keep the order of PixelConverterKind, which indexes it.
    static const PixelConvertFn fns[] = {pix_332, pix_565, pix_888, pix_channel, pix_channel_dither, pix_grey, pix_grey_dither};
    c->convert = fns[kind];
}

// The fast forms need an exact match of depth and masks; the rest goes through the channel fields,
// which must have been filled by pix_from_masks or pix_from_palette. Grey is decided first,
// whatever the masks.
PixelConverterKind pix_choose(int depth, bool exclusive, bool dither, bool monochrome, bool palette,
                              uint32_t red, uint32_t green, uint32_t blue) {
    if (depth > 8) dither = false;
    if (monochrome) return dither ? PIX_GREY_DITHER : PIX_GREY;
    if (depth == 8 && exclusive && !dither && red == 0x07 && green == 0x38 && blue == 0xC0) return PIX_332;
    if (depth == 16 && red == 0xF800 && green == 0x07E0 && blue == 0x001F) return PIX_565;
    if (depth == 24 && red == 0xFF0000 && green == 0xFF00 && blue == 0xFF) return PIX_888;
    (void)palette;
    return dither ? PIX_CHANNEL_DITHER : PIX_CHANNEL;
}
