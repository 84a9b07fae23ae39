// JPEG reading into an opaque image!: the size first, then the pixels, both through the C glue
// around libjpeg, whose refusals become bad-image here, on the C++ side.
// Relies on jpeg_glue.h and image.h.
#include "gui/gui.h"
#include "gui/jpeg_glue.h"
#include "gui/pixels.h"
#include "interp/error.h"
#include "interp/image.h"

void img_load_jpeg(const uint8_t* data, uint64_t length, Cell* out) {
    uint32_t width, height;
    if (jpeg_glue_size(data, length, &width, &height) != 0) err_raise(ERR_BAD_IMAGE);
    // The library makes up the rows of data that end early: the file's data must be able to
    // describe the image.
    if ((uint64_t)width * height > img_decode_budget(length)) err_raise(ERR_BAD_IMAGE);
    *out = *img_make(nullptr, width, height);   // not cleared: the glue writes every pixel
    pix_prefault(img_pixels(out), (uint64_t)width * height);
    if (jpeg_glue_decode(data, length, img_pixels(out), width, height) != 0) err_raise(ERR_BAD_IMAGE);
}
