// MD4 message digest (RFC 1320): three rounds over 64-byte blocks, lengths counted in bits.
// Relies on md4.h only.
#include "md4.h"
#include <cstring>

// Turns input that arrives in pieces of any size into a 16-byte digest. md4_init sets the chaining
// state, md4_update gathers bytes and hands full 64-byte blocks to compress, and md4_final feeds
// padding and length through md4_update, writes the state out and zeroes the context, which then
// needs md4_init again. count serves twice: as the message length and, modulo 64 bytes, as the
// fill level of buffer.
static inline uint32_t rotate(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
static inline uint32_t f(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
static inline uint32_t g(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }
static inline uint32_t h(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }

static void compress(uint32_t state[4], const uint8_t* block) {
    uint32_t x[16];
    for (int i = 0; i < 16; i++)
        x[i] = (uint32_t)block[i * 4] | (uint32_t)block[i * 4 + 1] << 8 | (uint32_t)block[i * 4 + 2] << 16 |
               (uint32_t)block[i * 4 + 3] << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    static const int r1[4] = {3, 7, 11, 19}, r2[4] = {3, 5, 9, 13}, r3[4] = {3, 9, 11, 15};
    static const int order3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    for (int i = 0; i < 16; i++) {
        uint32_t t = rotate(a + f(b, c, d) + x[i], r1[i & 3]);
        // The registers change roles instead of the code being written out four times; after 16
        // steps each value is back under its own name, as the additions to state below need.
        a = d; d = c; c = b; b = t;
    }
    for (int i = 0; i < 16; i++) {
        int k = (i & 3) * 4 + (i >> 2);   // columns: 0 4 8 12, 1 5 9 13, ...
        uint32_t t = rotate(a + g(b, c, d) + x[k] + 0x5A827999u, r2[i & 3]);
        a = d; d = c; c = b; b = t;
    }
    // order3 is the step number with its four bits reversed: step 3 (0011) takes word 12 (1100).
    for (int i = 0; i < 16; i++) {
        uint32_t t = rotate(a + h(b, c, d) + x[order3[i]] + 0x6ED9EBA1u, r3[i & 3]);
        a = d; d = c; c = b; b = t;
    }
    state[0] += a; state[1] += b; state[2] += c; state[3] += d;
    std::memset(x, 0, sizeof x);
}

void md4_init(Md4Context* context) {
    context->state[0] = 0x67452301u;
    context->state[1] = 0xEFCDAB89u;
    context->state[2] = 0x98BADCFEu;
    context->state[3] = 0x10325476u;
    context->count[0] = context->count[1] = 0;
}

void md4_update(Md4Context* context, const uint8_t* bytes, uint64_t count) {
    uint32_t used = (context->count[0] >> 3) & 63;
    uint32_t low = context->count[0] + (uint32_t)(count << 3);
    // A sum smaller than what was there means the low word wrapped. The bits that count << 3 loses
    // are added below: 2^29 bytes add 0 here and 1 to the high word.
    if (low < context->count[0]) context->count[1]++;
    context->count[0] = low;
    context->count[1] += (uint32_t)(count >> 29);
    uint64_t i = 0;
    if (used) {
        // With 60 bytes held and 10 given, 4 complete the block and the other 6 end up at the
        // start of buffer.
        uint32_t room = 64 - used;
        if (count < room) {
            std::memcpy(context->buffer + used, bytes, count);
            return;
        }
        std::memcpy(context->buffer + used, bytes, room);
        compress(context->state, context->buffer);
        i = room;
    }
    for (; i + 64 <= count; i += 64) compress(context->state, bytes + i);   // straight from the input
    std::memcpy(context->buffer, bytes + i, count - i);
}

void md4_final(uint8_t* out, Md4Context* context) {
    uint8_t length[8];
    for (int i = 0; i < 4; i++) {
        length[i] = (uint8_t)(context->count[0] >> (8 * i));
        length[i + 4] = (uint8_t)(context->count[1] >> (8 * i));
    }
    // The length was saved above because the padding call changes count. Padding stops 8 bytes
    // short of a block: 10 used bytes take 46, and 60 take 60, spilling into a second block. It is
    // 1 to 64 bytes, so the array suffices.
    uint32_t used = (context->count[0] >> 3) & 63;
    static const uint8_t padding[64] = {0x80};
    md4_update(context, padding, used < 56 ? 56 - used : 120 - used);
    md4_update(context, length, 8);
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 4; k++) out[i * 4 + k] = (uint8_t)(context->state[i] >> (8 * k));
    std::memset(context, 0, sizeof *context);
}

uint8_t* md4_digest(const uint8_t* bytes, uint64_t count, uint8_t* out) {
    static uint8_t shared[16];
    if (!out) out = shared;
    Md4Context context;
    md4_init(&context);
    md4_update(&context, bytes, count);
    md4_final(out, &context);   // clears the context
    return out;
}
