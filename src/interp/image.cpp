// image!: the makers and pixel helpers shared by the graphics code, construction from blocks,
// and the handler: navigation, pixels as tuples, paths, find, make/to, copy, insert and change.
// Relies on series.h for the pixel and header series, series_actions.h for offsets and lengths.
#include "image.h"
#include <algorithm>
#include <cmath>
#include "boot.h"
#include "boot_tables.h"
#include "collector.h"
#include "compare.h"
#include "error.h"
#include "hooks.h"
#include "series_actions.h"
#include "symbol.h"
#include "types.h"

// ---- sizes and the header ----

// Pixel count of a w x h image; beyond the cap no-memory. Negative parts count as 0.
static uint64_t checked_pixels(int64_t w, int64_t h) {
    if (w < 0) w = 0;
    if (h < 0) h = 0;
    // Each side must also fit the int32_t fields of ImageHeader, even when the other side is 0 and
    // the product would pass the cap.
    if (w > INT32_MAX || h > INT32_MAX) err_raise(ERR_NO_MEMORY);
    uint64_t n = (uint64_t)w * (uint64_t)h;   // both below 2^31: no wrap
    if (n > IMG_MAX_PIXELS) err_raise(ERR_NO_MEMORY);
    return n;
}

// Counts pixels from the head that both the header and the series vouch for. With 95 pixels in the
// series, a 10x10 header gives 95 and a 10x9 header gives 90.
uint64_t img_covered(const Cell* image) {
    const ImageHeader* h = img_header(image);
    if (h->width <= 0 || h->height <= 0) return 0;
    uint64_t n = (uint64_t)h->width * (uint64_t)h->height;
    uint64_t tail = val_series(image)->tail;
    return n < tail ? n : tail;
}

// Reads one scale factor from the window's cells. A missing window, a short one, a cell that is
// not a number, and a zero, negative or infinite number all give 1.0.
static double window_scale(Series* window, int cell) {
    if (!window || window->tail <= (uint32_t)cell) return 1.0;
    const Cell* c = ser_cell(window, cell);
    double d = c->type == T_DECIMAL ? val_decimal(c) : c->type == T_INTEGER ? val_int(c) : 1.0;
    return d > 0 && std::isfinite(d) ? d : 1.0;   // an unset scale is no scaling
}

// Divides by the scale and rounds to the nearest pixel: 100 at scale 1.5 is 66.67, plus 0.5 is
// 67.17, cut to 67.
static int64_t scaled(int64_t size, double scale) {
    double d = (double)size / scale + 0.5;
    // Tested before the cast, because converting a double beyond the target's range is undefined
    // and a tiny scale can push the quotient that far.
    if (!(d < 2147483647.0)) return INT32_MAX;   // too large: refused by the size check
    return d < 0 ? 0 : (int64_t)d;
}

// Builds an image from two series, a byte series holding the ImageHeader and a series of 4-byte
// pixels, and leaves it in the shared ResultCell. The pixels are not set here, so a caller must
// clear them or overwrite them all. A caller that needs the image beyond the next use of
// ResultCell copies the cell.
Cell* img_make(Series* window, int64_t width, int64_t height) {
    // Cells 8 and 9 of the window scale width and height; a null window leaves the size as given.
    if (window) {
        width = scaled(width, window_scale(window, 8));
        height = scaled(height, window_scale(window, 9));
    }
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    uint64_t count = checked_pixels(width, height);
    Series* header = ser_make(sizeof(ImageHeader) + 1, 1, false);
    // The transparency verdict starts as unknown, so the first query scans the pixels.
    ImageHeader head = {(int32_t)width, (int32_t)height, IMG_UNKNOWN};
    std::memcpy(header->data, &head, sizeof head);
    header->tail = sizeof(ImageHeader);
    ser_terminate(header);
    GcProtect keep;
    gc_protect_series(header);   // held: the pixel series may start a collection
    Series* pixels = ser_make(count + 1, 4, false);
    // The cast loses nothing because checked_pixels has capped the count. The series was made one
    // unit longer to leave space for the terminator.
    pixels->tail = (uint32_t)count;
    ser_terminate(pixels);
    val_init_series(ResultCell, T_IMAGE, pixels, 0);
    // The cell carries the header in its extra field; img_header reads width, height and flags
    // from there, so cells copied from this one share both series.
    ResultCell->p.ser.extra = header;
    return ResultCell;
}

// Works from the head whatever the cell's index, and sets red, green, blue and T to 0. The flags
// stay as they are.
void img_clear(const Cell* image) {
    uint64_t n = img_covered(image);
    if (n) std::memset(img_pixels(image), 0, n * 4);
}

// Copies row by row, each pointer advancing by its own image's width. Coordinates count from the
// head, not from the cell's index. Nothing is clipped, so the caller must have fitted the
// rectangle inside both images, and a caller that may change T bytes must call alpha_written
// itself.
void img_copy_rect(const Cell* dst, int64_t x, int64_t y, int64_t w, int64_t h,
                   const Cell* src, int64_t sx, int64_t sy) {
    if (w <= 0 || h <= 0) return;
    int64_t dw = img_header(dst)->width, sw = img_header(src)->width;
    uint32_t* d = img_pixels(dst) + y * dw + x;
    const uint32_t* s = img_pixels(src) + sy * sw + sx;
    for (int64_t row = 0; row < h; row++, d += dw, s += sw) std::memmove(d, s, (size_t)w * 4);
}

// The top byte of the flags caches the verdict: 1 answers false and 2 answers true without a scan.
// Otherwise the covered pixels are searched for a non-zero T byte, stopping at the first.
bool img_has_transparency(const Cell* image, bool remember) {
    ImageHeader* h = img_header(image);
    uint32_t known = h->flags >> 24;
    if (known == 1) return false;
    if (known == 2) return true;
    const uint32_t* p = img_pixels(image);
    uint64_t n = img_covered(image);
    bool found = false;
    for (uint64_t i = 0; i < n; i++)
        if (p[i] >> 24) {
            found = true;
            break;
        }
    // Once the answer is remembered, later code that writes T bytes has to go through
    // alpha_written, or an opaque verdict would outlive the change.
    if (remember) h->flags = found ? IMG_TRANSPARENT : IMG_OPAQUE;
    return found;
}

// Derives the height from the pixel count after the series grew or shrank, the width staying
// fixed. With width 10 and 95 pixels the height becomes 9; the last 5 pixels stay in the series
// outside the height.
void img_update_height(const Cell* image) {
    ImageHeader* h = img_header(image);
    uint64_t tail = val_series(image)->tail;
    h->height = h->width > 0 ? (int32_t)(tail / (uint64_t)h->width) : 0;
}

// Copies the pixels from the index to the tail as they lie in memory, 4 bytes each, including
// those of an incomplete last row. The subtraction relies on series_index not passing the tail.
Series* img_to_binary(const Cell* image) {
    uint64_t from = series_index(image), n = val_series(image)->tail - from;
    Series* out = ser_make(n * 4 + 1, 1, false);
    std::memcpy(out->data, img_pixels(image) + from, n * 4);
    out->tail = (uint32_t)(n * 4);
    ser_terminate(out);
    return out;
}

// Writes red, green, blue and optionally T, whatever the machine's byte order: pixel 0x20FF8000
// gives FF 80 00, then 20. The destination needs 3 bytes per pixel, or 4 with T.
void img_pixels_to_bytes(uint8_t* dst, const uint32_t* pixels, uint64_t count, bool with_t) {
    for (uint64_t i = 0; i < count; i++) {
        uint32_t p = pixels[i];
        *dst++ = (uint8_t)(p >> 16);
        *dst++ = (uint8_t)(p >> 8);
        *dst++ = (uint8_t)p;
        if (with_t) *dst++ = (uint8_t)(p >> 24);
    }
}

// A written T byte may make a known-opaque image transparent: the cache forgets.
static void alpha_written(const Cell* image) {
    // A remembered transparent verdict is kept, even when the write removed the last non-zero T
    // byte.
    ImageHeader* h = img_header(image);
    if (h->flags == IMG_OPAQUE) h->flags = IMG_UNKNOWN;
}

// ---- pixels and tuples ----

static uint32_t tuple_byte(const Cell* t, int i) { return i < t->p.tuple.length ? t->p.tuple.bytes[i] : 0; }

// Colour of a tuple for fills and searches: its T only when it has a fourth byte.
static uint32_t tuple_color(const Cell* t) {
    uint32_t c = tuple_byte(t, 0) << 16 | tuple_byte(t, 1) << 8 | tuple_byte(t, 2);
    if (t->p.tuple.length >= 4) c |= tuple_byte(t, 3) << 24;
    return c;
}

// The inverse of tuple_color. The result has four bytes even when T is 0, so writing it back with
// poke restores the pixel exactly, T included.
static Cell* pixel_tuple(uint32_t p) {
    Cell* r = ResultCell;
    val_clear(r, T_TUPLE);
    r->p.tuple.length = 4;
    r->p.tuple.bytes[0] = (uint8_t)(p >> 16);
    r->p.tuple.bytes[1] = (uint8_t)(p >> 8);
    r->p.tuple.bytes[2] = (uint8_t)p;
    r->p.tuple.bytes[3] = (uint8_t)(p >> 24);
    return r;
}

// A tuple written into a pixel: red, green, blue, and T only from a fourth byte.
static uint32_t pixel_with_tuple(uint32_t p, const Cell* t) {
    uint32_t c = tuple_color(t);
    return t->p.tuple.length >= 4 ? c : (p & 0xFF000000u) | c;
}

static bool byte_integer(const Cell* c) { return c->type == T_INTEGER && val_int(c) >= 0 && val_int(c) <= 255; }

// ---- construction from a block ----

const Cell* img_construct(Cell* out, const Cell* items) {
    // Reads a size pair, then optionally colours as a binary, one tuple or a block of tuples.
    // Returns null on success, otherwise the item it refused, and writes out on success alone. The
    // items must end in a T_END cell, since each step looks at the next cell without a length
    // check.
    const Cell* item = items;
    // Returning items itself marks a missing or negative size; image_make then reports the whole
    // spec instead of one item.
    if (item->type != T_PAIR || item->p.pair.x < 0 || item->p.pair.y < 0) return items;
    GcHold hold;
    Cell image = *img_make(nullptr, item->p.pair.x, item->p.pair.y);
    // Pixels that the following items do not reach stay 0.
    img_clear(&image);
    uint32_t* pixels = img_pixels(&image);
    uint64_t count = val_series(&image)->tail;
    item++;
    if (item->type == T_BINARY) {
        // Three bytes make a pixel and an incomplete one is dropped: 8 bytes fill 2 pixels. Bytes
        // beyond the image's size are ignored.
        uint64_t n = val_series_len(item) / 3;
        if (n > count) n = count;
        const uint8_t* b = ser_at(val_series(item), series_index(item));
        for (uint64_t i = 0; i < n; i++, b += 3) pixels[i] = (uint32_t)b[0] << 16 | (uint32_t)b[1] << 8 | b[2];
        item++;
        // A second binary supplies T, one byte per pixel, and leaves the colours just written
        // alone.
        if (item->type == T_BINARY) {
            uint64_t k = val_series_len(item);
            if (k > count) k = count;
            const uint8_t* t = ser_at(val_series(item), series_index(item));
            for (uint64_t i = 0; i < k; i++) pixels[i] = (pixels[i] & 0xFFFFFFu) | (uint32_t)t[i] << 24;
            // Marked transparent without looking at the bytes, so a binary holding only zeros
            // counts too.
            img_header(&image)->flags = IMG_TRANSPARENT;
            item++;
        }
    } else if (item->type == T_TUPLE) {
        uint32_t c = tuple_color(item);
        for (uint64_t i = 0; i < count; i++) pixels[i] = c;
        item++;
        if (item->type == T_INTEGER) {
            // The low eight bits are taken, so 256 gives 0 and -1 gives 255; no range error is
            // raised here.
            uint32_t t = (uint32_t)(val_int(item) & 0xFF) << 24;
            for (uint64_t i = 0; i < count; i++) pixels[i] = (pixels[i] & 0xFFFFFFu) | t;
            img_header(&image)->flags = IMG_TRANSPARENT;
            item++;
        }
    } else if (item->type == T_BLOCK) {
        const Cell* t = ser_cell(val_series(item), series_index(item));
        for (uint64_t i = 0; t[i].type != T_END; i++) {
            // The block is reported, not the element inside it that failed.
            if (t[i].type != T_TUPLE) return item;
            if (i < count) pixels[i] = tuple_color(&t[i]);   // tuples past the size are ignored
        }
        item++;
    }
    // Anything left after the accepted items is refused, and the image built so far is dropped.
    if (item->type != T_END) return item;
    *out = image;
    return nullptr;
}

// ---- copies ----

// A copy of n pixels from the index: whole rows of the source width when n exceeds it.
static Cell* copy_linear(const Cell* a, int64_t n) {
    // Takes a run of pixels, clamped to 0 and to what is left before the tail, and cuts it into
    // rows. With width 10, a run of 25 gives a 10x2 image and drops the last 5, while a run of 7
    // gives 7x1. Unless the index stands at column 0, the new rows straddle the source's rows.
    const ImageHeader* h = img_header(a);
    uint64_t from = series_index(a), rest = val_series(a)->tail - from;
    if (n < 0) n = 0;
    if ((uint64_t)n > rest) n = (int64_t)rest;
    // At least 1, so that the division below cannot be by zero.
    int64_t width = h->width > 1 ? h->width : 1;
    int64_t w, rows;
    if (n > width) {
        w = h->width;
        rows = n / width;
    } else {
        w = n;
        rows = n ? 1 : 0;
    }
    uint32_t flags = h->flags;
    Cell* r = img_make(nullptr, w, rows);
    std::memcpy(img_pixels(r), img_pixels(a) + from, (size_t)(w * rows) * 4);
    // The verdict is taken over instead of scanned again, so a part may count as transparent
    // without holding a non-zero T byte.
    img_header(r)->flags = flags;
    return r;
}

// Rows of the image that its pixels fill completely.
static int64_t full_rows(const Cell* a) {
    const ImageHeader* h = img_header(a);
    if (h->width <= 0) return 0;
    // Lower of the header's height and the rows the series can fill: a 10x10 header over 95 pixels
    // gives 9. Rectangles clipped to this do not read or write past the tail.
    int64_t rows = (int64_t)(val_series(a)->tail / (uint64_t)h->width);
    return h->height < rows ? (h->height > 0 ? h->height : 0) : rows;
}

// Copies a rectangle whose top left corner is the index, clipped at the right edge and at the last
// full row. With width 10 and index 23 the corner is column 3, row 2, so a 20x4 request becomes 7
// wide.
static Cell* copy_rect(const Cell* a, const Cell* size) {
    const ImageHeader* h = img_header(a);
    int64_t w = 0, rows = 0, column = 0, row = 0;
    if (h->width > 0) {
        uint64_t N = series_index(a);
        column = (int64_t)(N % (uint64_t)h->width);
        row = (int64_t)(N / (uint64_t)h->width);
        w = std::min<int64_t>(size->p.pair.x, h->width - column);
        rows = std::min<int64_t>(size->p.pair.y, full_rows(a) - row);
        if (w < 0) w = 0;
        // The row difference is negative when the index lies below the last full row; the copy is
        // then empty.
        if (rows < 0) rows = 0;
    }
    uint32_t flags = h->flags;
    // The cell is copied first because img_make writes ResultCell, so nothing below depends on
    // which cell the caller passed.
    Cell source = *a;
    Cell* r = img_make(nullptr, w, rows);
    img_copy_rect(r, 0, 0, w, rows, &source, column, row);
    img_header(r)->flags = flags;
    return r;
}

static Cell* image_copy(Context* frame) {
    Cell* a = arg(frame, ACTIONS_ARG_SUBJECT);
    // Without /part everything from the index on is copied, by the row rule of copy_linear: from
    // index 5 of a 10x10 image the 95 pixels left give 10x9.
    if (!ref_on(frame, ACTION_COPY_REF_PART)) return copy_linear(a, (int64_t)val_series_len(a));
    Cell* range = arg(frame, ACTION_COPY_ARG_RANGE);
    if (range->type == T_PAIR) return copy_rect(a, range);
    if (range->type == T_INTEGER || range->type == T_DECIMAL) return copy_linear(a, series_offset_arg(range, 0, 0));
    // Another position in the same series ends the range. One before the subject gives a negative
    // distance, which copy_linear turns into an empty image.
    if (range->type == T_IMAGE && val_series(range) == val_series(a))
        return copy_linear(a, (int64_t)series_index(range) - (int64_t)series_index(a));
    err_raise_invalid_arg(range);
}

// ---- bitwise and complement ----

static Cell* image_bitwise(Context* frame, int action) {
    // Combines two whole images from their heads, ignoring their indexes. The cells are copied
    // because img_make writes ResultCell.
    Cell a = *arg(frame, ACTIONS_ARG_SUBJECT), b = *arg(frame, ACTION_ADD_ARG_VALUE2);
    if (b.type != T_IMAGE) type_raise_cannot_use(b.type, action);
    const ImageHeader* ha = img_header(&a);
    const ImageHeader* hb = img_header(&b);
    int64_t aw = ha->width, ah = full_rows(&a), bw = hb->width, bh = full_rows(&b);
    // The result is as wide as the wider image and as high as the higher one. A 2x1 and a 1x2
    // image give 2x2, whose bottom right pixel, covered by neither, is 0.
    int64_t w = std::max<int64_t>(std::max(aw, bw), 0), h = std::max<int64_t>(std::max<int64_t>(ha->height, hb->height), 0);
    Cell* r = img_make(nullptr, w, h);
    img_clear(r);
    uint32_t* out = img_pixels(r);
    const uint32_t* pa = img_pixels(&a);
    const uint32_t* pb = img_pixels(&b);
    for (int64_t y = 0; y < h; y++)
        for (int64_t x = 0; x < w; x++) {
            bool in_a = x < aw && y < ah, in_b = x < bw && y < bh;
            uint32_t u = in_a ? pa[y * aw + x] : 0, v = in_b ? pb[y * bw + x] : 0;
            // Where one image alone has a pixel it passes unchanged, also for AND, which would
            // otherwise turn it to 0. Where both have one, T is combined along with the colours.
            uint32_t p = !in_a ? v : !in_b ? u : action == A_AND ? (u & v) : action == A_OR ? (u | v) : (u ^ v);
            out[y * w + x] = p;
        }
    return r;
}

// Inverts all four bytes, so 0x00FFFFFF becomes 0xFF000000. The result has the header's full size,
// but the source is read from its index and written from the head, which leaves the end at 0 when
// the index is not at the head.
static Cell* image_complement(const Cell* value) {
    Cell a = *value;
    const ImageHeader* h = img_header(&a);
    Cell* r = img_make(nullptr, h->width, h->height);
    img_clear(r);
    uint64_t from = series_index(&a), n = val_series(&a)->tail - from;
    uint64_t room = val_series(r)->tail;
    // The series may hold more pixels than width times height, for instance an incomplete last
    // row; those are left out.
    if (n > room) n = room;
    uint32_t* out = img_pixels(r);
    const uint32_t* in = img_pixels(&a) + from;
    for (uint64_t i = 0; i < n; i++) out[i] = ~in[i];
    return r;
}

// ---- positions ----

// The number an offset gives; a pair counts rows of the width (plus_one for pick-like uses).
static int64_t offset_number(const Cell* off, const Cell* a, bool plus_one) {
    // With width 10 the pair 3x2 is 2 * 10 + 3 = 23, or 24 with plus_one, because pick-like
    // offsets call the current pixel 1 while a pair calls it 0x0.
    if (off->type == T_PAIR) {
        int64_t w = img_header(a)->width;
        return (int64_t)off->p.pair.y * w + off->p.pair.x + (plus_one ? 1 : 0);
    }
    return series_offset_arg(off, 1, 2);
}

// Pixel named by a pick-like offset, or -1.
static int64_t pick_position(const Cell* a, const Cell* off) {
    // Offset 1 is the pixel at the index and -1 the one before it, so at index 5 they name pixels
    // 5 and 4; 0 names none. A result of -1 leaves the choice to the caller: reading gives none,
    // writing raises.
    int64_t g = offset_number(off, a, true);
    if (g == 0) return -1;
    int64_t p = (int64_t)series_index(a) + (g > 0 ? g - 1 : g);
    return p >= 0 && (uint64_t)p < val_series(a)->tail ? p : -1;
}

// Builds the same image at another position, moving positions before the head or past the tail to
// the nearest end. Navigation can therefore pass an unchecked sum.
static Cell* at_index(const Cell* a, int64_t p) {
    int64_t n = val_series(a)->tail;
    if (p < 0) p = 0;
    if (p > n) p = n;
    *ResultCell = *a;
    // Markers of the source cell are not carried over to the result.
    ResultCell->markers = 0;
    val_set_index(ResultCell, (uint64_t)p);
    return ResultCell;
}

// A tuple sets the colour, while an integer from 0 to 255 or a char sets T alone. The position
// must already be checked, as by pick_position. A refused value raises before the pixel changes.
static void poke_pixel(const Cell* a, int64_t p, const Cell* value) {
    uint32_t* px = img_pixels(a) + p;
    if (value->type == T_TUPLE) {
        *px = pixel_with_tuple(*px, value);
    } else if (byte_integer(value) || value->type == T_CHAR) {
        *px = (*px & 0xFFFFFFu) | (uint32_t)(val_int(value) & 0xFF) << 24;
    } else {
        err_raise_invalid_arg(value);
    }
    // Called for plain colours too, which costs no more than one later scan.
    alpha_written(a);
}

// ---- paths ----

static bool is_boot_word(const Cell* c, int position) {
    // An empty table entry matches nothing. Canonical symbols are compared, so different spellings
    // of one word count as the same.
    return BootWordTable[position] && sym_canon(val_word_sym(c)) == sym_canon(BootWordTable[position]);
}

// The tail is set before the bytes are written, so the caller has to fill the whole length.
static Cell* new_binary(uint64_t bytes) {
    Series* s = ser_make(bytes + 1, 1, false);
    s->tail = (uint32_t)bytes;
    ser_terminate(s);
    val_init_series(ResultCell, T_BINARY, s, 0);
    return ResultCell;
}

// A level written into red, green and blue or into T: 0-255, above is out of range.
static uint32_t level_arg(const Cell* v) {
    if (val_int(v) < 0 || val_int(v) > 255) err_raise_arg1(ERR_OUT_OF_RANGE, v);
    return (uint32_t)val_int(v);
}

// Writes colours from the index to the tail and leaves the pixels before the index alone.
static void set_rgb(const Cell* a, const Cell* v) {
    uint64_t N = series_index(a), n = val_series(a)->tail;
    uint32_t* p = img_pixels(a);
    if (v->type == T_TUPLE) {
        uint32_t c = tuple_color(v);
        for (uint64_t i = N; i < n; i++) p[i] = (p[i] & 0xFF000000u) | c;   // a fourth byte ORs into T
        // The OR can add T bits to an opaque image: T 0x40 with a fourth byte 0x0F becomes 0x4F.
        // Colours without a fourth byte cannot, so the cached verdict stays.
        if (c >> 24) alpha_written(a);
    } else if (v->type == T_INTEGER) {
        uint32_t g = level_arg(v);
        // One level gives a grey: 128 writes 0x808080 and keeps T.
        for (uint64_t i = N; i < n; i++) p[i] = (p[i] & 0xFF000000u) | g << 16 | g << 8 | g;
    } else if (v->type == T_BINARY) {
        // The shorter side decides. Spare bytes are ignored, and pixels beyond the binary keep
        // their colour.
        uint64_t k = std::min<uint64_t>(val_series_len(v) / 3, n - N);
        const uint8_t* b = ser_at(val_series(v), series_index(v));
        for (uint64_t i = 0; i < k; i++, b += 3)
            p[N + i] = (p[N + i] & 0xFF000000u) | (uint32_t)b[0] << 16 | (uint32_t)b[1] << 8 | b[2];
    } else {
        err_raise_invalid_arg(v);
    }
}

// Counterpart of set_rgb for T: one integer for all pixels from the index on, or one byte per
// pixel from a binary, colours kept.
static void set_alpha(const Cell* a, const Cell* v) {
    uint64_t N = series_index(a), n = val_series(a)->tail;
    uint32_t* p = img_pixels(a);
    if (v->type == T_INTEGER) {
        uint32_t t = level_arg(v) << 24;
        for (uint64_t i = N; i < n; i++) p[i] = (p[i] & 0xFFFFFFu) | t;
    } else if (v->type == T_BINARY) {
        uint64_t k = std::min<uint64_t>(val_series_len(v), n - N);
        const uint8_t* b = ser_at(val_series(v), series_index(v));
        for (uint64_t i = 0; i < k; i++) p[N + i] = (p[N + i] & 0xFFFFFFu) | (uint32_t)b[i] << 24;
    } else {
        err_raise_invalid_arg(v);
    }
    alpha_written(a);
}

// Serves both reading and setting a path; an unset setting means reading. Setting returns the
// value set, not the image.
static Cell* image_path(Context* frame) {
    Cell* a = arg(frame, ACTIONS_ARG_SUBJECT);
    Cell* selector = arg(frame, ACTION_PATH_ARG_SELECTOR);
    Cell* setting = arg(frame, ACTION_PATH_ARG_SETTING);
    bool set = setting->type != T_UNSET;
    ImageHeader* h = img_header(a);
    uint64_t N = series_index(a), n = val_series(a)->tail;
    int t = selector->type;
    if (t == T_INTEGER || t == T_DECIMAL || t == T_LOGIC || t == T_PAIR) {
        int64_t p = pick_position(a, selector);
        if (set) {
            // Setting a pixel outside the image raises, where reading one gives none.
            if (p < 0) err_raise_arg1(ERR_OUT_OF_RANGE, selector);
            poke_pixel(a, p, setting);
            return setting;
        }
        return p < 0 ? NoneCell : pixel_tuple(img_pixels(a)[p]);
    }
    if (t != T_WORD) err_raise_arg1(ERR_INVALID_PATH, selector);
    if (is_boot_word(selector, BW_SIZE)) {
        if (!set) {
            val_clear(ResultCell, T_PAIR);
            ResultCell->p.pair.x = h->width;
            ResultCell->p.pair.y = h->height;
            return ResultCell;
        }
        // A width below 1 or a negative height would claim pixels the series lacks.
        if (setting->type != T_PAIR || setting->p.pair.x <= 0 || setting->p.pair.y < 0)
            err_raise_invalid_arg(setting);
        // The pixels stay where they are and are only divided into rows anew, with the height cut
        // to the rows they fill. Setting 100 pixels to 30x10 gives 30x3, the last 10 outside the
        // height.
        uint64_t rows = n / (uint64_t)setting->p.pair.x;
        h->width = setting->p.pair.x;
        h->height = (int32_t)std::min<uint64_t>((uint64_t)setting->p.pair.y, rows);
        return setting;
    }
    if (is_boot_word(selector, BW_RGB)) {
        if (set) {
            set_rgb(a, setting);
            return setting;
        }
        // Three bytes per pixel, in the order set_rgb reads from a binary, so what is read here
        // can be written back.
        Cell* r = new_binary((n - N) * 3);
        img_pixels_to_bytes(ser_data(val_series(r)), img_pixels(a) + N, n - N, false);
        return r;
    }
    if (is_boot_word(selector, BW_ALPHA)) {
        if (set) {
            set_alpha(a, setting);
            return setting;
        }
        Cell* r = new_binary(n - N);
        uint8_t* d = ser_data(val_series(r));
        const uint32_t* p = img_pixels(a);
        for (uint64_t i = N; i < n; i++) *d++ = (uint8_t)(p[i] >> 24);
        return r;
    }
    err_raise_arg1(ERR_INVALID_PATH, selector);
}

// ---- find ----

static Cell* image_find(Context* frame) {
    Cell* a = arg(frame, ACTIONS_ARG_SUBJECT);
    Cell* value = arg(frame, ACTION_FIND_ARG_VALUE);
    // Refinements that have no meaning here raise before the value is looked at.
    for (int r : {ACTION_FIND_REF_CASE, ACTION_FIND_REF_ANY, ACTION_FIND_REF_WITH, ACTION_FIND_REF_SKIP, ACTION_FIND_REF_LAST, ACTION_FIND_REF_REVERSE})
        if (ref_on(frame, r)) type_raise_cannot_use(T_IMAGE, A_FIND);
    uint64_t N = series_index(a), n = val_series(a)->tail;
    uint32_t want, mask;
    if (value->type == T_INTEGER) {
        if (val_int(value) < 0 || val_int(value) > 255) err_raise_arg1(ERR_OUT_OF_RANGE, value);
        // An integer searches the T byte alone, whatever the colour.
        want = (uint32_t)val_int(value) << 24;
        mask = 0xFF000000u;
    } else if (value->type == T_TUPLE) {
        want = tuple_color(value);
        // T is compared only when the tuple has a fourth byte and /only is off.
        mask = ref_on(frame, ACTION_FIND_REF_ONLY) || value->p.tuple.length < 4 ? 0xFFFFFFu : 0xFFFFFFFFu;
        // A fourth byte has to go when the mask ignores T, or the masked pixel could not equal it.
        want &= mask;
    } else if (value->type == T_BINARY || value->type == T_IMAGE) {
        return NoneCell;
    } else {
        err_raise_invalid_arg(value);
    }
    const uint32_t* p = img_pixels(a);
    bool match = ref_on(frame, ACTION_FIND_REF_MATCH);
    // /match tests just the pixel at the index; at the tail the range is empty and the answer is
    // none.
    uint64_t end = match ? std::min<uint64_t>(N + 1, n) : n;
    // A hit gives its own position, or the one after it with /match or /tail, which may be the
    // tail.
    for (uint64_t i = N; i < end; i++)
        if ((p[i] & mask) == want) return at_index(a, (int64_t)(match || ref_on(frame, ACTION_FIND_REF_TAIL) ? i + 1 : i));
    return NoneCell;
}

// ---- make and to ----

static int64_t binary_width(uint64_t pixels) {
    // Picks a width for pixels that come without a size: 50 pixels give 50, 250 give 100 and 10000
    // give 500. No pixels give 1, so the caller can divide by it.
    if (pixels == 0) return 1;
    if (pixels <= 99) return (int64_t)pixels;
    return pixels <= 9999 ? 100 : 500;
}

static Cell* image_make(Context* frame, int action) {
    Cell* type = arg(frame, ACTIONS_ARG_SUBJECT);
    Cell spec = *arg(frame, ACTION_MAKE_ARG_SPEC);
    // Copied for make and to alike, from the index on and with the row rule of copy_linear.
    if (spec.type == T_IMAGE) return copy_linear(&spec, (int64_t)val_series_len(&spec));
    if (spec.type == T_OBJECT) {
        return Hooks.face_to_image(&spec);
    }
    if (action == A_MAKE) {
        // With an image as the subject, none or an empty block asks for a copy of that image.
        bool empty = spec.type == T_NONE || (spec.type == T_BLOCK && val_series_len(&spec) == 0);
        if (type->type == T_IMAGE && empty) return copy_linear(type, (int64_t)val_series_len(type));
        if (spec.type == T_PAIR) {
            Cell* r = img_make(nullptr, spec.p.pair.x, spec.p.pair.y);
            img_clear(r);
            return r;
        }
        if (spec.type == T_BLOCK) {
            Cell out;
            const Cell* items = ser_cell(val_series(&spec), series_index(&spec));
            const Cell* refused = img_construct(&out, items);
            // When the very first item fails, the whole spec is named in the error; otherwise the
            // item that failed is.
            if (refused) err_raise_invalid_arg(refused == items ? &spec : refused);
            *ResultCell = out;
            return ResultCell;
        }
    }
    if (action == A_TO && spec.type == T_BINARY) {
        // Four bytes make a pixel and up to 3 spare bytes are dropped.
        uint64_t bytes = val_series_len(&spec), p = bytes / 4;
        int64_t w = binary_width(p);
        // Rounded up so that no whole pixel is lost. 1000 bytes are 250 pixels, giving 100x3 with
        // the last 50 pixels left at 0.
        int64_t rows = (int64_t)(p / (uint64_t)w) + (p % (uint64_t)w ? 1 : 0);
        Cell* r = img_make(nullptr, w, rows);
        img_clear(r);
        // Read in memory order, the layout img_to_binary produces.
        std::memcpy(img_pixels(r), ser_at(val_series(&spec), series_index(&spec)), p * 4);
        return r;
    }
    err_raise_invalid_arg(&spec);
}

// ---- insert and change ----

// Where an image value's pixels come from: a rectangle at (x, y), or a run of pixels.
struct ImageSource { int64_t x, y, w, h; bool run; int64_t length; };

static Cell* image_modify(Context* frame, int action) {
    // Both insert and change. It checks the value, works out how many pixels are needed, opens a
    // gap for insert, then writes. The arguments are copied because the value's series may be
    // swapped for a copy below.
    Cell a = *arg(frame, ACTIONS_ARG_SUBJECT);
    Cell value = *arg(frame, ACTION_INSERT_ARG_VALUE);
    bool part = ref_on(frame, ACTION_INSERT_REF_PART), only = ref_on(frame, ACTION_INSERT_REF_ONLY), insert = action == A_INSERT;
    Cell* range = arg(frame, ACTION_INSERT_ARG_RANGE);
    Cell* dup = arg(frame, ACTION_INSERT_ARG_COUNT);
    *ResultCell = a;
    ResultCell->markers = 0;
    // The answer is the image at its starting position, kept aside so it can be put back into
    // ResultCell at the end.
    Cell result = *ResultCell;
    ImageHeader* h = img_header(&a);
    // Without columns there is no row to place anything in, so the image comes back unchanged.
    if (h->width <= 0) return ResultCell;
    Series* s = val_series(&a);
    int64_t width = h->width;
    uint64_t N = series_index(&a);
    int64_t column = (int64_t)(N % (uint64_t)width), row = (int64_t)(N / (uint64_t)width);
    int vt = value.type;
    // The value is checked before anything changes.
    if (vt == T_INTEGER ? !byte_integer(&value) : vt != T_TUPLE && vt != T_BINARY && vt != T_IMAGE)
        err_raise_invalid_arg(&value);
    // A single colour or level has no parts to choose from.
    if (part && vt != T_BINARY && vt != T_IMAGE) err_raise_invalid_arg(range);

    // Repeat count, or the /dup rectangle c x r at (column, row).
    int64_t repeat = 1, dup_w = 0, dup_h = 0;
    bool dup_rect = false;
    if (ref_on(frame, ACTION_INSERT_REF_DUP)) {
        if (dup->type == T_PAIR) {
            dup_w = std::min<int64_t>(dup->p.pair.x, width - column);
            dup_h = std::max<int64_t>(dup->p.pair.y, 0);
            // Change has to stay within the full rows, while insert opens new ones and needs no
            // such limit.
            if (!insert) dup_h = std::min<int64_t>(dup_h, full_rows(&a) - row);
            if (dup_w <= 0 || dup_h <= 0) return ResultCell;
            dup_rect = true;
            // Insert opens whole rows even for a narrower rectangle. For one colour at width 10, a
            // 3x2 rectangle opens 20 pixels and colours 6; the other 14 stay 0.
            repeat = insert ? dup_h * width : 1;
        } else {
            repeat = series_offset_arg(dup, 1, 0);
            // A count below 1 leaves the image unchanged.
            if (repeat < 1) return ResultCell;
        }
    }

    GcHold hold;   // copies of the value stay put until written
    // One unit of the value, in pixels.
    int64_t unit = 1;
    ImageSource src = {};
    if (vt == T_BINARY) {
        // Four bytes per pixel; an incomplete last pixel is ignored.
        int64_t have = (int64_t)(val_series_len(&value) / 4);
        unit = have;
        if (part) {
            if (range->type == T_INTEGER || range->type == T_DECIMAL) unit = series_offset_arg(range, 0, 0);
            else if (range->type == T_BINARY && val_series(range) == val_series(&value))
                unit = ((int64_t)series_index(range) - (int64_t)series_index(&value)) / 4;
            else err_raise_invalid_arg(range);
            unit = std::clamp<int64_t>(unit, 0, have);
        }
    } else if (vt == T_IMAGE) {
        const ImageHeader* vh = img_header(&value);
        int64_t vw = vh->width;
        uint64_t vN = series_index(&value);
        // The value's index becomes a column and row, the corner its rectangle starts from.
        int64_t vcol = vw > 0 ? (int64_t)(vN % (uint64_t)vw) : 0, vrow = vw > 0 ? (int64_t)(vN / (uint64_t)vw) : 0;
        src.x = vcol;
        src.y = vrow;
        if (part && (range->type == T_INTEGER || range->type == T_DECIMAL)) {
            // A number asks for consecutive pixels, which may run across the value's row ends,
            // instead of a rectangle.
            src.run = true;
            src.length = std::clamp<int64_t>(series_offset_arg(range, 0, 0), 0, (int64_t)val_series_len(&value));
        } else if (part && range->type == T_IMAGE && val_series(range) == val_series(&value)) {
            int64_t span = (int64_t)series_index(range) - (int64_t)vN;
            int64_t rw = img_header(range)->width;
            src.w = std::min<int64_t>(span, vw);
            // The distance between the positions is turned into a rectangle with at least one row.
            // With width 10, a span of 25 gives 10x2 and a span of 4 gives 4x1; a negative span
            // gives nothing.
            src.h = span > 0 ? std::max<int64_t>(rw > 0 ? span / rw : 0, 1) : 0;
        } else if (part && range->type == T_PAIR) {
            src.w = range->p.pair.x;
            src.h = std::max<int64_t>(range->p.pair.y, 0);
            if (!insert) src.h = std::min<int64_t>(src.h, full_rows(&a) - row);
        } else if (part) {
            err_raise_invalid_arg(range);
        } else {
            src.w = vw;
            src.h = vh->height;
        }
        if (!src.run) {
            // Inside the source from its position, and inside the target's width.
            src.w = std::max<int64_t>(std::min({src.w, vw - vcol, width - column}), 0);
            // Limited to the source's full rows, so the copy does not read past its tail.
            src.h = std::max<int64_t>(std::min(src.h, full_rows(&value) - vrow), 0);
        }
        if (val_series(&value) == s) {
            // The target's own pixels: taken before the gap moves them.
            value.p.ser.series = ser_copy_bytes(s, 0, 0);
            // The header is copied as well, making the value an image of its own that height
            // changes to the target do not reach.
            value.p.ser.extra = ser_copy_bytes(value.p.ser.extra, 0, 0);
        }
        if (!insert && !part) {
            // Rows below the target's last full row are cut off; a zero or negative count makes
            // img_copy_rect do nothing.
            int64_t rows = std::min(src.h, full_rows(&a) - row);
            img_copy_rect(&a, column, row, src.w, rows, &value, src.x, src.y);
            alpha_written(&a);
            *ResultCell = result;
            return ResultCell;
        }
        // Room for whole rows, so the rectangle written at (column, row) stays inside it.
        unit = src.run ? src.length : (insert ? src.h * width : src.w * src.h);
    }

    if (insert) {
        // Each factor is checked before the product is formed, so the multiplication cannot wrap.
        if (repeat > (int64_t)IMG_MAX_PIXELS || unit > (int64_t)IMG_MAX_PIXELS) err_raise(ERR_NO_MEMORY);
        uint64_t room = (uint64_t)repeat * (uint64_t)unit;   // both below 2^28
        // The cap applies to the image after growth, not just to the added pixels, and is tested
        // before anything is changed.
        if (room > IMG_MAX_PIXELS - s->tail) err_raise(ERR_NO_MEMORY);
        if (room) {
            ser_expand(s, N, (int64_t)room);
            // Cleared because the pixels written below need not fill the whole gap.
            std::memset(img_pixels(&a) + N, 0, room * 4);
            ser_terminate(s);
            img_update_height(&a);   // the rows written below include the new ones
        }
    }
    uint64_t n = s->tail;
    // Fetched after the gap opens, since expanding may move the pixel data.
    uint32_t* p = img_pixels(&a);
    if (vt == T_INTEGER || vt == T_TUPLE) {
        // An integer is a T level here: 128 becomes 0x80000000.
        uint32_t color = vt == T_TUPLE ? tuple_color(&value) : (uint32_t)val_int(&value) << 24;
        // An integer changes T alone, a tuple replaces the whole pixel, and a tuple under
        // change/only keeps the pixel's T. Insert ignores /only, as its new pixels have no T to
        // keep.
        auto write = [&](uint64_t i) {
            if (vt == T_INTEGER) p[i] = (p[i] & 0xFFFFFFu) | color;
            else if (only && !insert) p[i] = (p[i] & 0xFF000000u) | color;   // T kept, ORed with a fourth byte
            else p[i] = color;
        };
        if (dup_rect) {
            for (int64_t y = 0; y < dup_h; y++)
                for (int64_t x = 0; x < dup_w; x++) {
                    uint64_t i = (uint64_t)((row + y) * width + column + x);
                    if (i < n) write(i);
                }
        } else {
            // Cut at the tail, so change does not lengthen the image: with 100 pixels, index 95
            // and a count of 10, 5 are written.
            uint64_t end = N + std::min<uint64_t>((uint64_t)repeat, n - N);
            for (uint64_t i = N; i < end; i++) write(i);
        }
    } else if (vt == T_BINARY) {
        const uint32_t* b = (const uint32_t*)ser_at(val_series(&value), series_index(&value));
        uint64_t at = N;
        // Copies are laid end to end until the count is used up or the tail is reached; the last
        // one may be cut short.
        for (int64_t k = 0; k < repeat && unit > 0 && at < n; k++, at += (uint64_t)unit) {
            uint64_t m = std::min<uint64_t>((uint64_t)unit, n - at);
            if (only && !insert) {
                // Under change/only the colours come from the binary while T stays the target's.
                for (uint64_t i = 0; i < m; i++) p[at + i] = (p[at + i] & 0xFF000000u) | (b[i] & 0xFFFFFFu);
            } else {
                std::memcpy(p + at, b, m * 4);
            }
        }
    } else if (src.run) {
        uint64_t m = std::min<uint64_t>((uint64_t)src.length, n - N);
        std::memmove(p + N, img_pixels(&value) + series_index(&value), m * 4);
    } else {
        // full_rows is asked again because an insert has raised the height since.
        int64_t rows = std::min(src.h, full_rows(&a) - row);
        img_copy_rect(&a, column, row, src.w, rows, &value, src.x, src.y);
    }
    // A tuple without T adds no transparency; the other values may, so the opaque verdict is
    // dropped for them.
    if (vt != T_TUPLE || (tuple_color(&value) >> 24)) alpha_written(&a);
    img_update_height(&a);
    *ResultCell = result;
    return ResultCell;
}

// ---- the handler ----

static Cell* image_compare(Context* frame, int action) {
    Cell* a = arg(frame, ACTIONS_ARG_SUBJECT);
    Cell* b = arg(frame, ACTION_ADD_ARG_VALUE2);
    // An image and another type are simply unequal, so equality tests answer false and their
    // negations true, while ordering tests raise. This relies on the action codes running from the
    // equalities to A_NOT_EQUAL and on to A_STRICT_NOT_EQUAL.
    if (a->type != b->type) {
        if (action <= A_STRICT_NOT_EQUAL) return action >= A_NOT_EQUAL ? TrueCell : FalseCell;
        Cell x, y;
        val_init_word(&x, type_word_symbol(a->type));
        val_init_word(&y, type_word_symbol(b->type));
        err_raise_arg2(ERR_EXPECT_SET, &x, &y);
    }
    // Identity means the same series at the same position; equal pixels in two series are not
    // enough.
    if (action == A_SAME)
        return val_series(a) == val_series(b) && val_index(a) == val_index(b) ? TrueCell : FalseCell;
    if (val_index(b) > val_series(b)->tail) err_raise(ERR_PAST_END);
    // Images have no order, so lesser, greater, minimum and maximum are refused.
    if (action > A_STRICT_NOT_EQUAL) type_raise_cannot_use(T_IMAGE, action);
    const ImageHeader* ha = img_header(a);
    const ImageHeader* hb = img_header(b);
    // Sizes are compared first, so a 2x3 and a 3x2 image with the same pixels are not equal.
    bool equal = ha->width == hb->width && ha->height == hb->height && compare_bytes(a, b, true) == 0;
    // The right side is true for the equality actions and false for their negations, so one
    // comparison answers both.
    return equal == (action <= A_STRICT_EQUAL) ? TrueCell : FalseCell;
}

Cell* type_image(Context* frame, int action) {
    // Handled before the type check, because the subject of make and to may be a datatype instead
    // of an image.
    if (action == A_MAKE || action == A_TO) return image_make(frame, action);
    Cell* a = arg(frame, ACTIONS_ARG_SUBJECT);
    if (a->type != T_IMAGE) type_raise_cannot_use(a->type, action);
    // The tests rely on the order of the action codes: arithmetic first, then the bitwise actions
    // from A_AND, then comparisons from A_SAME up to A_MAXIMUM.
    if (action >= A_ADD && action <= A_MAXIMUM) {
        if (action >= A_SAME) return image_compare(frame, action);
        if (arg(frame, ACTION_ADD_ARG_VALUE2)->type != T_IMAGE) type_raise_cannot_use(arg(frame, ACTION_ADD_ARG_VALUE2)->type, action);
        if (action >= A_AND) return image_bitwise(frame, action);
        // Arithmetic is refused even between two images.
        type_raise_cannot_use(T_IMAGE, action);
    }
    Series* s = val_series(a);
    uint64_t n = s->tail, N = series_index(a);
    const ImageHeader* h = img_header(a);
    switch (action) {
    case A_COMPLEMENT: return image_complement(a);
    case A_HEAD: return at_index(a, 0);
    case A_TAIL: return at_index(a, (int64_t)n);
    case A_HEAD_Q: return N == 0 ? TrueCell : FalseCell;
    case A_TAIL_Q: return N >= n ? TrueCell : FalseCell;
    // At the tail the position stays put; at_index also pulls a stored index past the tail back to
    // it.
    case A_NEXT: return N < n ? at_index(a, (int64_t)N + 1) : at_index(a, (int64_t)val_index(a));
    case A_BACK: return N > 0 ? at_index(a, (int64_t)N - 1) : at_index(a, (int64_t)val_index(a));
    case A_SKIP: case A_AT: {
        Cell* off = arg(frame, ACTION_SKIP_ARG_OFFSET);
        int64_t g = offset_number(off, a, false);
        if (off->type == T_LOGIC && action == A_SKIP) g -= 1;
        int64_t p = (int64_t)N + g;
        // For at, 1 is the current pixel, so positive numbers move one less than with skip: from
        // index 5, at 1 stays at 5 and skip 1 goes to 6. Pairs already count from 0x0 and need no
        // correction.
        if (action == A_AT && off->type != T_PAIR && g > 0) p -= 1;
        return at_index(a, p);
    }
    case A_INDEX:
        // The pair counts from 0 while the plain index counts from 1: at width 10, index 23 gives
        // 3x2 here and 24 below.
        if (ref_on(frame, ACTION_INDEX_REF_XY)) {
            val_clear(ResultCell, T_PAIR);
            // Without columns every pixel counts as one row.
            ResultCell->p.pair.x = (int32_t)(h->width > 0 ? N % (uint64_t)h->width : N);
            ResultCell->p.pair.y = (int32_t)(h->width > 0 ? N / (uint64_t)h->width : 0);
            return ResultCell;
        }
        val_init_integer(IntegerCell, (int32_t)(N + 1));
        return IntegerCell;
    case A_LENGTH: val_init_integer(IntegerCell, (int32_t)(n - N)); return IntegerCell;
    case A_PICK: {
        int64_t p = pick_position(a, arg(frame, ACTION_PICK_ARG_INDEX));
        return p < 0 ? NoneCell : pixel_tuple(img_pixels(a)[p]);
    }
    case A_FIRST: case A_SECOND: case A_THIRD: case A_FOURTH: case A_FIFTH:
    case A_SIXTH: case A_SEVENTH: case A_EIGHTH: case A_NINTH: case A_TENTH: {
        // Relies on the codes from A_FIRST to A_TENTH being consecutive. A position past the end
        // raises, where pick gives none.
        uint64_t p = N + (uint64_t)(action - A_FIRST);
        if (p >= n) err_raise(ERR_PAST_END);
        return pixel_tuple(img_pixels(a)[p]);
    }
    case A_LAST:
        // The last pixel is counted from the tail, yet an image standing at its tail has none to
        // give.
        if (N >= n) err_raise(ERR_PAST_END);
        return pixel_tuple(img_pixels(a)[n - 1]);
    case A_PATH: return image_path(frame);
    case A_FIND: return image_find(frame);
    case A_COPY: return image_copy(frame);
    case A_INSERT: case A_CHANGE: return image_modify(frame, action);
    case A_REMOVE: {
        // One pixel goes unless /part says otherwise.
        int64_t e = 1;
        if (ref_on(frame, ACTION_REMOVE_REF_PART)) {
            Cell* range = arg(frame, ACTION_REMOVE_ARG_RANGE);
            // A number counts pixels; another position in the same series marks where the removal
            // ends.
            if (range->type == T_INTEGER || range->type == T_DECIMAL) e = series_offset_arg(range, 0, 0);
            else if (range->type == T_IMAGE && val_series(range) == s && img_header(range)->width != 0)
                e = (int64_t)series_index(range) - (int64_t)N;
            else err_raise_invalid_arg(range);
        }
        // A zero or negative length removes nothing, and one past the tail is cut to it.
        if (N < n && e > 0) {
            if ((uint64_t)e > n - N) e = (int64_t)(n - N);
            ser_remove(s, N, e);
            // The pixels after the gap move up and fall into new columns, as the width stays.
            // Removing 3 from a 10x10 image leaves 97 pixels and height 9.
            img_update_height(a);
        }
        return a;
    }
    case A_POKE: {
        Cell* index = arg(frame, ACTION_POKE_ARG_INDEX);
        int64_t p = pick_position(a, index);
        if (p < 0) err_raise_arg1(ERR_OUT_OF_RANGE, index);
        // Poke returns the data, not the image, and returns it only if the write was accepted.
        poke_pixel(a, p, arg(frame, ACTION_POKE_ARG_DATA));
        *ResultCell = *arg(frame, ACTION_POKE_ARG_DATA);
        return ResultCell;
    }
    case A_CLEAR:
        // Pixels before the index stay. Clearing a width 10 image at index 25 leaves 25 pixels and
        // height 2.
        if (N < n) {
            ser_set_tail(s, (uint32_t)N);
            img_update_height(a);
        }
        return a;
    default: break;
    }
    type_raise_cannot_use(T_IMAGE, action);
}

// Until this has run, the table does not lead to the image handler.
void img_init_handlers() { TypeHandlerTable[T_IMAGE] = type_image; }
