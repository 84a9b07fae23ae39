// image!: a series of 32-bit pixels 0xTTRRGGBB (T 0 opaque, 255 transparent) with a header
// of width, height and a transparency cache; the makers the graphics code shares and the handler.
// Relies on series.h and function.h (argument frames).
#pragma once
#include "function.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "pixels are blue, green, red, T in memory");

struct ImageHeader {
    int32_t width;
    int32_t height;
    uint32_t flags;      // top byte: what is known about transparency
};

enum : uint32_t { IMG_UNKNOWN = 0, IMG_OPAQUE = 0x01000000, IMG_TRANSPARENT = 0x02000000 };
// No image holds more pixels: 1 GiB of pixel data. Larger sizes raise no-memory.
enum : uint64_t { IMG_MAX_PIXELS = 1ull << 28 };

inline ImageHeader* img_header(const Cell* image) { return (ImageHeader*)image->p.ser.extra->data; }
inline uint32_t* img_pixels(const Cell* image) { return (uint32_t*)val_series(image)->data; }
// Pixels that the header's width and height cover and the series really holds.
uint64_t img_covered(const Cell* image);

// A new image at index 0 in ResultCell (callers copy it at once); pixels not cleared. With a
// window (a window record block), the sizes are device pixels: divided by its scales, rounded.
Cell* img_make(Series* window, int64_t width, int64_t height);
void img_clear(const Cell* image);
// Copies a w x h rectangle row by row; callers pass rectangles inside both images.
void img_copy_rect(const Cell* dst, int64_t x, int64_t y, int64_t w, int64_t h,
                   const Cell* src, int64_t sx, int64_t sy);
bool img_has_transparency(const Cell* image, bool remember);
void img_update_height(const Cell* image);
// The pixels from the index to the tail in memory order (blue, green, red, T).
Series* img_to_binary(const Cell* image);
// count pixels as red, green, blue (3 bytes each) or, with_t, red, green, blue, T.
void img_pixels_to_bytes(uint8_t* dst, const uint32_t* pixels, uint64_t count, bool with_t);

// Builds the image described by END-terminated items ([size], [size rgb alpha],
// [size tuple alpha], [size [tuples]]) into out. Returns null, or the item it refuses
// (items itself when the size is missing or negative).
const Cell* img_construct(Cell* out, const Cell* items);

// Face-to-image, set by the compositor; null until it exists.

Cell* type_image(Context* frame, int action);
void img_init_handlers();
