// The cipher rows: key setup, ECB blocks and CBC or stream runs for each algorithm, and the
// key policies. OpenSSL 3 keeps Blowfish, single DES and RC4 in its legacy provider, loaded
// here on first use; without it those rows refuse, never falling back to another cipher.
// Relies on crypt/rijndael.cpp and libcrypto's EVP layer.
#include "crypt/cipher.h"
#include <cstdio>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include "interp/error.h"
#include "crypt/ossl.h"   // last: it routes the OpenSSL calls below through its table

// ---- providers ----

static int LegacyState;   // 0 not loaded, 1 loaded

// A step the library could not take for want of memory is no-memory, and is tried again next
// time; any other failure is the library's answer.
static void raise_if_short_of_memory() {
    if (ossl_short_of_memory()) err_raise(ERR_NO_MEMORY);
}

static bool legacy_loaded() {
    if (!LegacyState) {
        ERR_clear_error();
        // Loading one provider by hand stops the automatic loading of the default one.
        OSSL_PROVIDER* d = OSSL_PROVIDER_load(nullptr, "default");
        OSSL_PROVIDER* l = d ? OSSL_PROVIDER_load(nullptr, "legacy") : nullptr;
        if (!d || !l) raise_if_short_of_memory();
        if (d && l) LegacyState = 1;   // a failure is tried again: it may have been passing
    }
    return LegacyState > 0;
}

static const char* const evp_names[CIPHER_COUNT][2] = {   // ECB, CBC or stream
    {"BF-ECB", "BF-CBC"}, {nullptr, nullptr}, {"DES-ECB", "DES-CBC"},
    {"DES-EDE-ECB", "DES-EDE-CBC"}, {"DES-EDE3-ECB", "DES-EDE3-CBC"}, {nullptr, "RC4"},
};
static const bool needs_legacy[CIPHER_COUNT] = {true, false, true, false, false, true};
static EVP_CIPHER* FetchedCiphers[CIPHER_COUNT][2];

static const EVP_CIPHER* evp_cipher(int row, bool chained) {
    const char* name = evp_names[row][chained ? 1 : 0];
    if (!name) return nullptr;
    if (needs_legacy[row] && !legacy_loaded()) return nullptr;
    EVP_CIPHER*& c = FetchedCiphers[row][chained ? 1 : 0];
    if (!c) {
        ERR_clear_error();
        c = EVP_CIPHER_fetch(nullptr, name, nullptr);
        if (!c) raise_if_short_of_memory();
    }
    return c;
}

const char* cipher_problem(int row) {
    if (row < 0 || row >= CIPHER_COUNT) return "unknown cipher";
    if (row == CIPHER_RIJNDAEL) return "";
    bool chained = row == CIPHER_ARCFOUR;
    if (evp_cipher(row, chained) && (row == CIPHER_ARCFOUR || evp_cipher(row, !chained))) return "";
    static char text[160];
    std::snprintf(text, sizeof text, "%s is not available: %s", CipherTable[row].name,
                  needs_legacy[row] ? "OpenSSL's legacy provider cannot be loaded" : "OpenSSL does not provide it");
    return text;
}

// ---- the OpenSSL rows ----

static int evp_set_key(CipherState* state, uint32_t length, const uint8_t* key) {
    if (!length) return CIPHER_FAILED;   // the library would take an empty key and then refuse every block
    const EVP_CIPHER* c = evp_cipher(state->row, state->chained || state->row == CIPHER_ARCFOUR);
    if (!c) return CIPHER_UNAVAILABLE;
    state->evp = EVP_CIPHER_CTX_new();
    if (!state->evp) err_raise(ERR_NO_MEMORY);
    int enc = state->encrypt ? 1 : 0;
    // The key policies hand over only lengths the cipher takes: what the library still
    // refuses is its own want of resources.
    if (!EVP_CipherInit_ex(state->evp, c, nullptr, nullptr, nullptr, enc)) err_raise(ERR_NO_MEMORY);
    if ((int)length != EVP_CIPHER_CTX_get_key_length(state->evp) &&
        !EVP_CIPHER_CTX_set_key_length(state->evp, (int)length))
        return CIPHER_FAILED;
    EVP_CIPHER_CTX_set_padding(state->evp, 0);   // the port pads by its own rule
    if (!EVP_CipherInit_ex(state->evp, nullptr, nullptr, key, state->iv, enc)) err_raise(ERR_NO_MEMORY);
    return CIPHER_OK;
}

static void evp_run(const uint8_t* in, uint8_t* out, uint64_t length, CipherState* state) {
    while (length > 0) {
        int step = length > (1u << 30) ? (1 << 30) : (int)length;
        int written = 0;
        if (state->failed || !state->evp || !EVP_CipherUpdate(state->evp, out, &written, in, step) ||
            written != step) {
            std::memset(out, 0, (size_t)step);   // never hand out the plain text as if enciphered
            state->failed = true;
        }
        in += step;
        out += step;
        length -= (uint64_t)step;
    }
}

static void evp_ecb(const uint8_t* in, uint8_t* out, CipherState* state) {
    evp_run(in, out, CipherTable[state->row].block_size, state);
}

// CBC keeps its chaining inside the context; the copy in the state follows the last
// ciphertext block for the locals to show.
static void evp_cbc(const uint8_t* in, uint8_t* out, uint64_t length, CipherState* state) {
    uint32_t b = CipherTable[state->row].block_size;
    if (!length) return;
    uint8_t last[16];
    if (!state->encrypt) std::memcpy(last, in + length - b, b);
    evp_run(in, out, length, state);
    std::memcpy(state->iv, state->encrypt ? out + length - b : last, b);
}

static void evp_stream(const uint8_t* in, uint8_t* out, uint64_t length, CipherState* state) {
    evp_run(in, out, length, state);
}

void cipher_expand_des_key(const uint8_t* in, uint8_t* out) {
    out[0] = in[0];
    for (int i = 1; i <= 6; i++) out[i] = (uint8_t)((in[i] >> i) | (in[i - 1] << (8 - i)));
    out[7] = (uint8_t)(in[6] << 1);
}

void cipher_set_odd_parity(uint8_t* key) {
    for (int i = 0; i < 8; i++) {
        uint8_t b = key[i] & 0xFE;
        int ones = __builtin_popcount(b);
        key[i] = (uint8_t)(b | ((ones & 1) ? 0 : 1));
    }
}

// DES keys of 7 or 8 bytes each: count keys of the given length, expanded and given parity.
static int des_set_key(CipherState* state, uint32_t length, const uint8_t* key, int count, int total) {
    uint32_t each = length / (uint32_t)count;
    if (each != 7 && each != 8) return CIPHER_FAILED;
    uint8_t keys[24];
    for (int k = 0; k < count; k++) {
        if (each == 7) cipher_expand_des_key(key + 7 * k, keys + 8 * k);
        else std::memcpy(keys + 8 * k, key + 8 * k, 8);
        cipher_set_odd_parity(keys + 8 * k);
    }
    int r = evp_set_key(state, (uint32_t)(8 * total), keys);
    OPENSSL_cleanse(keys, sizeof keys);
    return r;
}
static int des1_set_key(CipherState* s, uint32_t n, const uint8_t* k) { return des_set_key(s, n, k, 1, 1); }
static int des2_set_key(CipherState* s, uint32_t n, const uint8_t* k) { return des_set_key(s, n, k, 2, 2); }
static int des3_set_key(CipherState* s, uint32_t n, const uint8_t* k) { return des_set_key(s, n, k, 3, 3); }

static int blowfish_set_key(CipherState* s, uint32_t n, const uint8_t* k) {
    return evp_set_key(s, n > 72 ? 72 : n, k);   // OpenSSL's limit
}

// ---- the rijndael row ----

static int rijndael_row_set_key(CipherState* state, uint32_t length, const uint8_t* key) {
    return rijndael_set_key(&state->rijndael, length, key) ? CIPHER_OK : CIPHER_FAILED;
}
static void rijndael_row_ecb(const uint8_t* in, uint8_t* out, CipherState* state) {
    rijndael_ecb(in, out, &state->rijndael, state->encrypt);
}
static void rijndael_row_cbc(const uint8_t* in, uint8_t* out, uint64_t length, CipherState* state) {
    rijndael_cbc(in, out, length, &state->rijndael, state->iv, state->encrypt);
}

// ---- key policies ----

static uint32_t blowfish_policy(int64_t bits, bool exported) {
    int64_t cap = exported ? 56 : 576;
    return bits <= 0 ? 0 : (uint32_t)(bits < cap ? bits : cap);
}
static uint32_t des_policy(int64_t bits, bool exported) {
    return exported || bits < 56 ? 0 : bits < 64 ? 56 : 64;
}
static uint32_t des2_policy(int64_t bits, bool exported) {
    return exported || bits < 112 ? 0 : bits < 128 ? 112 : 128;
}
static uint32_t des3_policy(int64_t bits, bool exported) {
    return exported || bits < 168 ? 0 : bits < 192 ? 168 : 192;
}
static uint32_t arcfour_policy(int64_t bits, bool exported) {
    if (exported || bits < 8) return 0;   // fewer than 8 bits is no key byte at all
    return (uint32_t)(bits < 128 ? bits : 128);
}

// State sizes are those of OpenSSL's own key records (BF_KEY, DES schedules, RC4_KEY).
const CipherEntry CipherTable[CIPHER_COUNT] = {
    {blowfish_set_key, evp_ecb, evp_cbc, 4168, 8, blowfish_policy, 96, "blowfish"},
    {rijndael_row_set_key, rijndael_row_ecb, rijndael_row_cbc, sizeof(RijndaelState), 16, rijndael_key_policy,
     179, "rijndael"},
    {des1_set_key, evp_ecb, evp_cbc, 192, 8, des_policy, 99, "des"},
    {des2_set_key, evp_ecb, evp_cbc, 384, 8, des2_policy, 100, "des2"},
    {des3_set_key, evp_ecb, evp_cbc, 576, 8, des3_policy, 101, "des3"},
    {evp_set_key, nullptr, evp_stream, 1032, 0, arcfour_policy, 102, "arcfour"},
};

void cipher_release(CipherState* state) {
    if (state->evp) EVP_CIPHER_CTX_free(state->evp);   // clears the library's key schedule
    OPENSSL_cleanse(state, sizeof *state);
}
