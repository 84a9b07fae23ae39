// The cipher table of the crypt port: Blowfish, DES, two- and three-key DES and RC4 through
// OpenSSL's EVP ciphers (the legacy provider for those that OpenSSL 3 moved there), Rijndael of
// our own. Relies on crypt/rijndael.h and libcrypto.
#pragma once
#include <cstdint>
#include "crypt/rijndael.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

// The key state of one port: owned by C code, wiped when released.
struct CipherState {
    int row;
    bool encrypt;
    bool chained;                 // CBC or stream; false: ECB
    EVP_CIPHER_CTX* evp;          // the OpenSSL rows
    RijndaelState rijndael;       // the rijndael row
    uint8_t iv[16];               // the chaining vector, kept current
    bool failed;                  // a step the library refused; the state is spoilt for good
};

// Answers of set_key besides success.
enum { CIPHER_OK = 0, CIPHER_UNAVAILABLE = 1, CIPHER_FAILED = 2 };

struct CipherEntry {
    int (*set_key)(CipherState* state, uint32_t length, const uint8_t* key);
    void (*ecb)(const uint8_t* in, uint8_t* out, CipherState* state);           // null for a stream
    void (*cbc_or_stream)(const uint8_t* in, uint8_t* out, uint64_t length, CipherState* state);
    uint32_t state_size;          // bytes of the library's key state, for the locals
    uint32_t block_size;          // 0: a stream cipher
    uint32_t (*key_policy)(int64_t bits, bool exported);   // accepted bits, 0 refused
    uint32_t word_position;       // of the algorithm word in the boot word list
    const char* name;
};

enum { CIPHER_BLOWFISH, CIPHER_RIJNDAEL, CIPHER_DES, CIPHER_DES2, CIPHER_DES3, CIPHER_ARCFOUR, CIPHER_COUNT };
extern const CipherEntry CipherTable[CIPHER_COUNT];

// Spreads 7 key bytes over 8 so that each 7-bit group sits above a parity bit.
void cipher_expand_des_key(const uint8_t* in, uint8_t* out);
void cipher_set_odd_parity(uint8_t* key);
// Frees the library's context and wipes the state.
void cipher_release(CipherState* state);
// Why a row is unavailable, for the error raised (empty when it is available).
const char* cipher_problem(int row);
