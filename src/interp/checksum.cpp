// The checksum native and its method table: CRC-24, Internet checksum, hash index, SHA-1 and
// MD5 through OpenSSL's EVP digests, MD4 of our own, and HMAC built on any row.
// Relies on symbol.cpp (CRC table), hash.cpp (jenkins_hash), src/crypt/md4.cpp and libcrypto.
#include "checksum.h"
#include <openssl/evp.h>
#include "boot.h"
#include "crypt/md4.h"
#include "hash.h"
#include "natives.h"

// The EVP rows keep a handle to OpenSSL's context inside the caller's record.
struct EvpRecord { EVP_MD_CTX* evp; };
static_assert(sizeof(EvpRecord) <= HASH_CONTEXT_SIZE, "every context fits the largest record");

static const EVP_MD* evp_sha1() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return md;
}
static const EVP_MD* evp_md5() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return md;
}

static uint8_t* evp_digest(const EVP_MD* md, const uint8_t* bytes, uint64_t length, uint8_t* out) {
    static uint8_t shared[HASH_MAX_DIGEST];
    if (!out) out = shared;
    if (!md || !EVP_Digest(bytes, (size_t)length, out, nullptr, md, nullptr)) err_raise(ERR_NO_MEMORY);
    return out;
}

static void evp_init(const EVP_MD* md, void* context) {
    EvpRecord* r = (EvpRecord*)context;
    r->evp = EVP_MD_CTX_new();
    if (!r->evp || !md || !EVP_DigestInit_ex(r->evp, md, nullptr)) {
        EVP_MD_CTX_free(r->evp);
        r->evp = nullptr;
        err_raise(ERR_NO_MEMORY);
    }
}

static void evp_update(void* context, const uint8_t* bytes, uint64_t length) {
    EvpRecord* r = (EvpRecord*)context;
    if (r->evp) EVP_DigestUpdate(r->evp, bytes, (size_t)length);
}

static void evp_final(uint8_t* out, void* context) {
    EvpRecord* r = (EvpRecord*)context;
    if (r->evp) EVP_DigestFinal_ex(r->evp, out, nullptr);
    EVP_MD_CTX_free(r->evp);
    r->evp = nullptr;
}

static void evp_release(void* context) {
    EvpRecord* r = (EvpRecord*)context;
    EVP_MD_CTX_free(r->evp);
    r->evp = nullptr;
}

static uint8_t* sha1_digest(const uint8_t* b, uint64_t n, uint8_t* out) { return evp_digest(evp_sha1(), b, n, out); }
static uint8_t* md5_digest(const uint8_t* b, uint64_t n, uint8_t* out) { return evp_digest(evp_md5(), b, n, out); }
static void sha1_init(void* c) { evp_init(evp_sha1(), c); }
static void md5_init(void* c) { evp_init(evp_md5(), c); }

static void md4_init_row(void* c) { md4_init((Md4Context*)c); }
static void md4_update_row(void* c, const uint8_t* b, uint64_t n) { md4_update((Md4Context*)c, b, n); }
static void md4_final_row(uint8_t* out, void* c) { md4_final(out, (Md4Context*)c); }
static void md4_release_row(void* c) { std::memset(c, 0, sizeof(Md4Context)); }

uint32_t crypt_md5_context_size() { return sizeof(EvpRecord); }
uint32_t crypt_sha1_context_size() { return sizeof(EvpRecord); }

const HashMethod HashMethodTable[HASH_METHOD_COUNT] = {
    {sha1_digest, sha1_init, evp_update, evp_final, sizeof(EvpRecord), BW_SHA1, 20, 64, "sha1", evp_release},
    {md4_digest, md4_init_row, md4_update_row, md4_final_row, sizeof(Md4Context), BW_MD4, 16, 64, "md4",
     md4_release_row},
    {md5_digest, md5_init, evp_update, evp_final, sizeof(EvpRecord), BW_MD5, 16, 64, "md5", evp_release},
};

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
uint32_t tcp_checksum(const uint8_t* bytes, uint64_t length) {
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
    const uint8_t* bytes = value_bytes(arg(frame, 0), &length);
    const Cell* key = ref_on(frame, 7) ? arg(frame, 8) : nullptr;
    if (ref_on(frame, 5)) {
        Cell* word = arg(frame, 6);
        int row = checksum_method_row(val_word_sym(word));
        if (row < 0) err_raise_invalid_arg(word);
        return digest_result(&HashMethodTable[row], bytes, length, key);
    }
    if (!ref_on(frame, 2) && !key) {
        uint32_t n;
        if (ref_on(frame, 1)) n = tcp_checksum(bytes, length);
        else if (ref_on(frame, 3)) {
            int32_t size = val_int(arg(frame, 4));
            n = jenkins_hash(bytes, length) % (uint32_t)(size < 1 ? 1 : size);
        }
        else n = sym_crc24(bytes, length);
        val_init_integer(ResultCell, (int32_t)n);
        return ResultCell;
    }
    return digest_result(&HashMethodTable[HASH_SHA1], bytes, length, key);
}
