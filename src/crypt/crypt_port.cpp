// The crypt scheme: bytes written to the port are enciphered or deciphered as whole blocks
// arrive, update finishes the last block, copy or read takes the output so far. The key state
// lives in the port's C record, out of reach of scripts, and is wiped when the port closes.
// Relies on the filter skeleton of src/ports and the cipher table of src/crypt.
#include "crypt.h"
#include <vector>
#include <openssl/crypto.h>
#include "crypt/cipher.h"
#include "ports/filter_port.h"
#include "crypt/ossl.h"   // last: it routes the OpenSSL calls below through its table

enum { MAX_BLOCK = 16 };

// The port's C record.
struct CryptRecord {
    CipherState cipher;
    uint32_t block;                 // 0: a stream cipher
    bool padding;
    uint8_t held[MAX_BLOCK];        // a partial block waiting for more bytes
    uint32_t held_count;
    uint8_t last[MAX_BLOCK];        // deciphering with padding: the last whole block, which may
    bool last_held;                 // carry the padding, waits for update
};

static void record_release(void* record) {
    auto* r = (CryptRecord*)record;
    cipher_release(&r->cipher);
    OPENSSL_cleanse(r, sizeof *r);
}

// What a script may look at: the partial block's bytes and the chaining vector.
static void mirror(const Cell* port, void* record) {
    auto* r = (CryptRecord*)record;
    if (!r->block) return;
    filter_set_local_bytes(port, "blockbuf", r->held, r->held_count, r->block);
    filter_set_local_bytes(port, "init-vector", r->cipher.iv, r->block, r->block);
}

// ---- init and open ----

[[noreturn]] static void bad_spec() { err_raise_arg1(ERR_INVALID_SPEC, NoneCell); }

static int algorithm_row(const Cell* port) {
    Cell* a = port_field(port, PO_ALGORITHM);
    if (!type_is_any_word(a->type)) return CIPHER_BLOWFISH;
    for (int row = 0; row < CIPHER_COUNT; row++)
        if (filter_word_is(a, CipherTable[row].name)) return row;
    bad_spec();
}

// The key's bytes from its index; a binary or another byte string.
static bool key_bytes(const Cell* port, const uint8_t** bytes, uint32_t* length) {
    Cell* k = port_field(port, PO_KEY);
    if (!type_is_any_string(k->type) || val_series(k)->width != 1) return false;
    Series* s = val_series(k);
    uint32_t from = val_index(k) < s->tail ? val_index(k) : s->tail;
    *bytes = s->data + from;
    *length = s->tail - from;
    return true;
}

// The accepted key length in bits for the port's key and strength; 0 when refused.
static uint32_t accepted_bits(const Cell* port, int row) {
    const uint8_t* bytes;
    uint32_t length;
    if (!key_bytes(port, &bytes, &length)) return 0;
    int64_t bits = 8 * (int64_t)length;
    Cell* strength = port_field(port, PO_STRENGTH);
    if (strength->type == T_INTEGER && val_int(strength) < bits) bits = val_int(strength);
    bool exported = filter_word_is(strength, "export");
    uint32_t accepted = CipherTable[row].key_policy(bits, exported);
    // A key shorter than the accepted size is completed with zero bytes (rijndael rounds
    // up); every other row takes only bytes the key has.
    if (row != CIPHER_RIJNDAEL && accepted / 8 > length) return 0;
    return accepted / 8 ? accepted : 0;   // fewer than 8 bits leave no key byte to set up
}

static void crypt_init(const Cell* port, const Cell*) {
    Cell* dir = port_field(port, PO_DIRECTION);
    bool encrypt = filter_word_is(dir, "encrypt");
    if (!encrypt && !filter_word_is(dir, "decrypt")) bad_spec();
    int row = algorithm_row(port);
    const char* problem = cipher_problem(row);
    if (*problem) err_raise_text(ERR_INVALID_SPEC, problem);   // never another cipher instead
    uint32_t bits = accepted_bits(port, row);
    if (!bits) bad_spec();
    val_init_integer(port_field(port, PO_STRENGTH), (int32_t)bits);
    const CipherEntry& c = CipherTable[row];
    Cell v;
    val_init_logic(&v, encrypt);
    filter_set_local(port, "encrypt", &v);
    filter_set_local(port, "keystate", NoneCell);   // the key state stays in the port's own record
    filter_set_local_int(port, "algorithm", row);
    filter_set_local_int(port, "keystatesize", (int32_t)c.state_size);
    filter_set_local_int(port, "blocksize", (int32_t)c.block_size);
    filter_set_local_bytes(port, "blockbuf", nullptr, 0, c.block_size);
    filter_fresh_output(port);
    uint8_t iv[MAX_BLOCK] = {0};
    Cell* given = port_field(port, PO_INIT_VECTOR);
    if (c.block_size && given->type == T_BINARY) {
        Series* s = val_series(given);
        uint32_t from = val_index(given) < s->tail ? val_index(given) : s->tail;
        uint32_t n = s->tail - from < c.block_size ? s->tail - from : c.block_size;
        std::memcpy(iv, s->data + from, n);
    }
    if (c.block_size) filter_set_local_bytes(port, "init-vector", iv, c.block_size, c.block_size);
    else filter_set_local(port, "init-vector", NoneCell);
    bool ecb = c.block_size && filter_word_is(port_field(port, PO_BLOCK_CHAINING), "ecb");
    filter_set_local_int(port, "block-chaining", ecb ? 0 : 1);
    Cell* pad = port_field(port, PO_PADDING);
    val_init_logic(&v, pad->type == T_LOGIC && val_logic(pad));
    filter_set_local(port, "padding", &v);
}

static int32_t local_int(const Cell* port, const char* name) {
    Cell* f = filter_local(port, name);
    if (f->type != T_INTEGER) bad_spec();
    return val_int(f);
}

static void crypt_open(const Cell* port, void* record) {
    int row = local_int(port, "algorithm");
    if (row < 0 || row >= CIPHER_COUNT) bad_spec();
    uint32_t bits = accepted_bits(port, row);
    Cell* strength = port_field(port, PO_STRENGTH);
    if (!bits || strength->type != T_INTEGER || (uint32_t)val_int(strength) != bits) bad_spec();
    const CipherEntry& c = CipherTable[row];
    auto* r = (CryptRecord*)record;
    r->block = c.block_size;
    r->cipher.row = row;
    Cell* e = filter_local(port, "encrypt");
    r->cipher.encrypt = e->type == T_LOGIC && val_logic(e);
    r->cipher.chained = local_int(port, "block-chaining") != 0 || !c.block_size;
    Cell* p = filter_local(port, "padding");
    r->padding = p->type == T_LOGIC && val_logic(p);
    Cell* iv = filter_local(port, "init-vector");
    if (c.block_size && iv->type == T_BINARY) {
        Series* s = val_series(iv);
        std::memcpy(r->cipher.iv, s->data, s->tail < c.block_size ? s->tail : c.block_size);
    }
    const uint8_t* bytes;
    uint32_t length;
    if (!key_bytes(port, &bytes, &length)) bad_spec();
    uint32_t want = bits / 8;
    std::vector<uint8_t> key(want, 0);
    std::memcpy(key.data(), bytes, length < want ? length : want);
    int result = c.set_key(&r->cipher, want, key.data());
    OPENSSL_cleanse(key.data(), key.size());
    if (result != CIPHER_OK) {   // the record is freed with the failed open
        if (result == CIPHER_UNAVAILABLE) err_raise_text(ERR_INVALID_SPEC, cipher_problem(row));
        if (ossl_short_of_memory()) err_raise(ERR_NO_MEMORY);
        bad_spec();
    }
}

// ---- the work ----

// Ciphers whole blocks (or a stream) into out. A step the library refused leaves no output
// at all: zeros would pass for cipher text.
static void feed_blocks(CryptRecord* r, const uint8_t* in, uint8_t* out, uint64_t n) {
    const CipherEntry& c = CipherTable[r->cipher.row];
    if (!r->block || r->cipher.chained) c.cbc_or_stream(in, out, n, &r->cipher);
    else
        for (uint64_t at = 0; at < n; at += r->block) c.ecb(in + at, out + at, &r->cipher);
    if (r->cipher.failed) {
        OPENSSL_cleanse(out, (size_t)n);
        err_raise_text(ERR_INVALID_SPEC, "the cipher refused its data");
    }
}

// Hands deciphered blocks out, except that with padding the last block waits for update.
static void emit_blocks(const Cell* port, CryptRecord* r, std::vector<uint8_t>& out) {
    bool hold_back = r->block && r->padding && !r->cipher.encrypt;
    if (hold_back && !out.empty()) {
        if (r->last_held) out.insert(out.begin(), r->last, r->last + r->block);
        std::memcpy(r->last, out.data() + out.size() - r->block, r->block);
        r->last_held = true;
        out.resize(out.size() - r->block);
    }
    filter_emit(port, out.data(), out.size());
    OPENSSL_cleanse(out.data(), out.size());
}

static void crypt_write(const Cell* port, CryptRecord* r, std::vector<uint8_t>& in) {
    uint64_t n = in.size();
    std::vector<uint8_t> out;
    if (!r->block) {
        out.resize(n);
        feed_blocks(r, in.data(), out.data(), n);
        emit_blocks(port, r, out);
        return;
    }
    uint32_t b = r->block;
    if (r->held_count + n < b) {
        std::memcpy(r->held + r->held_count, in.data(), n);
        r->held_count += (uint32_t)n;
        return;
    }
    uint64_t at = 0;
    out.resize(((r->held_count + n) / b) * b);
    uint64_t produced = 0;
    if (r->held_count) {
        at = b - r->held_count;
        std::memcpy(r->held + r->held_count, in.data(), at);
        feed_blocks(r, r->held, out.data(), b);
        produced = b;
        r->held_count = 0;
    }
    uint64_t whole = ((n - at) / b) * b;
    feed_blocks(r, in.data() + at, out.data() + produced, whole);
    at += whole;
    std::memcpy(r->held, in.data() + at, n - at);
    r->held_count = (uint32_t)(n - at);
    emit_blocks(port, r, out);
}

static void crypt_update(const Cell* port, CryptRecord* r) {
    if (!r->block) return;
    uint32_t b = r->block;
    bool encrypt = r->cipher.encrypt;
    std::vector<uint8_t> out;
    if (r->held_count) {
        // Cipher text always comes in whole blocks: a partial one is a damaged message.
        if (!encrypt) err_raise_text(ERR_INVALID_ARG, "cipher text that ends in a partial block");
        uint8_t block[MAX_BLOCK] = {0};
        std::memcpy(block, r->held, r->held_count);
        if (r->padding) block[b - 1] = (uint8_t)(b - r->held_count);
        out.resize(b);
        feed_blocks(r, block, out.data(), b);
        OPENSSL_cleanse(block, sizeof block);
        r->held_count = 0;
    } else if (r->padding && encrypt) {
        uint8_t block[MAX_BLOCK] = {0};
        block[b - 1] = (uint8_t)b;
        out.resize(b);
        feed_blocks(r, block, out.data(), b);
    }
    if (!out.empty()) filter_emit(port, out.data(), out.size());
    if (r->padding && !encrypt && r->last_held) {
        // The count byte ends the message; a count out of range drops nothing.
        uint32_t count = r->last[b - 1];
        uint32_t keep = count >= 1 && count <= b ? b - count : b;
        filter_emit(port, r->last, keep);
        OPENSSL_cleanse(r->last, sizeof r->last);
        r->last_held = false;
    }
}

// ---- the scheme ----

static void crypt_write_row(const Cell* port, void* record, const uint8_t* bytes, uint64_t n) {
    std::vector<uint8_t> in(bytes, bytes + n);
    crypt_write(port, (CryptRecord*)record, in);
    OPENSSL_cleanse(in.data(), in.size());
}

static void crypt_update_row(const Cell* port, void* record) { crypt_update(port, (CryptRecord*)record); }

static const FilterScheme CryptScheme = {
    "crypt", "crypt", sizeof(CryptRecord), 0, crypt_init, crypt_open,
    crypt_write_row, crypt_update_row, mirror, nullptr, record_release,
};

// ---- the component ----

static Cell* native_crypt_strength_q(Context*, Position*) {
    val_init_word(ResultCell, sym_intern("full", 0));
    return ResultCell;
}

const NativeRow CryptNatives[] = {{"crypt-strength?", native_crypt_strength_q}};

void crypt_port_declare() { filter_declare(&CryptScheme); }

bool crypt_component_init() {
    filter_register(&CryptScheme);
    return true;
}
