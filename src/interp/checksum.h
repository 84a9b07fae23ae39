// Checksums: the CRC-24, the Internet checksum and the table of digest methods (SHA-1, MD4,
// MD5) with their keyed form, shared by the checksum native and the ports that hash.
// Relies on symbol.h for the CRC; the encryption subsystem gives the digest rows their code.
#pragma once
#include "symbol.h"

enum { HASH_MAX_DIGEST = 20, HASH_MAX_BLOCK = 64, HASH_CONTEXT_SIZE = 88 };

// One digest method. The context is a record of context_size bytes owned by the caller;
// release frees what init took when final is never reached (a port closed early).
struct HashMethod {
    uint8_t* (*digest)(const uint8_t* bytes, uint64_t length, uint8_t* out);
    void (*init)(void* context);
    void (*update)(void* context, const uint8_t* bytes, uint64_t length);
    void (*final)(uint8_t* out, void* context);
    uint32_t context_size;
    uint32_t word_position;   // of the method word in the boot word list
    uint32_t digest_length;
    uint32_t block_size;
    const char* name;
    void (*release)(void* context);
};

enum { HASH_SHA1 = 0, HASH_MD4 = 1, HASH_MD5 = 2, HASH_METHOD_COUNT = 3 };
extern HashMethod HashMethodTable[HASH_METHOD_COUNT];
// Gives the row of the method's name its functions (before boot).
void checksum_register_method(const HashMethod& method);

// Row of the method word (canonical comparison), or -1.
int checksum_method_row(uint32_t symbol);
uint32_t checksum_tcp(const uint8_t* bytes, uint64_t length);
// RFC 2104 over the row's functions; out receives the row's digest length.
void checksum_hmac(const HashMethod* method, const uint8_t* key, uint64_t key_length,
                   const uint8_t* bytes, uint64_t length, uint8_t* out);

Cell* native_checksum(Context* frame, Position* pos);
