// compress and decompress: zlib's one-shot calls and the length trailer, which sizes the
// output room (the boot's own data must match it exactly).
// Relies on series.cpp and error.cpp.
#include "compress.h"
#include <zlib.h>
#include "error.h"
#include "function.h"
#include "interp/boot_slots_core.h"

enum : uint64_t { MAX_INFLATED = 0x7F000000ull };   // below the cap on one data area
enum : uint64_t { MAX_DEFLATE_RATIO = 1040 };      // above deflate's own limit of 1032

static uint32_t trailer(const uint8_t* data, uint64_t size) {
    const uint8_t* t = data + size - 4;
    return (uint32_t)t[0] | (uint32_t)t[1] << 8 | (uint32_t)t[2] << 16 | (uint32_t)t[3] << 24;
}

bool zlib_decompress_buffer(const uint8_t* data, uint64_t size, Series** out, int* problem) {
    *problem = Z_DATA_ERROR;
    if (size < 4) return false;
    uint64_t expected = trailer(data, size);
    if (expected > MAX_INFLATED) return false;
    Series* s = ser_make(expected + 20, 1, false);
    uLongf produced = (uLongf)expected;
    int r = uncompress(s->data, &produced, data, (uLong)(size - 4));
    if (r != Z_OK || produced != expected) {
        *problem = r == Z_OK ? Z_DATA_ERROR : r;
        ser_set_tail(s, 0);
        return false;
    }
    ser_set_tail(s, (uint32_t)produced);
    *out = s;
    return true;
}

Series* zlib_codec(Series* s, uint64_t index, bool compress) {
    if (index > s->tail) index = s->tail;
    uint64_t len = s->tail - index;
    const uint8_t* src = s->data + index;
    if (compress) {
        uint64_t room = len < 10001 ? len + 1024 : len + (uint64_t)((double)len / 10);
        if (room < compressBound((uLong)len)) room = compressBound((uLong)len);
        Series* out = ser_make(room + 5, 1, false);
        uLongf produced = (uLongf)room;
        int r = compress2(out->data, &produced, src, (uLong)len, Z_DEFAULT_COMPRESSION);
        if (r == Z_BUF_ERROR || r == Z_MEM_ERROR) err_raise(ERR_NO_MEMORY);
        if (r != Z_OK) {
            Cell code;
            val_init_integer(&code, r);
            err_raise_arg1(ERR_BAD_PRESS, &code);
        }
        for (int k = 0; k < 4; k++) out->data[produced + k] = (uint8_t)(len >> (8 * k));
        ser_set_tail(out, (uint32_t)(produced + 4));
        return out;
    }
    // The trailer is read from the end of the whole series, whatever the index.
    Cell code;
    if (s->tail < 4 || len < 4) {
        val_init_integer(&code, Z_DATA_ERROR);
        err_raise_arg1(ERR_BAD_PRESS, &code);
    }
    // The trailer only sizes the room, and a damaged one must not size it past what the
    // stream can give: deflate expands at most 1032 times.
    uint64_t expected = trailer(s->data, s->tail);
    uint64_t most = (len - 4) * MAX_DEFLATE_RATIO + 1024;
    uint64_t room = expected < most ? expected : most;
    if (room > MAX_INFLATED) err_raise(ERR_NO_MEMORY);
    Series* out = ser_make(room + 20, 1, false);
    uLongf produced = (uLongf)room;
    int r = uncompress(out->data, &produced, src, (uLong)(len - 4));
    // A trailer smaller than the data leaves too little room (a buffer error): the data are
    // damaged. A larger one only leaves room unused, and the string holds the bytes produced.
    if (r == Z_MEM_ERROR) err_raise(ERR_NO_MEMORY);
    if (r != Z_OK) {
        val_init_integer(&code, r);
        err_raise_arg1(ERR_BAD_PRESS, &code);
    }
    ser_set_tail(out, (uint32_t)produced);
    return out;
}

Cell* native_compress(Context* frame, Position* pos) {
    Cell* data = arg(frame, COMPRESS_ARG_DATA);
    Series* out = zlib_codec(val_series(data), val_index(data), true);
    val_init_series(ResultCell, T_BINARY, out, 0);
    return ResultCell;
}

Cell* native_decompress(Context* frame, Position* pos) {
    Cell* data = arg(frame, DECOMPRESS_ARG_DATA);
    Series* out = zlib_codec(val_series(data), val_index(data), false);
    val_init_series(ResultCell, T_STRING, out, 0);
    return ResultCell;
}
