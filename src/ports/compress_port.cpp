// The compress scheme: data written to the port is compressed or decompressed as it comes;
// copy or read takes the output so far. The zlib stream lives in the port's C record, never
// in a value a script can reach. Relies on the filter skeleton and zlib.
#include "filter_port.h"
#include "ports/compress_port.h"
#include <zlib.h>

enum { CHUNK = 4096 };

// The port's C record.
struct CompressStream {
    z_stream z;
    bool ready;          // the stream was set up
    bool compress;
    bool raw;            // deflate: a plain zlib stream, no length trailer
    bool finished;       // compression finished by update
    bool ended;          // decompression reached the end of the stream
    uint64_t length;     // uncompressed bytes written, for the trailer
    uint8_t held[4];     // decompression: the last bytes written, possibly the trailer
    uint32_t held_count;
};

static int CompressIndex = -1;

static void stream_release(void* record) {
    auto* s = (CompressStream*)record;
    if (!s->ready) return;
    if (s->compress) deflateEnd(&s->z);
    else inflateEnd(&s->z);
    s->ready = false;
}

// Copies of the record's counts for a script to look at; the record never reads them back.
static void note_progress(const Cell* port, void* record) {
    auto* s = (CompressStream*)record;
    filter_set_local_int(port, "length", (int64_t)s->length);
    if (!s->compress) filter_set_local_bytes(port, "outbuf", s->held, s->held_count, 4);
}

[[noreturn]] static void zlib_failed() { err_raise(ERR_NO_MEMORY); }

// ---- the work ----

static void deflate_run(const Cell* port, CompressStream* s, const uint8_t* in, uint64_t n, int flush) {
    uint8_t chunk[CHUNK];
    s->z.next_in = (Bytef*)in;
    for (;;) {
        uint64_t step = n > 0x40000000 ? 0x40000000 : n;
        s->z.avail_in = (uInt)step;
        n -= step;
        int r;
        do {
            s->z.next_out = chunk;
            s->z.avail_out = CHUNK;
            r = deflate(&s->z, n ? Z_NO_FLUSH : flush);
            if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) zlib_failed();
            filter_emit(port, chunk, CHUNK - s->z.avail_out);
        } while (s->z.avail_out == 0 || (flush == Z_FINISH && !n && r != Z_STREAM_END));
        if (!n) return;
    }
}

static void inflate_run(const Cell* port, CompressStream* s, const uint8_t* in, uint64_t n) {
    uint8_t chunk[CHUNK];
    s->z.next_in = (Bytef*)in;
    while (n) {
        uint64_t step = n > 0x40000000 ? 0x40000000 : n;
        s->z.avail_in = (uInt)step;
        n -= step;
        while (s->z.avail_in) {
            // Bytes after the end of the stream are neither data nor a trailer we held back.
            if (s->ended) zlib_failed();
            s->z.next_out = chunk;
            s->z.avail_out = CHUNK;
            int r = inflate(&s->z, Z_NO_FLUSH);
            if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) zlib_failed();
            filter_emit(port, chunk, CHUNK - s->z.avail_out);
            if (r == Z_STREAM_END) s->ended = true;
            else if (s->z.avail_in && s->z.avail_out) zlib_failed();   // stuck with room left
        }
    }
}

static void compress_write(const Cell* port, CompressStream* s, const uint8_t* in, uint64_t n) {
    if (s->compress) {
        if (s->finished) zlib_failed();   // after update the stream takes nothing more
        s->length += n;
        deflate_run(port, s, in, n, Z_NO_FLUSH);
        return;
    }
    if (s->raw) {
        inflate_run(port, s, in, n);
        return;
    }
    // The last four bytes written so far may be the trailer: they wait for what comes next.
    uint64_t total = s->held_count + n;
    uint64_t pass = total > 4 ? total - 4 : 0;
    uint64_t from_held = pass < s->held_count ? pass : s->held_count;
    if (from_held) inflate_run(port, s, s->held, from_held);
    uint64_t from_new = pass - from_held;
    if (from_new) inflate_run(port, s, in, from_new);
    uint8_t keep[4];
    uint32_t k = 0;
    for (uint64_t i = from_held; i < s->held_count; i++) keep[k++] = s->held[i];
    for (uint64_t i = from_new; i < n; i++) keep[k++] = in[i];
    std::memcpy(s->held, keep, k);
    s->held_count = k;
    s->length += n;
}

static void compress_finish(const Cell* port, CompressStream* s) {
    if (!s->compress || s->finished) return;
    deflate_run(port, s, nullptr, 0, Z_FINISH);
    s->finished = true;
    if (s->raw) return;
    uint8_t trailer[4];
    for (int k = 0; k < 4; k++) trailer[k] = (uint8_t)(s->length >> (8 * k));
    filter_emit(port, trailer, 4);
}

// ---- the scheme ----

static void compress_init(const Cell* port, const Cell* spec) {
    Cell* dir = port_field(port, PO_DIRECTION);
    if (!filter_word_is(dir, "compress") && !filter_word_is(dir, "decompress")) err_raise_arg1(ERR_INVALID_SPEC, spec);
    Cell* alg = port_field(port, PO_ALGORITHM);
    if (type_is_any_word(alg->type) && !filter_word_is(alg, "vantu") && !filter_word_is(alg, "deflate"))
        err_raise_arg1(ERR_INVALID_SPEC, spec);
    Cell v;
    val_init_logic(&v, filter_word_is(port_field(port, PO_DIRECTION), "compress"));
    filter_set_local(port, "do-compress", &v);
    filter_set_local_int(port, "algorithm", filter_word_is(port_field(port, PO_ALGORITHM), "deflate") ? 1 : 0);
    filter_set_local_int(port, "length", 0);
    filter_set_local_bytes(port, "outbuf", nullptr, 0, 4);
    filter_fresh_output(port);
}

static void compress_open(const Cell* port, void* record) {
    auto* s = (CompressStream*)record;
    s->compress = filter_word_is(port_field(port, PO_DIRECTION), "compress");
    s->raw = filter_word_is(port_field(port, PO_ALGORITHM), "deflate");
    int r = s->compress ? deflateInit(&s->z, Z_DEFAULT_COMPRESSION) : inflateInit(&s->z);
    if (r != Z_OK) zlib_failed();
    s->ready = true;
}

static void compress_write_row(const Cell* port, void* record, const uint8_t* in, uint64_t n) {
    compress_write(port, (CompressStream*)record, in, n);
}

static void compress_update(const Cell* port, void* record) { compress_finish(port, (CompressStream*)record); }

static const FilterScheme CompressScheme = {
    "compress", "compress", sizeof(CompressStream), 0, compress_init, compress_open,
    compress_write_row, compress_update, note_progress, nullptr, stream_release,
};

uint32_t compress_port_streams() { return CompressIndex < 0 ? 0 : port_record_count(CompressIndex); }

void compress_port_declare() { filter_declare(&CompressScheme); }

void compress_port_init() { CompressIndex = filter_register(&CompressScheme); }
