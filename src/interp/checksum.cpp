// The checksum native and its method table: CRC-24, Internet checksum, hash index, the digest
// rows (SHA-1, MD4, MD5) that the encryption subsystem fills, and HMAC built on any row.
// Relies on symbol.cpp (CRC table) and hash.cpp (hash_jenkins).
#include "checksum.h"
#include "boot.h"
#include "boot_tables.h"
#include "debug.h"
#include "function.h"
#include "hash.h"
#include "interp/boot_slots_core.h"

// The methods' rows in the order of HASH_SHA1, HASH_MD4, HASH_MD5; the encryption subsystem
// gives them their functions. Until then a row raises feature-na naming its method.
[[noreturn]] static void no_digest_method(const char* name) { err_feature_na(name); }
static uint8_t* no_sha1(const uint8_t*, uint64_t, uint8_t*) { no_digest_method("sha1"); }
static uint8_t* no_md4(const uint8_t*, uint64_t, uint8_t*) { no_digest_method("md4"); }
static uint8_t* no_md5(const uint8_t*, uint64_t, uint8_t*) { no_digest_method("md5"); }
static void no_init_sha1(void*) { no_digest_method("sha1"); }
static void no_init_md4(void*) { no_digest_method("md4"); }
static void no_init_md5(void*) { no_digest_method("md5"); }
static void no_update(void*, const uint8_t*, uint64_t) {}
static void no_final(uint8_t*, void*) {}
static void no_release(void*) {}

HashMethod HashMethodTable[HASH_METHOD_COUNT] = {
    {no_sha1, no_init_sha1, no_update, no_final, 0, BW_SHA1, 20, 64, "sha1", no_release},
    {no_md4, no_init_md4, no_update, no_final, 0, BW_MD4, 16, 64, "md4", no_release},
    {no_md5, no_init_md5, no_update, no_final, 0, BW_MD5, 16, 64, "md5", no_release},
};

void checksum_register_method(const HashMethod& method) {
    for (HashMethod& row : HashMethodTable)
        if (std::strcmp(row.name, method.name) == 0) {
            row = method;
            return;
        }
    dbg_panic(PANIC_BOOT, 2);
}

int checksum_method_row(uint32_t symbol) {
    for (int row = 0; row < HASH_METHOD_COUNT; row++) {
        const HashMethod* m = &HashMethodTable[row];
        uint32_t word = BootWordTable[m->word_position];
        if (!word) word = sym_intern(m->name, 0);   // no boot word list (core tests)
        if (sym_same(word, symbol)) return row;
    }
    return -1;
}

// Ones' complement sum of big-endian 16-bit words; an odd last byte is the high half of a
// word padded with zero, as for every Internet checksum.
uint32_t checksum_tcp(const uint8_t* bytes, uint64_t length) {
    uint64_t sum = 0;
    uint64_t i = 0;
    for (; i + 1 < length; i += 2) sum += (uint32_t)bytes[i] << 8 | bytes[i + 1];
    if (i < length) sum += (uint32_t)bytes[i] << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return ~(uint32_t)sum & 0xFFFF;
}

void checksum_hmac(const HashMethod* m, const uint8_t* key, uint64_t key_length, const uint8_t* bytes,
                   uint64_t length, uint8_t* out) {
    uint8_t short_key[HASH_MAX_DIGEST];
    if (key_length > m->block_size) {
        m->digest(key, key_length, short_key);
        key = short_key;
        key_length = m->digest_length;
    }
    uint8_t inner[HASH_MAX_BLOCK], outer[HASH_MAX_BLOCK];
    std::memset(inner, 0, sizeof inner);
    std::memcpy(inner, key, key_length);
    std::memcpy(outer, inner, sizeof outer);
    for (uint32_t i = 0; i < m->block_size; i++) {
        inner[i] ^= 0x36;
        outer[i] ^= 0x5C;
    }
    alignas(8) uint8_t context[HASH_CONTEXT_SIZE];
    uint8_t inner_digest[HASH_MAX_DIGEST];
    m->init(context);
    m->update(context, inner, m->block_size);
    m->update(context, bytes, length);
    m->final(inner_digest, context);
    m->init(context);
    m->update(context, outer, m->block_size);
    m->update(context, inner_digest, m->digest_length);
    m->final(out, context);
    std::memset(inner, 0, sizeof inner);
    std::memset(outer, 0, sizeof outer);
}

// The bytes of a string value from its index (an index past the tail counts as the tail).
static const uint8_t* value_bytes(const Cell* v, uint64_t* length) {
    Series* s = val_series(v);
    uint64_t index = val_index(v) < s->tail ? val_index(v) : s->tail;
    *length = (s->tail - index) * s->width;
    return ser_at(s, index);
}

static Cell* digest_result(const HashMethod* m, const uint8_t* bytes, uint64_t length, const Cell* key) {
    uint8_t out[HASH_MAX_DIGEST];
    if (key) {
        uint64_t key_length;
        const uint8_t* key_bytes = value_bytes(key, &key_length);
        checksum_hmac(m, key_bytes, key_length, bytes, length, out);
    } else {
        m->digest(bytes, length, out);
    }
    val_init_series(ResultCell, T_BINARY, ser_make_string((const char*)out, m->digest_length), 0);
    return ResultCell;
}

// Arguments: data, /tcp, /secure, /hash size, /method word, /key key-value.
Cell* native_checksum(Context* frame, Position* pos) {
    uint64_t length;
    const uint8_t* bytes = value_bytes(arg(frame, CHECKSUM_ARG_DATA), &length);
    const Cell* key = ref_on(frame, CHECKSUM_REF_KEY) ? arg(frame, CHECKSUM_ARG_KEY_VALUE) : nullptr;
    if (ref_on(frame, CHECKSUM_REF_METHOD)) {
        Cell* word = arg(frame, CHECKSUM_ARG_WORD);
        int row = checksum_method_row(val_word_sym(word));
        if (row < 0) err_raise_invalid_arg(word);
        return digest_result(&HashMethodTable[row], bytes, length, key);
    }
    if (!ref_on(frame, CHECKSUM_REF_SECURE) && !key) {
        uint32_t n;
        if (ref_on(frame, CHECKSUM_REF_TCP)) n = checksum_tcp(bytes, length);
        else if (ref_on(frame, CHECKSUM_REF_HASH)) {
            int32_t size = val_int(arg(frame, CHECKSUM_ARG_SIZE));
            n = hash_jenkins(bytes, length) % (uint32_t)(size < 1 ? 1 : size);
        }
        else n = sym_crc24(bytes, length);
        val_init_integer(ResultCell, (int32_t)n);
        return ResultCell;
    }
    return digest_result(&HashMethodTable[HASH_SHA1], bytes, length, key);
}
