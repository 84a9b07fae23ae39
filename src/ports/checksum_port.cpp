// The checksum scheme: data written to the port is digested as it comes, update finishes the
// digest, copy or read hands out its bytes. The digest context lives in memory the port owns,
// out of reach of scripts; the locals object only mirrors the method row and the digest.
// Relies on the port layer (pass-thru ports) and the method table of checksum.cpp.
#include <unordered_map>
#include "interp/checksum.h"
#include "port.h"

struct ChecksumPortRecord {
    int row;
    bool finished;
    uint32_t read_position;
    uint8_t digest[HASH_MAX_DIGEST];
    alignas(8) uint8_t context[HASH_CONTEXT_SIZE];
};
// Open checksum ports by their port object.
static std::unordered_map<Context*, ChecksumPortRecord*> checksum_ports;

static Cell* locals_field(const Cell* port, const char* name) {
    Cell* locals = port_field(port, PO_LOCALS);
    if (locals->type != T_OBJECT) return nullptr;
    int64_t slot = ctx_find_symbol(val_context(locals), sym_intern(name, 0));
    return slot > 0 ? ctx_value(val_context(locals), slot) : nullptr;
}

static ChecksumPortRecord* record_of(const Cell* port) {
    auto found = checksum_ports.find(port_ctx(port));
    if (found == checksum_ports.end()) port_raise_not_open(port);
    return found->second;
}

static void checksum_port_init_port(const Cell* port, const Cell* spec) {
    if (spec->type == T_URL) err_raise_arg1(ERR_INVALID_SPEC, spec);
    val_init_none(port_field(port, PO_HOST));
    Cell* algorithm = port_field(port, PO_ALGORITHM);
    int row = HASH_SHA1;
    if (algorithm->type != T_NONE) {
        row = type_is_any_word(algorithm->type) ? checksum_method_row(val_word_sym(algorithm)) : -1;
        if (row < 0) err_raise_arg1(ERR_INVALID_SPEC, algorithm);
    }
    Cell* prototype = port_system_field("standard", "checksum");
    if (!prototype || prototype->type != T_OBJECT) err_raise_arg1(ERR_INVALID_SPEC, spec);
    Context* locals = ctx_copy(val_context(prototype), false);
    val_init_object(port_field(port, PO_LOCALS), T_OBJECT, locals);
    *ctx_value(locals, 0) = *port_field(port, PO_LOCALS);
    if (Cell* c = locals_field(port, "algorithm")) val_init_integer(c, row);
    if (Cell* c = locals_field(port, "state")) val_init_none(c);
    if (Cell* c = locals_field(port, "inbuf")) {
        Series* s = ser_make(HASH_MAX_DIGEST + 1, 1, false);
        ser_set_tail(s, 0);
        val_init_series(c, T_BINARY, s, 0);
    }
    Context* st = port_state(port);
    ps_set_flags(st, ps_flags(st) | PF_PASS_THRU);
}

static void checksum_port_open(const Cell* port) {
    Cell* algorithm = locals_field(port, "algorithm");
    int row = algorithm && algorithm->type == T_INTEGER ? val_int(algorithm) : -1;
    if (row < 0 || row >= HASH_METHOD_COUNT) err_raise_arg1(ERR_INVALID_SPEC, algorithm ? algorithm : NoneCell);
    auto* r = new ChecksumPortRecord{};
    r->row = row;
    HashMethodTable[row].init(r->context);
    checksum_ports[port_ctx(port)] = r;
}

static void checksum_port_close(const Cell* port) {
    auto found = checksum_ports.find(port_ctx(port));
    if (found == checksum_ports.end()) return;
    ChecksumPortRecord* r = found->second;
    if (!r->finished) HashMethodTable[r->row].release(r->context);
    delete r;
    checksum_ports.erase(found);
}

static uint64_t checksum_port_write(const Cell* port, const Cell* data, int64_t limit) {
    if (!type_is_any_string(data->type)) err_raise_invalid_arg(data);
    ChecksumPortRecord* r = record_of(port);
    const HashMethod* m = &HashMethodTable[r->row];
    if (r->finished) {   // data after an update begins a new digest
        m->init(r->context);
        r->finished = false;
        r->read_position = 0;
    }
    Series* s = val_series(data);
    uint64_t from = val_index(data) < s->tail ? val_index(data) : s->tail;
    uint64_t length = s->tail - from;
    if (limit >= 0 && (uint64_t)limit < length) length = (uint64_t)limit;
    m->update(r->context, s->data + from, length);
    return length;
}

static void checksum_port_update(const Cell* port) {
    ChecksumPortRecord* r = record_of(port);
    if (r->finished) return;
    const HashMethod* m = &HashMethodTable[r->row];
    m->final(r->digest, r->context);
    r->finished = true;
    r->read_position = 0;
    if (Cell* c = locals_field(port, "inbuf"))
        val_init_series(c, T_BINARY, ser_make_string((const char*)r->digest, m->digest_length), 0);
}

// Digest bytes not yet read, at most limit (negative: all); none before the update.
static uint32_t unread(ChecksumPortRecord* r, int64_t limit) {
    if (!r->finished) return 0;
    uint32_t n = HashMethodTable[r->row].digest_length - r->read_position;
    if (limit >= 0 && (uint64_t)limit < n) n = (uint32_t)limit;
    return n;
}

static Cell* sch_checksum(Context* frame, int action) {
    Cell port = *arg(frame, 0);
    Context* st = port_state(&port);
    switch (action) {
    case A_INIT: checksum_port_init_port(&port, arg(frame, 1)); return UnsetCell;
    case A_OPEN: checksum_port_open(&port); return UnsetCell;
    case A_CLOSE: checksum_port_close(&port); return UnsetCell;
    case A_INSERT:
        checksum_port_write(&port, arg(frame, 1), -1);
        *ResultCell = port;
        return ResultCell;
    case A_WRITE: {
        uint64_t n = checksum_port_write(&port, arg(frame, 1), ps_int(st, PS_NUM) > 0 ? ps_int(st, PS_NUM) : -1);
        val_init_integer(ResultCell, (int32_t)n);
        return ResultCell;
    }
    case A_UPDATE: checksum_port_update(&port); return UnsetCell;
    case A_COPY: {
        ChecksumPortRecord* r = record_of(&port);
        uint32_t n = unread(r, ref_on(frame, 1) ? ps_int(st, PS_NUM) : -1);
        val_init_series(ResultCell, T_BINARY, ser_make_string((const char*)r->digest + r->read_position, n), 0);
        r->read_position += n;
        return ResultCell;
    }
    case A_READ: {
        Cell* buffer = arg(frame, 1);
        if (!type_is_any_string(buffer->type)) err_raise_invalid_arg(buffer);
        ChecksumPortRecord* r = record_of(&port);
        int64_t want = ps_int(st, PS_NUM);
        uint32_t n = unread(r, want > 0 ? want : -1);
        ser_append(val_series(buffer), r->digest + r->read_position, n);
        r->read_position += n;
        val_init_integer(ResultCell, (int32_t)n);
        return ResultCell;
    }
    case A_AWAKE: return NoneCell;
    default: port_bad_action(action);
    }
}

void checksum_port_init() { port_register_scheme("checksum", sch_checksum, nullptr); }
