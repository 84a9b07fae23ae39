// RSA encryption, decryption and their padding on OpenSSL's BIGNUM. Private operations use the
// Chinese remainder form with blinding and constant-time exponentiation, and check their result
// against the public exponent before handing it out. Randomness is OpenSSL's generator, which
// draws on the operating system's. Relies on libcrypto.
#include "crypt/rsa.h"
#include <cstring>
#include <memory>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include "crypt/ossl.h"   // last: it routes the OpenSSL calls below through its table

// Frees whatever was filled in; the free calls accept null, so a half-built key can be destroyed.
// The key owns its numbers, which is why copying is deleted: two owners would free them twice.
RsaKey::~RsaKey() {
    BN_free(n);
    BN_free(e);
    BN_clear_free(d);
    BN_clear_free(p);
    BN_clear_free(q);
    BN_clear_free(dmp1);
    BN_clear_free(dmq1);
    BN_clear_free(iqmp);
}

// Rounds up to whole bytes: 1024 bits give 128, 1025 give 129. A key without a modulus gives 0,
// which the four operations treat as failure.
int rsa_size(const RsaKey* key) { return key->n ? (BN_num_bits(key->n) + 7) / 8 : 0; }

// ---- constant-time helpers ----

static unsigned ct_is_zero(unsigned a) { return 0u - (((~a & (a - 1)) >> 31) & 1); }   // all ones when a == 0
static unsigned ct_eq(unsigned a, unsigned b) { return ct_is_zero(a ^ b); }
// The top bit of the inner expression is the borrow of a - b, correct over the full unsigned
// range. For a = 3, b = 5 the expression is 0xFFFFFFFC, its top bit is 1, and the answer is all
// ones.
static unsigned ct_lt(unsigned a, unsigned b) { return 0u - ((a ^ ((a ^ b) | ((a - b) ^ b))) >> 31); }
static unsigned ct_ge(unsigned a, unsigned b) { return ~ct_lt(a, b); }
// The mask must be all ones or all zeros, as the helpers above produce; any other value would mix
// bits of a and b.
static unsigned ct_select(unsigned mask, unsigned a, unsigned b) { return (mask & a) | (~mask & b); }

// Copies the last mlen bytes of the num-byte `from` region into `to` without a branch or an
// address that depends on mlen, which stays secret until it is returned.
static void ct_copy_tail(uint8_t* to, int tlen, const uint8_t* from, int num, unsigned mlen, unsigned good) {
    // Shift the message to the front of a buffer of tlen bytes one bit of the offset at a time.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[(size_t)num]);
    std::memcpy(buf.get(), from, (size_t)num);
    // With num = 8 and mlen = 3 the offset is 5, binary 101, so the passes for shifts 1 and 4 move
    // bytes and the pass for 2 rewrites them unchanged. An empty message may leave its top offset
    // bit unapplied, which is harmless because no byte is then copied.
    unsigned offset = (unsigned)num - mlen;   // where the message begins
    for (unsigned shift = 1; shift < (unsigned)num; shift <<= 1) {
        unsigned mask = 0u - ((offset & shift) != 0);
        // Each byte is read from ahead of the one being written, so the shift can run in place in
        // ascending order.
        for (int i = 0; i + (int)shift < num; i++)
            buf[(size_t)i] = (uint8_t)ct_select(mask, buf[(size_t)i + shift], buf[(size_t)i]);
    }
    // The store happens for each index whether or not it lies in the message; outside it, or when
    // good is zero, the old byte of `to` is written back. A failed check thus leaves `to` as it
    // was.
    for (int i = 0; i < tlen && i < num; i++) {
        unsigned in_message = good & ct_lt((unsigned)i, mlen);
        to[i] = (uint8_t)ct_select(in_message, buf[(size_t)i], to[i]);
    }
    OPENSSL_cleanse(buf.get(), (size_t)num);
}

static bool random_nonzero(uint8_t* p, int n) {
    if (RAND_bytes(p, n) != 1) return false;
    // A zero in the filler would be taken for the separator when the block is checked, so zeros
    // are drawn again one byte at a time.
    for (int i = 0; i < n; i++)
        while (p[i] == 0)
            if (RAND_bytes(p + i, 1) != 1) return false;
    return true;
}

// ---- PKCS#1 block type 1: 00 01 FF..FF 00 message ----

int rsa_pad_type1(uint8_t* to, int num, const uint8_t* from, int length) {
    // The 11 bytes are two header bytes, at least eight of filler and the separator. With num =
    // 128 and length = 20 there are 105 FF bytes, the separator sits at index 107 and the message
    // starts at 108.
    if (length > num - 11) return -1;
    to[0] = 0;
    to[1] = 1;
    std::memset(to + 2, 0xFF, (size_t)(num - 3 - length));
    to[num - length - 1] = 0;
    std::memcpy(to + num - length, from, (size_t)length);
    return num;
}

// Type 1 blocks hold public values (signatures): no secret to hide in the check.
int rsa_check_type1(uint8_t* to, int tlen, const uint8_t* from, int num) {
    if (num < 11 || from[0] != 0 || from[1] != 1) return -1;
    int i = 2;
    while (i < num && from[i] == 0xFF) i++;
    // Refuses a block whose FF run reaches the end, stops at a byte other than zero, or is shorter
    // than eight. An empty message passes and gives length 0.
    if (i == num || from[i] != 0 || i - 2 < 8) return -1;
    int mlen = num - i - 1;
    if (mlen > tlen) return -1;
    std::memcpy(to, from + i + 1, (size_t)mlen);
    return mlen;
}

// ---- PKCS#1 block type 2: 00 02 random nonzero bytes 00 message; SSLv23 ends the random
// bytes with eight 03 bytes to mark a client that could speak a later protocol ----

int rsa_pad_type2(uint8_t* to, int num, const uint8_t* from, int length, bool sslv23) {
    if (length > num - 11) return -1;
    int pad = num - 3 - length;
    to[0] = 0;
    to[1] = 2;
    if (!random_nonzero(to + 2, pad)) return -1;
    // The marks replace the last eight filler bytes; a message of the greatest length leaves
    // exactly eight, so its filler is then all 03.
    if (sslv23) std::memset(to + 2 + pad - 8, 3, 8);
    to[2 + pad] = 0;
    std::memcpy(to + 3 + pad, from, (size_t)length);
    return num;
}

int rsa_check_type2(uint8_t* to, int tlen, const uint8_t* from, int num, bool sslv23) {
    if (num < 11 || tlen < 0) return -1;
    // From here on failures only clear bits of good instead of returning, so that timing does not
    // tell which test failed.
    unsigned good = ct_is_zero(from[0]) & ct_eq(from[1], 2);
    unsigned found = 0, zero_index = 0;
    for (int i = 2; i < num; i++) {
        unsigned is_zero = ct_is_zero(from[i]);
        // Only the first zero is recorded, since found masks later ones; zeros inside the message
        // would otherwise move the separator.
        zero_index = ct_select(~found & is_zero, (unsigned)i, zero_index);
        found |= is_zero;
    }
    good &= found;
    // The filler starts at index 2, so eight bytes of it put the separator at 10 or later.
    good &= ct_ge(zero_index, 10);   // at least eight random bytes
    if (sslv23) {
        // eight 03 bytes before the separator: a rollback from a later protocol
        unsigned threes = ~0u;
        for (int k = 1; k <= 8; k++) {
            // This wraps to a huge number when the separator is nearer the front than k; no index
            // then matches, byte stays 0 and threes is cleared.
            unsigned at = zero_index - (unsigned)k;
            unsigned byte = 0;
            // Scans the whole block to fetch one byte, because indexing with `at` directly would
            // expose the separator's place through the memory address.
            for (int i = 2; i < num; i++) byte |= ct_eq((unsigned)i, at) & from[i];
            threes &= ct_eq(byte, 3);
        }
        good &= ~threes;
    }
    // With num = 128 and the separator at 107 this gives 20. Without a separator zero_index is 0
    // and the length is meaningless, but good is already zero.
    unsigned mlen = (unsigned)num - zero_index - 1;
    good &= ct_ge((unsigned)tlen, mlen);
    ct_copy_tail(to, tlen, from, num, mlen, good);
    return (int)ct_select(good, mlen, (unsigned)-1);
}

// ---- OAEP with SHA-1 and MGF1, empty label ----

enum { SHA1_LENGTH = 20 };

static bool sha1(const uint8_t* bytes, size_t n, uint8_t* out) {
    return EVP_Digest(bytes, n, out, nullptr, EVP_sha1(), nullptr) == 1;
}

static bool mgf1_xor(uint8_t* mask_into, int length, const uint8_t* seed, int seed_length) {
    std::unique_ptr<uint8_t[]> block(new uint8_t[(size_t)seed_length + 4]);
    std::memcpy(block.get(), seed, (size_t)seed_length);
    uint8_t digest[SHA1_LENGTH];
    // Hashes the seed followed by a big-endian counter until length bytes are masked. For 107
    // bytes that takes six digests, the last giving only 7 bytes. Since the mask is XORed in, a
    // second call with the same seed removes it.
    for (uint32_t counter = 0, done = 0; done < (uint32_t)length; counter++) {
        for (int k = 0; k < 4; k++) block[(size_t)seed_length + k] = (uint8_t)(counter >> (24 - 8 * k));
        if (!sha1(block.get(), (size_t)seed_length + 4, digest)) return false;
        for (int i = 0; i < SHA1_LENGTH && done < (uint32_t)length; i++) mask_into[done++] ^= digest[i];
    }
    OPENSSL_cleanse(digest, sizeof digest);
    return true;
}

int rsa_pad_oaep(uint8_t* to, int num, const uint8_t* from, int length) {
    // The overhead is a zero byte, the seed, the label hash and the 01 mark: 42 bytes. A 128-byte
    // block therefore holds at most 86 message bytes, with no zero bytes before the mark.
    if (length > num - 2 * SHA1_LENGTH - 2 || num < 2 * SHA1_LENGTH + 2) return -1;
    uint8_t* seed = to + 1;
    uint8_t* db = to + 1 + SHA1_LENGTH;
    int db_length = num - SHA1_LENGTH - 1;
    to[0] = 0;
    if (!sha1(nullptr, 0, db)) return -1;
    std::memset(db + SHA1_LENGTH, 0, (size_t)(db_length - length - SHA1_LENGTH - 1));
    db[db_length - length - 1] = 1;
    std::memcpy(db + db_length - length, from, (size_t)length);
    if (RAND_bytes(seed, SHA1_LENGTH) != 1) return -1;
    // The order matters: the data block is masked from the plain seed, then the seed from the
    // masked data block. rsa_check_oaep undoes these in reverse.
    if (!mgf1_xor(db, db_length, seed, SHA1_LENGTH) || !mgf1_xor(seed, SHA1_LENGTH, db, db_length)) return -1;
    return num;
}

int rsa_check_oaep(uint8_t* to, int tlen, const uint8_t* from, int num) {
    if (num < 2 * SHA1_LENGTH + 2 || tlen < 0) return -1;
    std::unique_ptr<uint8_t[]> em(new uint8_t[(size_t)num]);
    std::memcpy(em.get(), from, (size_t)num);
    uint8_t* seed = em.get() + 1;
    uint8_t* db = em.get() + 1 + SHA1_LENGTH;
    int db_length = num - SHA1_LENGTH - 1;
    uint8_t label_hash[SHA1_LENGTH];
    // The seed must be recovered first, from the still masked data block; only then can it
    // regenerate the mask over that block.
    if (!sha1(nullptr, 0, label_hash) || !mgf1_xor(seed, SHA1_LENGTH, db, db_length) ||
        !mgf1_xor(db, db_length, seed, SHA1_LENGTH))
        return -1;
    unsigned good = ct_is_zero(em[0]);
    good &= ct_is_zero((unsigned)CRYPTO_memcmp(db, label_hash, SHA1_LENGTH));
    unsigned found = 0, one_index = 0;
    for (int i = SHA1_LENGTH; i < db_length; i++) {
        unsigned is_one = ct_eq(db[i], 1), is_zero = ct_is_zero(db[i]);
        one_index = ct_select(~found & is_one, (unsigned)i, one_index);
        // Once the mark has been found, later bytes are message and may hold anything.
        good &= found | is_one | is_zero;   // only zero bytes before the 01
        found |= is_one;
    }
    good &= found;
    // Counted within the data block, not the whole block: for db_length = 107 and the mark at 86
    // the message has 20 bytes.
    unsigned mlen = (unsigned)db_length - one_index - 1;
    good &= ct_ge((unsigned)tlen, mlen);
    ct_copy_tail(to, tlen, db, db_length, mlen, good);
    OPENSSL_cleanse(em.get(), (size_t)num);
    return (int)ct_select(good, mlen, (unsigned)-1);
}

// ---- exponentiation ----

struct BnCtx {
    // Allocation can fail and leave null, so the operations test ctx before using it.
    BN_CTX* ctx = BN_CTX_secure_new();
    ~BnCtx() { BN_CTX_free(ctx); }
};
struct Bn {
    BIGNUM* v = BN_secure_new();
    ~Bn() { BN_clear_free(v); }
};

static bool public_exp(BIGNUM* out, const BIGNUM* in, const RsaKey* key, BN_CTX* ctx) {
    // The input must be below the modulus; a larger one would give the same result as its
    // remainder and could not be recovered.
    if (!key->n || !key->e || BN_is_zero(key->n) || BN_cmp(in, key->n) >= 0) return false;
    return BN_mod_exp_mont(out, in, key->e, key->n, ctx, nullptr) == 1;
}

static bool consttime_exp(BIGNUM* out, const BIGNUM* base, const BIGNUM* exponent, const BIGNUM* mod, BN_CTX* ctx) {
    // The constant-time flag has to be set on the exponent, and the key is const, so a private
    // copy carries it and is wiped on return.
    Bn e;
    if (!e.v || !BN_copy(e.v, exponent)) return false;
    BN_set_flags(e.v, BN_FLG_CONSTTIME);
    return BN_mod_exp_mont_consttime(out, base, e.v, mod, ctx, nullptr) == 1;
}

static bool has_crt(const RsaKey* k) { return k->p && k->q && k->dmp1 && k->dmq1 && k->iqmp; }

// m = c^d mod n in the Chinese remainder form: m1 = c^dmq1 mod q, m2 = c^dmp1 mod p,
// h = (m2 - m1) * iqmp mod p, m = m1 + h * q.
static bool crt_exp(BIGNUM* out, const BIGNUM* c, const RsaKey* k, BN_CTX* ctx) {
    // With p = 5, q = 11, dmp1 = 3, dmq1 = 7, iqmp = 1 and c = 2: m1 = 2^7 mod 11 = 7, m2 = 2^3
    // mod 5 = 3, h = (3 - 7) mod 5 = 1, and m = 7 + 1 * 11 = 18.
    Bn cq, cp, m1, m2, h;
    if (!BN_nnmod(cq.v, c, k->q, ctx) || !consttime_exp(m1.v, cq.v, k->dmq1, k->q, ctx)) return false;
    if (!BN_nnmod(cp.v, c, k->p, ctx) || !consttime_exp(m2.v, cp.v, k->dmp1, k->p, ctx)) return false;
    if (!BN_mod_sub(h.v, m2.v, m1.v, k->p, ctx) || !BN_mod_mul(h.v, h.v, k->iqmp, k->p, ctx)) return false;
    // No final reduction is needed: h is at most p - 1 and m1 at most q - 1, so the sum stays
    // below p * q.
    return BN_mul(out, h.v, k->q, ctx) && BN_add(out, out, m1.v);
}

// The private exponentiation, blinded by a random r: (c * r^e)^d / r.
static bool private_exp(BIGNUM* out, const BIGNUM* c, const RsaKey* key, BN_CTX* ctx) {
    if (!key->n || BN_is_zero(key->n) || BN_cmp(c, key->n) >= 0) return false;
    if (!key->d && !has_crt(key)) return false;
    Bn r, r_inverse, blinded, m, check;
    // Blinding needs the public exponent. A key without it is used unblinded, and its Chinese
    // remainder result is accepted without the check below.
    bool blind = key->e != nullptr;
    if (blind) {
        for (int tries = 0;; tries++) {
            // A zero r or one without an inverse modulo n cannot be divided out again, so it is
            // redrawn, up to 32 times before giving up.
            if (tries == 32 || !BN_priv_rand_range(r.v, key->n)) return false;
            if (!BN_is_zero(r.v) && BN_mod_inverse(r_inverse.v, r.v, key->n, ctx)) break;
        }
        // Raising r^e * c to d yields r * c^d, so multiplying by the inverse of r at the end
        // leaves c^d.
        if (!BN_mod_exp_mont(blinded.v, r.v, key->e, key->n, ctx, nullptr) ||
            !BN_mod_mul(blinded.v, blinded.v, c, key->n, ctx))
            return false;
    } else if (!BN_copy(blinded.v, c)) {
        return false;
    }
    bool done = false;
    if (has_crt(key) && crt_exp(m.v, blinded.v, key, ctx)) {
        // A fault in one half would give a result that factors n: check it first.
        done = !blind || (BN_mod_exp_mont(check.v, m.v, key->e, key->n, ctx, nullptr) && BN_cmp(check.v, blinded.v) == 0);
    }
    // Reached when the key lacks the five remainder numbers, or when that form failed or did not
    // pass its check. The plain exponent then does the work, and a key without d fails here.
    if (!done) {
        if (!key->d || !consttime_exp(m.v, blinded.v, key->d, key->n, ctx)) return false;
    }
    if (blind) return BN_mod_mul(out, m.v, r_inverse.v, key->n, ctx) == 1;
    return BN_copy(out, m.v) != nullptr;
}

// ---- the four operations ----

int rsa_eay_public_encrypt(int length, const uint8_t* from, uint8_t* to, const RsaKey* key, int mode) {
    int num = rsa_size(key);
    if (!num || length < 0) return -1;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[(size_t)num]);
    int r;
    switch (mode) {
    case RSA_MODE_PKCS1: r = rsa_pad_type2(buf.get(), num, from, length, false); break;
    case RSA_MODE_SSLV23: r = rsa_pad_type2(buf.get(), num, from, length, true); break;
    // Without padding the input must fill the block exactly, and public_exp still refuses a value
    // not below the modulus.
    case RSA_MODE_NONE: r = length == num ? (std::memcpy(buf.get(), from, (size_t)num), num) : -1; break;
    case RSA_MODE_OAEP: r = rsa_pad_oaep(buf.get(), num, from, length); break;
    default: r = -1;   // unknown padding type
    }
    BnCtx ctx;
    Bn f, out;
    // The chain stops at the first failure, so a refused padding never reaches the exponentiation.
    // The padded conversion restores leading zeros, so the output is num bytes however small the
    // number is.
    bool ok = r > 0 && ctx.ctx && BN_bin2bn(buf.get(), num, f.v) && public_exp(out.v, f.v, key, ctx.ctx) &&
              BN_bn2binpad(out.v, to, num) == num;
    OPENSSL_cleanse(buf.get(), (size_t)num);
    return ok ? num : -1;
}

int rsa_eay_private_encrypt(int length, const uint8_t* from, uint8_t* to, const RsaKey* key, int mode) {
    int num = rsa_size(key);
    if (!num || length < 0) return -1;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[(size_t)num]);
    int r;
    switch (mode) {
    // Type 1 has no random part, so equal inputs give equal blocks; OAEP and the SSLv23 form are
    // refused in this direction.
    case RSA_MODE_PKCS1: r = rsa_pad_type1(buf.get(), num, from, length); break;
    case RSA_MODE_NONE: r = length == num ? (std::memcpy(buf.get(), from, (size_t)num), num) : -1; break;
    default: r = -1;
    }
    BnCtx ctx;
    Bn f, out;
    bool ok = r > 0 && ctx.ctx && BN_bin2bn(buf.get(), num, f.v) && private_exp(out.v, f.v, key, ctx.ctx) &&
              BN_bn2binpad(out.v, to, num) == num;
    OPENSSL_cleanse(buf.get(), (size_t)num);
    return ok ? num : -1;
}

int rsa_eay_public_decrypt(int length, const uint8_t* from, uint8_t* to, const RsaKey* key, int mode) {
    int num = rsa_size(key);
    // Input shorter than the modulus is accepted and read as a big-endian number, as if leading
    // zero bytes had been dropped.
    if (!num || length < 0 || length > num) return -1;
    if (mode != RSA_MODE_PKCS1 && mode != RSA_MODE_NONE) return -1;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[(size_t)num]);
    BnCtx ctx;
    Bn f, out;
    // The result is widened back to num bytes because rsa_check_type1 expects the leading 00 at
    // index 0.
    if (!ctx.ctx || !BN_bin2bn(from, length, f.v) || !public_exp(out.v, f.v, key, ctx.ctx) ||
        BN_bn2binpad(out.v, buf.get(), num) != num)
        return -1;
    if (mode == RSA_MODE_NONE) {
        std::memcpy(to, buf.get(), (size_t)num);
        return num;
    }
    return rsa_check_type1(to, num, buf.get(), num);
}

int rsa_eay_private_decrypt(int length, const uint8_t* from, uint8_t* to, const RsaKey* key, int mode) {
    int num = rsa_size(key);
    if (!num || length < 0 || length > num) return -1;
    // Relies on the padding modes being consecutive from PKCS1 to OAEP; the switch below has no
    // default, so a new mode needs both places changed.
    if (mode < RSA_MODE_PKCS1 || mode > RSA_MODE_OAEP) return -1;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[(size_t)num]);
    BnCtx ctx;
    Bn f, out;
    int r = -1;
    // If the exponentiation fails, r keeps its -1, the same answer a bad padding gives.
    if (ctx.ctx && BN_bin2bn(from, length, f.v) && private_exp(out.v, f.v, key, ctx.ctx) &&
        BN_bn2binpad(out.v, buf.get(), num) == num) {
        switch (mode) {
        case RSA_MODE_PKCS1: r = rsa_check_type2(to, num, buf.get(), num, false); break;
        case RSA_MODE_SSLV23: r = rsa_check_type2(to, num, buf.get(), num, true); break;
        case RSA_MODE_NONE: std::memcpy(to, buf.get(), (size_t)num); r = num; break;
        case RSA_MODE_OAEP: r = rsa_check_oaep(to, num, buf.get(), num); break;
        }
    }
    // The block holds the decrypted message with its padding, so it is wiped whether or not the
    // check succeeded.
    OPENSSL_cleanse(buf.get(), (size_t)num);
    return r;
}
