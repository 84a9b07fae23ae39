// Rijndael as FIPS-197 defines it, table-driven with the equivalent inverse cipher for
// decryption. Words are loaded little-endian; the tables are laid out to match.
// Relies on nothing; the tables are built at the first key setup and kept until exit.
#include "crypt/rijndael.h"
#include <cstring>

// Expands a 16, 24 or 32 byte key into separate encryption and decryption schedules, then runs
// single blocks or a CBC chain through them. rijndael_set_key has to succeed before a state is
// used: it fills the static tables that the block functions share and stores nk, from which they
// derive the round count. The ECB and CBC entry points choose a direction by flag and leave the
// cipher work to the block functions.
static bool TablesBuilt;
static uint8_t SBox[256], InverseSBox[256];
static uint32_t EncryptTables[4][256], DecryptTables[4][256];
// Ten are enough: a 16-byte key reaches word 43, and 43 / 4 - 1 = 9. Longer keys use fewer.
static uint32_t RoundConstants[10];

// Doubles in GF(2^8), folding the lost top bit back in: 0x80 gives 0x1B.
static uint8_t xtime(uint8_t a) { return (uint8_t)((a << 1) ^ ((a & 0x80) ? 0x1B : 0)); }
// n must be 1 to 31, since n = 0 would shift by 32, which is undefined. Hence the test on r in
// build_tables.
static uint32_t rotl(uint32_t w, int n) { return (w << n) | (w >> (32 - n)); }

static void build_tables() {
    uint8_t exp[256], log[256];
    uint8_t x = 1;
    for (int i = 0; i < 255; i++) {   // powers of the generator 3
        exp[i] = x;
        log[x] = (uint8_t)i;
        // x ^ 2x is 3x in this field, so the run starts 1, 3, 5, 15 and meets each nonzero byte
        // once.
        x ^= xtime(x);
    }
    // The inverse of 1 reads this slot, because log[1] is 0 and the index becomes 255 - 0.
    exp[255] = exp[0];
    log[0] = 0;
    auto mul = [&](uint8_t a, uint8_t b) -> uint8_t {
        // Adding logs multiplies; the powers repeat after 255. Zero has no log, so it is tested
        // first.
        return a && b ? exp[(log[a] + log[b]) % 255] : 0;
    };
    for (int i = 0; i < 256; i++) {
        uint8_t b = i ? exp[255 - log[i]] : 0;   // multiplicative inverse
        // XORs b with its four left rotations and 0x63. For i = 1, b is 1, the rotations combine
        // to 0x1F, and the entry is 0x7C.
        uint8_t s = (uint8_t)(b ^ (uint8_t)((b << 1) | (b >> 7)) ^ (uint8_t)((b << 2) | (b >> 6)) ^
                              (uint8_t)((b << 3) | (b >> 5)) ^ (uint8_t)((b << 4) | (b >> 4)) ^ 0x63);
        SBox[i] = s;
        InverseSBox[s] = (uint8_t)i;
    }
    for (int i = 0; i < 256; i++) {
        // Folding the S-box into the tables lets one lookup do both substitution and column
        // mixing. Entry 0 has s = 0x63, so e is 0xA56363C6.
        uint8_t s = SBox[i], v = InverseSBox[i];
        // bytes of a column from row 0 (low byte) to row 3
        uint32_t e = (uint32_t)mul(s, 2) | (uint32_t)s << 8 | (uint32_t)s << 16 | (uint32_t)mul(s, 3) << 24;
        uint32_t d = (uint32_t)mul(v, 14) | (uint32_t)mul(v, 9) << 8 | (uint32_t)mul(v, 13) << 16 |
                     (uint32_t)mul(v, 11) << 24;
        for (int r = 0; r < 4; r++) {
            EncryptTables[r][i] = r ? rotl(e, 8 * r) : e;
            DecryptTables[r][i] = r ? rotl(d, 8 * r) : d;
        }
    }
    uint8_t rc = 1;
    for (int i = 0; i < 10; i++) {
        RoundConstants[i] = rc;
        rc = xtime(rc);
    }
    TablesBuilt = true;
}

static uint32_t load_word(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static void store_word(uint8_t* p, uint32_t w) {
    p[0] = (uint8_t)w;
    p[1] = (uint8_t)(w >> 8);
    p[2] = (uint8_t)(w >> 16);
    p[3] = (uint8_t)(w >> 24);
}
static uint32_t sub_word(uint32_t w) {
    return (uint32_t)SBox[w & 0xFF] | (uint32_t)SBox[(w >> 8) & 0xFF] << 8 |
           (uint32_t)SBox[(w >> 16) & 0xFF] << 16 | (uint32_t)SBox[w >> 24] << 24;
}
// Gives 10, 12 or 14 rounds for nk 4, 6 or 8, and 0 for any other value, which the block functions
// take as no key.
static int rounds_of(const RijndaelState* state) {
    uint32_t nk = state->nk;
    return nk == 4 || nk == 6 || nk == 8 ? (int)nk + 6 : 0;
}

bool rijndael_set_key(RijndaelState* state, uint32_t length, const uint8_t* key) {
    // A refused length returns before the state is touched, so an earlier key stays usable.
    if (length != 16 && length != 24 && length != 32) return false;
    if (!TablesBuilt) build_tables();
    std::memset(state, 0, sizeof *state);
    uint32_t nk = length / 4;
    state->nk = nk;
    int rounds = (int)nk + 6;
    uint32_t total = 4 * (uint32_t)(rounds + 1);
    uint32_t* w = state->encrypt_keys;
    for (uint32_t i = 0; i < nk; i++) w[i] = load_word(key + 4 * i);
    for (uint32_t i = nk; i < total; i++) {
        uint32_t t = w[i - 1];
        // With little-endian words this right rotation moves the first byte to the end: bytes 1 2
        // 3 4 become 2 3 4 1. The constant lands on the first byte.
        if (i % nk == 0) t = sub_word((t >> 8) | (t << 24)) ^ RoundConstants[i / nk - 1];
        else if (nk > 6 && i % nk == 4) t = sub_word(t);
        w[i] = w[i - nk] ^ t;
    }
    // Equivalent inverse cipher: rounds reversed, InvMixColumns on all but the outer two.
    uint32_t* d = state->decrypt_keys;
    for (int r = 0; r <= rounds; r++)
        for (int c = 0; c < 4; c++) {
            uint32_t k = w[4 * (rounds - r) + c];
            // DecryptTables begin with the inverse S-box, so passing k through SBox first cancels
            // it and leaves only InvMixColumns. The inner rounds need this because TD adds the key
            // after mixing.
            if (r > 0 && r < rounds)
                k = DecryptTables[0][SBox[k & 0xFF]] ^ DecryptTables[1][SBox[(k >> 8) & 0xFF]] ^
                    DecryptTables[2][SBox[(k >> 16) & 0xFF]] ^ DecryptTables[3][SBox[k >> 24]];
            d[4 * r + c] = k;
        }
    state->built = 3;
    return true;
}

// Builds one output column, taking row 0 from s0 through row 3 from s3. The order in which callers
// pass the columns performs ShiftRows.
#define TE(s0, s1, s2, s3, k) \
    (EncryptTables[0][(s0) & 0xFF] ^ EncryptTables[1][((s1) >> 8) & 0xFF] ^ \
     EncryptTables[2][((s2) >> 16) & 0xFF] ^ EncryptTables[3][(s3) >> 24] ^ (k))
#define TD(s0, s1, s2, s3, k) \
    (DecryptTables[0][(s0) & 0xFF] ^ DecryptTables[1][((s1) >> 8) & 0xFF] ^ \
     DecryptTables[2][((s2) >> 16) & 0xFF] ^ DecryptTables[3][(s3) >> 24] ^ (k))

void rijndael_encrypt_block(const RijndaelState* state, const uint8_t* in, uint8_t* out) {
    int rounds = rounds_of(state);
    if (!rounds) {   // a state that was never set up enciphers nothing
        std::memset(out, 0, RIJNDAEL_BLOCK);
        return;
    }
    const uint32_t* k = state->encrypt_keys;
    // All four words are read before anything is stored, so in and out may be the same buffer.
    uint32_t s0 = load_word(in) ^ k[0], s1 = load_word(in + 4) ^ k[1];
    uint32_t s2 = load_word(in + 8) ^ k[2], s3 = load_word(in + 12) ^ k[3];
    for (int r = 1; r < rounds; r++) {
        k += 4;
        uint32_t t0 = TE(s0, s1, s2, s3, k[0]);
        uint32_t t1 = TE(s1, s2, s3, s0, k[1]);
        uint32_t t2 = TE(s2, s3, s0, s1, k[2]);
        uint32_t t3 = TE(s3, s0, s1, s2, k[3]);
        // Assigned together at the end, since each new column depends on all four old ones.
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    k += 4;
    // The final round has no column mixing, so it uses the plain S-box instead of the tables.
    auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t key) {
        return ((uint32_t)SBox[a & 0xFF] | (uint32_t)SBox[(b >> 8) & 0xFF] << 8 |
                (uint32_t)SBox[(c >> 16) & 0xFF] << 16 | (uint32_t)SBox[d >> 24] << 24) ^ key;
    };
    store_word(out, last(s0, s1, s2, s3, k[0]));
    store_word(out + 4, last(s1, s2, s3, s0, k[1]));
    store_word(out + 8, last(s2, s3, s0, s1, k[2]));
    store_word(out + 12, last(s3, s0, s1, s2, k[3]));
}

void rijndael_decrypt_block(const RijndaelState* state, const uint8_t* in, uint8_t* out) {
    int rounds = rounds_of(state);
    if (!rounds) {
        std::memset(out, 0, RIJNDAEL_BLOCK);
        return;
    }
    const uint32_t* k = state->decrypt_keys;
    uint32_t s0 = load_word(in) ^ k[0], s1 = load_word(in + 4) ^ k[1];
    uint32_t s2 = load_word(in + 8) ^ k[2], s3 = load_word(in + 12) ^ k[3];
    for (int r = 1; r < rounds; r++) {
        k += 4;
        // Columns are taken in descending order, the reverse of encryption, which undoes
        // ShiftRows.
        uint32_t t0 = TD(s0, s3, s2, s1, k[0]);
        uint32_t t1 = TD(s1, s0, s3, s2, k[1]);
        uint32_t t2 = TD(s2, s1, s0, s3, k[2]);
        uint32_t t3 = TD(s3, s2, s1, s0, k[3]);
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    k += 4;
    auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t key) {
        return ((uint32_t)InverseSBox[a & 0xFF] | (uint32_t)InverseSBox[(b >> 8) & 0xFF] << 8 |
                (uint32_t)InverseSBox[(c >> 16) & 0xFF] << 16 | (uint32_t)InverseSBox[d >> 24] << 24) ^ key;
    };
    store_word(out, last(s0, s3, s2, s1, k[0]));
    store_word(out + 4, last(s1, s0, s3, s2, k[1]));
    store_word(out + 8, last(s2, s1, s0, s3, k[2]));
    store_word(out + 12, last(s3, s2, s1, s0, k[3]));
}

// Handles exactly one block; callers with more data must loop.
void rijndael_ecb(const uint8_t* in, uint8_t* out, const RijndaelState* state, bool encrypt) {
    if (encrypt) rijndael_encrypt_block(state, in, out);
    else rijndael_decrypt_block(state, in, out);
}

// iv is overwritten with the last ciphertext block, so a following call continues the chain. A
// trailing partial block is left unprocessed: length 40 handles 32 bytes.
void rijndael_cbc(const uint8_t* in, uint8_t* out, uint64_t length, const RijndaelState* state,
                  uint8_t* iv, bool encrypt) {
    uint8_t block[RIJNDAEL_BLOCK];
    for (uint64_t at = 0; at + RIJNDAEL_BLOCK <= length; at += RIJNDAEL_BLOCK) {
        if (encrypt) {
            for (int i = 0; i < RIJNDAEL_BLOCK; i++) block[i] = in[at + i] ^ iv[i];
            rijndael_encrypt_block(state, block, out + at);
            std::memcpy(iv, out + at, RIJNDAEL_BLOCK);
        } else {
            uint8_t kept[RIJNDAEL_BLOCK];   // in and out may be one buffer
            std::memcpy(kept, in + at, RIJNDAEL_BLOCK);
            rijndael_decrypt_block(state, kept, block);
            for (int i = 0; i < RIJNDAEL_BLOCK; i++) out[at + i] = block[i] ^ iv[i];
            // Taken from kept because an in-place call has already overwritten the ciphertext in
            // the buffer.
            std::memcpy(iv, kept, RIJNDAEL_BLOCK);
        }
    }
    std::memset(block, 0, sizeof block);
}

// Rounds a requested size up to a supported one, capped at 256: 40 gives 128, 129 gives 192, 4096
// gives 256. The result is in bits, while rijndael_set_key takes bytes; 0 means no key size is
// granted.
uint32_t rijndael_key_policy(int64_t bits, bool exported) {
    if (exported || bits <= 0) return 0;
    return bits <= 128 ? 128 : bits <= 192 ? 192 : 256;
}
