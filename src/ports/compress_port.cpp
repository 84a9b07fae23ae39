// The compress scheme: data written to the port is compressed or decompressed as it comes;
// copy or read takes the output so far. The zlib stream lives in a C record owned by the port,
// never in a value a script can reach. Relies on the port layer and zlib.
#include "port.h"
#include <vector>
#include <zlib.h>

enum { CHUNK = 4096, OUTPUT_START = 256 };

// One per open compress port; found by the port object it belongs to.
struct CompressStream {
    Context* owner;
    z_stream z;
    bool compress;
    bool raw;            // deflate: a plain zlib stream, no length trailer
    bool finished;       // compression finished by update
    bool ended;          // decompression reached the end of the stream
    uint64_t length;     // uncompressed bytes written, for the trailer
    uint8_t held[4];     // decompression: the last bytes written, possibly the trailer
    uint32_t held_count;
};

static std::vector<CompressStream*> Streams;

static CompressStream* stream_of(const Cell* port) {
    for (CompressStream* s : Streams)
        if (s->owner == port_ctx(port)) return s;
    return nullptr;
}

static void stream_release(const Cell* port) {
    for (size_t i = 0; i < Streams.size(); i++)
        if (Streams[i]->owner == port_ctx(port)) {
            CompressStream* s = Streams[i];
            if (s->compress) deflateEnd(&s->z);
            else inflateEnd(&s->z);
            delete s;
            Streams.erase(Streams.begin() + (long)i);
            return;
        }
}

// ---- the locals object: what a script may look at ----


static void set_local(const Cell* port, const char* name, const Cell* value) {
    Cell* f = port_local_field(port, name);
    if (!f) err_raise_arg1(ERR_INVALID_SPEC, port);
    *f = *value;
}

static Cell* fresh_output(const Cell* port) {
    Series* s = ser_make(OUTPUT_START, 1, true);
    ser_set_tail(s, 0);
    Cell v;
    val_init_series(&v, T_BINARY, s, 0);
    set_local(port, "inbuf", &v);
    return port_local_field(port, "inbuf");
}

// The output buffer; its index is how far it has been read. A script that replaced it
// gets a fresh one rather than a crash.
static Cell* output(const Cell* port) {
    Cell* f = port_local_field(port, "inbuf");
    if (!f || !type_is_any_string(f->type) || val_series(f)->width != 1) return fresh_output(port);
    if (val_index(f) > val_series(f)->tail) f->p.ser.index = val_series(f)->tail;
    return f;
}

static void output_append(const Cell* port, const uint8_t* bytes, uint64_t n) {
    if (!n) return;
    ser_append(val_series(output(port)), bytes, n);
}

// Copies of the record's counts for a script to look at; the record never reads them back.
static void note_progress(const Cell* port, CompressStream* s) {
    Cell v;
    if (s->length <= INT32_MAX) val_init_integer(&v, (int32_t)s->length);
    else val_init_decimal(&v, (double)s->length);
    set_local(port, "length", &v);
    if (s->compress) return;
    GcHold hold;   // the copy is reachable from nowhere until it is stored
    Series* b = ser_make(4, 1, false);
    ser_set_tail(b, 0);
    ser_append(b, s->held, s->held_count);
    val_init_series(&v, T_BINARY, b, 0);
    set_local(port, "outbuf", &v);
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
            output_append(port, chunk, CHUNK - s->z.avail_out);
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
            output_append(port, chunk, CHUNK - s->z.avail_out);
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
    output_append(port, trailer, 4);
}

// ---- the scheme ----

static bool word_is(const Cell* c, const char* name) {
    return type_is_any_word(c->type) && sym_same(val_word_sym(c), sym_intern(name, 0));
}

static void compress_init(const Cell* port, const Cell* spec) {
    stream_release(port);   // a record left by an earlier port at this address
    val_init_none(port_field(port, PO_HOST));
    if (spec->type == T_URL) err_raise_arg1(ERR_INVALID_SPEC, spec);
    Cell* dir = port_field(port, PO_DIRECTION);
    if (!word_is(dir, "compress") && !word_is(dir, "decompress")) err_raise_arg1(ERR_INVALID_SPEC, spec);
    Cell* alg = port_field(port, PO_ALGORITHM);
    if (type_is_any_word(alg->type) && !word_is(alg, "vantu") && !word_is(alg, "deflate"))
        err_raise_arg1(ERR_INVALID_SPEC, spec);
    Cell* proto = port_system_field("standard", "compress");
    if (!proto || proto->type != T_OBJECT) err_feature_na("compress port");
    Context* locals = ctx_copy(val_context(proto), false);
    val_init_object(ctx_value(locals, 0), T_OBJECT, locals);
    val_init_object(port_field(port, PO_LOCALS), T_OBJECT, locals);
    Cell v;
    val_init_logic(&v, word_is(port_field(port, PO_DIRECTION), "compress"));
    set_local(port, "do-compress", &v);
    val_init_integer(&v, word_is(port_field(port, PO_ALGORITHM), "deflate") ? 1 : 0);
    set_local(port, "algorithm", &v);
    val_init_integer(&v, 0);
    set_local(port, "length", &v);
    Series* held = ser_make(4, 1, false);
    ser_set_tail(held, 0);
    val_init_series(&v, T_BINARY, held, 0);
    set_local(port, "outbuf", &v);
    fresh_output(port);
}

static void compress_open(const Cell* port, Context* st) {
    Cell* locals = port_field(port, PO_LOCALS);
    if (locals->type != T_OBJECT) err_raise_arg1(ERR_INVALID_SPEC, port);
    stream_release(port);
    CompressStream* s = new CompressStream{};
    s->owner = port_ctx(port);
    s->compress = word_is(port_field(port, PO_DIRECTION), "compress");
    s->raw = word_is(port_field(port, PO_ALGORITHM), "deflate");
    int r = s->compress ? deflateInit(&s->z, Z_DEFAULT_COMPRESSION) : inflateInit(&s->z);
    if (r != Z_OK) {
        delete s;
        zlib_failed();
    }
    Streams.push_back(s);
    output(port);
    // Output is bytes, handed out as it is produced: no buffering, no line-end conversion.
    ps_set_flags(st, (ps_flags(st) | PF_DIRECT | PF_BINARY) & ~(PF_LINES | PF_WITH));
    val_init_integer(ps_field(st, PS_TAIL), 0);
}

static CompressStream* open_stream(const Cell* port) {
    CompressStream* s = stream_of(port);
    if (!s) port_raise_not_open(port);
    return s;
}

static Cell* sch_compress(Context* frame, int action) {
    Cell port = *arg(frame, 0);
    Context* st = port_state(&port);
    switch (action) {
    case A_INIT: compress_init(&port, arg(frame, 1)); return UnsetCell;
    case A_OPEN: compress_open(&port, st); return UnsetCell;
    case A_WRITE: {
        CompressStream* s = open_stream(&port);
        Cell v = *arg(frame, 1);
        if (!type_is_any_string(v.type) || val_series(&v)->width != 1) err_raise_invalid_arg(&v);
        gc_protect_value(&v);
        Series* in = val_series(&v);
        uint64_t from = val_index(&v) > in->tail ? in->tail : val_index(&v);
        uint64_t n = in->tail - from;
        int64_t num = ps_int(st, PS_NUM);
        if (num >= 0 && (uint64_t)num < n) n = (uint64_t)num;
        // Output may grow series and collect; the input bytes are copied out of the way first.
        std::vector<uint8_t> bytes(in->data + from, in->data + from + n);
        compress_write(&port, s, bytes.data(), n);
        note_progress(&port, s);
        gc_unprotect(1);
        return port_count_result(n);
    }
    case A_UPDATE: compress_finish(&port, open_stream(&port)); return UnsetCell;
    case A_READ: {
        open_stream(&port);
        Cell buffer = *arg(frame, 1);
        if (!type_is_any_string(buffer.type) || val_series(&buffer)->width != 1) err_raise_invalid_arg(&buffer);
        gc_protect_value(&buffer);
        int64_t num = ps_int(st, PS_NUM);
        Cell out = *output(&port);
        Series* o = val_series(&out);
        uint64_t left = o->tail - val_index(&out);
        uint64_t n = num > 0 && (uint64_t)num < left ? (uint64_t)num : left;
        if (num <= 0) n = 0;
        if (n) {
            std::vector<uint8_t> bytes(o->data + val_index(&out), o->data + val_index(&out) + n);
            ser_append(val_series(&buffer), bytes.data(), n);
        }
        Cell* f = output(&port);
        f->p.ser.index = val_index(f) + n > val_series(f)->tail ? val_series(f)->tail : val_index(f) + n;
        if (val_index(f) == val_series(f)->tail) {
            // read completely: emptied, and a grown buffer goes back to the starting size
            if (val_series(f)->allocated > OUTPUT_START + 1) fresh_output(&port);
            else {
                ser_set_tail(val_series(f), 0);
                f->p.ser.index = 0;
            }
        }
        gc_unprotect(1);
        return port_count_result(n);
    }
    case A_CLOSE: stream_release(&port); return UnsetCell;
    default: port_bad_action(action);
    }
}

uint32_t compress_port_streams() { return (uint32_t)Streams.size(); }

void compress_port_init() { port_register_scheme("compress", sch_compress, nullptr); }
