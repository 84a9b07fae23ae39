// Rijndael (AES) of our own: 128-bit blocks, keys of 128, 192 or 256 bits, ECB and CBC.
// Tables are computed the first time a key is set. Relies on nothing.
#pragma once
#include <cstdint>

// The key state: Nk, the encryption and the decryption round keys, which schedules exist.
struct RijndaelState {
    uint32_t nk;                  // key length in 32-bit words: 4, 6 or 8
    uint32_t encrypt_keys[64];
    uint32_t decrypt_keys[64];
    uint8_t built;                // 3: both schedules
};

enum { RIJNDAEL_BLOCK = 16 };

// false unless length is 16, 24 or 32
bool rijndael_set_key(RijndaelState* state, uint32_t length, const uint8_t* key);
void rijndael_encrypt_block(const RijndaelState* state, const uint8_t* in, uint8_t* out);
void rijndael_decrypt_block(const RijndaelState* state, const uint8_t* in, uint8_t* out);
void rijndael_ecb(const uint8_t* in, uint8_t* out, const RijndaelState* state, bool encrypt);
// length in whole blocks; iv becomes the last ciphertext block
void rijndael_cbc(const uint8_t* in, uint8_t* out, uint64_t length, const RijndaelState* state,
                  uint8_t* iv, bool encrypt);
uint32_t rijndael_key_policy(int64_t bits, bool exported);
