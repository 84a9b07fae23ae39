// MD4 message digest (RFC 1320): the checksum method table's own row.
// Relies on nothing but the C library.
#pragma once
#include <cstdint>

struct Md4Context {            // 88 bytes
    uint32_t state[4];          // A, B, C, D
    uint32_t count[2];          // message length in bits, low word first
    uint8_t buffer[64];
};
static_assert(sizeof(Md4Context) == 88, "the MD4 context is 88 bytes");

void md4_init(Md4Context* context);
void md4_update(Md4Context* context, const uint8_t* bytes, uint64_t count);
void md4_final(uint8_t* out, Md4Context* context);
// Without out the digest goes to a static buffer that the next such call overwrites.
uint8_t* md4_digest(const uint8_t* bytes, uint64_t count, uint8_t* out);
