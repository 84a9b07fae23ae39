// Pixel converters of the window layer: a 32-bit pixel 0xTTRRGGBB and a dither bit in, the X
// pixel (or palette index) out. Pure arithmetic, chosen once when the display opens.
#pragma once
#include <cstdint>

struct PixelConverter;
typedef uint32_t (*PixelConvertFn)(const PixelConverter* c, uint32_t pixel, int dither);

struct PixelConverter {
    PixelConvertFn convert;
    uint32_t mask[3];      // red, green, blue, in place
    int right[3];          // shift that brings the channel's top bits to the bottom of its field
    int left[3];           // the field's lowest bit
    int bits[3];           // bits of each field
    int grey_shift;        // 8 - grey bits
};

enum PixelConverterKind { PIX_332, PIX_565, PIX_888, PIX_CHANNEL, PIX_CHANNEL_DITHER, PIX_GREY, PIX_GREY_DITHER };

// Fields from channel masks (a TrueColor visual, or a colormap with masks).
void pix_from_masks(PixelConverter* c, uint32_t red, uint32_t green, uint32_t blue);
// Fields of the shared palette: bits per channel, index = red x (G x B) + green x B + blue.
void pix_from_palette(PixelConverter* c, int red_bits, int green_bits, int blue_bits);
void pix_set_grey(PixelConverter* c, int grey_bits);
// The converter function for a kind; pix_choose picks the kind for a depth and masks.
void pix_use(PixelConverter* c, PixelConverterKind kind);
PixelConverterKind pix_choose(int depth, bool exclusive, bool dither, bool monochrome, bool palette,
                              uint32_t red, uint32_t green, uint32_t blue);
// Bits per channel of the shared palette for a depth (8 down to 3); false below 3.
bool pix_palette_bits(int depth, int* red, int* green, int* blue);
