// The checksum scheme: data written to the port is digested as it comes, update finishes the
// digest, copy or read hands out its bytes. The digest context lives in the port's C record,
// out of reach of scripts; the locals object only mirrors the method row and the digest.
// Relies on the filter skeleton (a pass-thru port) and the method table of checksum.cpp.
#include "interp/checksum.h"
#include "filter_port.h"
#include "ports/checksum_port.h"

struct ChecksumPortRecord {
    int row;
    bool started;        // the method's context is set up
    bool finished;
    uint32_t read_position;
    uint8_t digest[HASH_MAX_DIGEST];
    alignas(8) uint8_t context[HASH_CONTEXT_SIZE];
};

static void checksum_release(void* record) {
    auto* r = (ChecksumPortRecord*)record;
    if (r->started && !r->finished) HashMethodTable[r->row].release(r->context);
    r->started = false;
}

static void checksum_init(const Cell* port, const Cell* spec) {
    Cell* algorithm = port_field(port, PO_ALGORITHM);
    int row = HASH_SHA1;
    if (algorithm->type != T_NONE) {
        row = type_is_any_word(algorithm->type) ? checksum_method_row(val_word_sym(algorithm)) : -1;
        if (row < 0) err_raise_arg1(ERR_INVALID_SPEC, algorithm);
    }
    filter_set_local_int(port, "algorithm", row);
    filter_set_local(port, "state", NoneCell);
    filter_set_local_bytes(port, "inbuf", nullptr, 0, HASH_MAX_DIGEST);
}

static void checksum_open(const Cell* port, void* record) {
    Cell* algorithm = filter_local(port, "algorithm");
    int row = algorithm->type == T_INTEGER ? val_int(algorithm) : -1;
    if (row < 0 || row >= HASH_METHOD_COUNT) err_raise_arg1(ERR_INVALID_SPEC, algorithm);
    auto* r = (ChecksumPortRecord*)record;
    r->row = row;
    HashMethodTable[row].init(r->context);
    r->started = true;
}

static void checksum_write(const Cell*, void* record, const uint8_t* bytes, uint64_t length) {
    auto* r = (ChecksumPortRecord*)record;
    const HashMethod* m = &HashMethodTable[r->row];
    if (r->finished) {   // data after an update begins a new digest
        m->init(r->context);
        r->finished = false;
        r->read_position = 0;
    }
    m->update(r->context, bytes, length);
}

static void checksum_update(const Cell* port, void* record) {
    auto* r = (ChecksumPortRecord*)record;
    if (r->finished) return;
    const HashMethod* m = &HashMethodTable[r->row];
    m->final(r->digest, r->context);
    r->finished = true;
    r->read_position = 0;
    filter_set_local_bytes(port, "inbuf", r->digest, m->digest_length, m->digest_length);
}

// Digest bytes not yet read, at most limit (negative: all); none before the update.
static uint64_t checksum_take(const Cell*, void* record, Series* into, int64_t limit) {
    auto* r = (ChecksumPortRecord*)record;
    if (!r->finished) return 0;
    uint32_t n = HashMethodTable[r->row].digest_length - r->read_position;
    if (limit >= 0 && (uint64_t)limit < n) n = (uint32_t)limit;
    ser_append(into, r->digest + r->read_position, n);
    r->read_position += n;
    return n;
}

static const FilterScheme ChecksumScheme = {
    "checksum", "checksum", sizeof(ChecksumPortRecord), FILTER_PASS_THRU, checksum_init, checksum_open,
    checksum_write, checksum_update, nullptr, checksum_take, checksum_release,
};

void checksum_port_declare() { filter_declare(&ChecksumScheme); }

void checksum_port_init() { filter_register(&ChecksumScheme); }
