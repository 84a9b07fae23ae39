// Digests and checksums: the MD4 vectors, digests fed in pieces, HMAC on
// every row of the method table, the Internet checksum's sums and folds, and the native's choice
// of method by refinement.
#include <gtest/gtest.h>
#include <string>
#include "crypt/md4.h"
#include "interp/boot.h"
#include "interp/checksum.h"
#include "interp/eval.h"
#include "interp/load.h"
#include "interp/mold.h"

namespace {

// Writes the high half of each byte first, in lower case: 0xA4 becomes "a4". Expected digests
// compared with this must be lower case, unlike the molded binaries further down.
std::string hex(const uint8_t* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string md4_hex(const std::string& text) {
    uint8_t out[16];
    md4_digest((const uint8_t*)text.data(), text.size(), out);
    return hex(out, 16);
}

// Runs a method through its init, update and final entries, in that order, feeding at most piece
// bytes at a time. An empty text makes no update call at all, and piece must not be 0 or the loop
// would not advance.
std::string digest_in_pieces(const HashMethod* m, const std::string& text, size_t piece) {
    // The context is raw storage large enough for the methods in the table, aligned to 8 because
    // each method lays its own structure over it.
    alignas(8) uint8_t context[HASH_CONTEXT_SIZE];
    uint8_t out[HASH_MAX_DIGEST];
    m->init(context);
    for (size_t i = 0; i < text.size(); i += piece)
        m->update(context, (const uint8_t*)text.data() + i, std::min(piece, text.size() - i));
    m->final(out, context);
    return hex(out, m->digest_length);
}

}  // namespace

TEST(ChecksumMd4, GivesTheDigestsOfTheReferenceSuite) {
    // MD4 pads with one byte and an 8-byte length, so 55 bytes is the most that still fits in a
    // single 64-byte block. The 62-byte text also spills its padding, and the 80-byte one fills a
    // block and leaves 16 bytes over.
    const struct { const char* text; const char* digest; } cases[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "e33b4ddc9c38f2199c3e7b164fcc0536"},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "d5f9a9e9257077a5f08b0b92f348b0ad"},  // 56: padding spans two blocks
    };
    for (const auto& c : cases) EXPECT_EQ(md4_hex(c.text), c.digest) << '"' << c.text << '"';
}

TEST(ChecksumMd4, FinalClearsTheContextAndTheSharedBufferServesCallsWithoutOutput) {
    Md4Context context;
    md4_init(&context);
    md4_update(&context, (const uint8_t*)"abc", 3);
    uint8_t out[16];
    md4_final(out, &context);
    const uint8_t* bytes = (const uint8_t*)&context;
    // Checks the whole structure, so nothing of the message or the state may remain in it after
    // the final step.
    for (size_t i = 0; i < sizeof context; i++) ASSERT_EQ(bytes[i], 0) << i;
    // With no output given, the digest lands in a buffer that later calls reuse. The text is
    // compared before the next call because that call overwrites it, and the last line shows that
    // the same address comes back.
    uint8_t* shared = md4_digest((const uint8_t*)"a", 1, nullptr);
    EXPECT_EQ(hex(shared, 16), "bde52cb31de33e46245e05fbdbd6fb24");
    EXPECT_EQ(md4_digest((const uint8_t*)"abc", 3, nullptr), shared);
}

TEST(ChecksumHashMethods, EveryRowGivesTheSameDigestWhateverThePieces) {
    std::string text;
    // The i / 13 term shifts the pattern as it goes, so the bytes do not simply repeat every 256
    // and blocks that were swapped or dropped would change the digest.
    for (int i = 0; i < 1000; i++) text += (char)(i * 7 + i / 13);
    for (int row = 0; row < HASH_METHOD_COUNT; row++) {
        const HashMethod* m = &HashMethodTable[row];
        uint8_t whole[HASH_MAX_DIGEST];
        m->digest((const uint8_t*)text.data(), text.size(), whole);
        // The sizes sit on both sides of the padding limit (55, 56) and of the 64-byte block, with
        // 128 as two whole blocks; 999 leaves a last piece of one byte.
        for (size_t piece : {1, 3, 55, 56, 63, 64, 65, 128, 999})
            EXPECT_EQ(digest_in_pieces(m, text, piece), hex(whole, m->digest_length)) << m->name << " " << piece;
    }
}

TEST(ChecksumHashMethods, RowsHoldTheirLengthsAndKnownDigests) {
    const struct { int row; unsigned length; const char* abc; } cases[] = {
        {HASH_SHA1, 20, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {HASH_MD4, 16, "a448017aaf21d8525fc10ae87aa6729d"},
        {HASH_MD5, 16, "900150983cd24fb0d6963f7d28e17f72"},
    };
    for (const auto& c : cases) {
        const HashMethod* m = &HashMethodTable[c.row];
        EXPECT_EQ(m->digest_length, c.length);
        EXPECT_EQ(m->block_size, 64u);
        uint8_t out[HASH_MAX_DIGEST];
        // Hexes what digest returns rather than out, so the returned pointer is tested too.
        EXPECT_EQ(hex(m->digest((const uint8_t*)"abc", 3, out), m->digest_length), c.abc) << m->name;
    }
}

TEST(ChecksumHashMethods, HmacFollowsRfc2104AndDigestsLongKeys) {
    std::string fox = "The quick brown fox jumps over the lazy dog";
    std::string long_key;
    // At 65 bytes this is the shortest key that exceeds the 64-byte block and is digested first.
    // Its first byte is 0, so it works only as long as keys are passed with their length.
    for (int i = 0; i < 65; i++) long_key += (char)i;
    const struct { int row; std::string key, text; const char* mac; } cases[] = {
        {HASH_MD5, "key", fox, "80070713463e7749b90c2dc24911e275"},
        {HASH_SHA1, "key", fox, "de7c9b85b8b78aa6bc8a7a36f70a90701c9db4d9"},
        {HASH_MD4, "key", "abc", "32c43d6d6eda7f1e464711473b956b68"},
        {HASH_SHA1, long_key, "abc", "7636c08e7b7c0f0c391ca01d34ef4208399fbcf8"},
        {HASH_MD5, long_key, "abc", "5b85979048f0effd21a05556dfa2faac"},
    };
    for (const auto& c : cases) {
        const HashMethod* m = &HashMethodTable[c.row];
        uint8_t out[HASH_MAX_DIGEST];
        checksum_hmac(m, (const uint8_t*)c.key.data(), c.key.size(), (const uint8_t*)c.text.data(), c.text.size(), out);
        EXPECT_EQ(hex(out, m->digest_length), c.mac) << m->name << " key of " << c.key.size();
    }
}

TEST(ChecksumTcp, SumsBigEndianWordsPadsAnOddByteAndFoldsCarries) {
    // The result is the complement of the folded 16-bit sum. 0x4500 gives 0xBAFF; 0xFFFF + 0x0001
    // is 0x10000, which folds to 0x0001 and gives 0xFFFE; no bytes at all give 0xFFFF.
    const struct { std::string bytes; uint32_t sum; } cases[] = {
        {"", 0xFFFF},
        {std::string("\x45\x00", 2), 0xBAFF},
        {"\x45", 0xBAFF},                       // odd last byte is a word's high half
        {std::string("\xFF\xFF\x00\x01", 4), 0xFFFE},   // carry folded back in
        // IPv4 header example with its checksum field zeroed
        {std::string("\x45\x00\x00\x73\x00\x00\x40\x00\x40\x11\x00\x00\xc0\xa8\x00\x01\xc0\xa8\x00\xc7", 20), 0xB861},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checksum_tcp((const uint8_t*)c.bytes.data(), c.bytes.size()), c.sum) << c.bytes.size();
    // 150000 words of 0xFFFF add up to 9830250000, more than 32 bits hold. Folded properly the sum
    // stays 0xFFFF, whose complement is 0.
    std::string big(300000, '\xFF');   // sums beyond 32 bits of carries
    EXPECT_EQ(checksum_tcp((const uint8_t*)big.data(), big.size()), 0u);
}

namespace {

// Loads and evaluates a source text and returns the molded result, or "error" and the code if
// loading or evaluation raised one, so that a table can expect either.
std::string run(const std::string& text) {
    Cell error, result;
    bool ok = err_try([&] {
        Cell block = *load_source(text.data(), text.size());
        // The loaded block is held only by this local cell, so it is protected while evaluation
        // may collect; the unprotect below takes off exactly that one entry.
        gc_protect_value(&block);
        result = *eval_do_global(val_series(&block), 0);
        gc_unprotect(1);
    }, &error);
    if (!ok) return "error " + std::to_string(err_code(&error));
    Series* m = mold_value(&result, nullptr, nullptr);
    return std::string((const char*)m->data, m->tail);
}

class ChecksumNative : public ::testing::Test {
protected:
    void SetUp() override { boot_core_init(); }
};

}  // namespace

TEST_F(ChecksumNative, PicksTheMethodByRefinementInOrder) {
    // The table fixes which refinement wins: /secure goes before /tcp, giving SHA1 of the empty
    // string, and /key without /method uses SHA1. Method names match in either case, and an
    // unknown one raises 305. 47871 is the 0xBAFF of the TCP test above.
    const struct { const char* source; const char* expected; } cases[] = {
        {"checksum {abc}", "1664899"},
        {"checksum {}", "0"},
        {"checksum {Hello, world}", "7150040"},
        {"checksum/tcp #{4500}", "47871"},
        {"checksum/tcp #{45}", "47871"},
        {"checksum/method {abc} 'md5", "#{900150983CD24FB0D6963F7D28E17F72}"},
        {"checksum/method {abc} 'SHA1", "#{A9993E364706816ABA3E25717850C26C9CD0D89D}"},
        {"checksum/method {abc} 'md4", "#{A448017AAF21D8525FC10AE87AA6729D}"},
        {"checksum/method #{616263} 'md5", "#{900150983CD24FB0D6963F7D28E17F72}"},
        {"checksum/method {abc} 'crc", "error 305"},
        {"checksum/secure {abc}", "#{A9993E364706816ABA3E25717850C26C9CD0D89D}"},
        {"checksum/secure/tcp {}", "#{DA39A3EE5E6B4B0D3255BFEF95601890AFD80709}"},
        {"checksum/key {The quick brown fox jumps over the lazy dog} {key}",
         "#{DE7C9B85B8B78AA6BC8A7A36F70A90701C9DB4D9}"},
        {"checksum/method/key {The quick brown fox jumps over the lazy dog} 'md5 {key}",
         "#{80070713463E7749B90C2DC24911E275}"},
        {"checksum/key {data} {kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk}",
         "#{CE69E0604A581A20B9758FAFEA17888F2FBF15EC}"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.source), c.expected) << c.source;
}
