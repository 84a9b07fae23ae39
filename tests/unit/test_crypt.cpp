// Internals of the encryption code that scripts cannot reach: the Rijndael key schedule,
// the DES key expansion and parity, the RSA padding forms and their refusals.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "crypt/cipher.h"
#include "crypt/rijndael.h"
#include "crypt/rsa.h"

TEST(CryptRijndael, KeyScheduleEndsAsFips197Shows) {
    // FIPS-197 appendix A.1: the last round key word w[43] of the 128-bit example key.
    const uint8_t key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                             0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
    RijndaelState s;
    ASSERT_TRUE(rijndael_set_key(&s, 16, key));
    EXPECT_EQ(s.nk, 4u);
    EXPECT_EQ(s.encrypt_keys[43], 0xa60c63b6u);   // b6 63 0c a6 read little-endian
    EXPECT_EQ(s.decrypt_keys[3], s.encrypt_keys[43]);   // decryption starts from the last round
    EXPECT_FALSE(rijndael_set_key(&s, 20, key));
}

TEST(CryptRijndael, CbcRunsInPlaceAndKeepsTheVector) {
    uint8_t key[32] = {1, 2, 3};
    RijndaelState s;
    ASSERT_TRUE(rijndael_set_key(&s, 32, key));
    uint8_t data[48], copy[48], iv[16] = {9}, iv2[16] = {9};
    for (int i = 0; i < 48; i++) data[i] = copy[i] = (uint8_t)i;
    rijndael_cbc(data, data, 48, &s, iv, true);
    EXPECT_EQ(std::memcmp(iv, data + 32, 16), 0);
    rijndael_cbc(data, data, 48, &s, iv2, false);
    EXPECT_EQ(std::memcmp(data, copy, 48), 0);
}

TEST(CryptCipher, DesKeyExpansionPlacesSevenBitGroupsAboveParity) {
    const uint8_t in[7] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t out[8];
    cipher_expand_des_key(in, out);
    EXPECT_EQ(out[0], 0xFF);   // its low bit is the parity bit, set next
    for (int i = 1; i < 7; i++) EXPECT_EQ(out[i], 0xFF);
    EXPECT_EQ(out[7], 0xFE);
    cipher_set_odd_parity(out);
    for (uint8_t b : out) EXPECT_EQ(b, 0xFE);   // seven ones: odd already
    const uint8_t bits[7] = {0x80, 0, 0, 0, 0, 0, 0x01};
    cipher_expand_des_key(bits, out);
    EXPECT_EQ(out[0], 0x80);
    EXPECT_EQ(out[7], 0x02);
}

TEST(CryptCipher, KeyPoliciesOfTheTable) {
    struct Case { int row; int64_t bits; bool exported; uint32_t accepted; } cases[] = {
        {CIPHER_BLOWFISH, 104, false, 104}, {CIPHER_BLOWFISH, 104, true, 56}, {CIPHER_BLOWFISH, 800, false, 576},
        {CIPHER_BLOWFISH, 0, false, 0},     {CIPHER_RIJNDAEL, 64, false, 128}, {CIPHER_RIJNDAEL, 129, false, 192},
        {CIPHER_RIJNDAEL, 300, false, 256}, {CIPHER_RIJNDAEL, 128, true, 0},   {CIPHER_DES, 55, false, 0},
        {CIPHER_DES, 60, false, 56},        {CIPHER_DES, 80, false, 64},       {CIPHER_DES2, 120, false, 112},
        {CIPHER_DES3, 190, false, 168},     {CIPHER_ARCFOUR, 40, false, 40},   {CIPHER_ARCFOUR, 4, false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CipherTable[c.row].key_policy(c.bits, c.exported), c.accepted) << CipherTable[c.row].name << " " << c.bits;
}

TEST(CryptRsaPadding, EachFormRoundTripsAndRefusesDamage) {
    const uint8_t msg[5] = {1, 2, 3, 4, 5};
    uint8_t block[64], out[64];
    ASSERT_EQ(rsa_pad_type1(block, 64, msg, 5), 64);
    EXPECT_EQ(rsa_check_type1(out, 64, block, 64), 5);
    EXPECT_EQ(std::memcmp(out, msg, 5), 0);
    for (bool ssl : {false, true}) {
        ASSERT_EQ(rsa_pad_type2(block, 64, msg, 5, ssl), 64);
        EXPECT_EQ(rsa_check_type2(out, 64, block, 64, false), 5);
        EXPECT_EQ(std::memcmp(out, msg, 5), 0);
        EXPECT_EQ(rsa_check_type2(out, 64, block, 64, true), ssl ? -1 : 5);   // the rollback mark
        EXPECT_EQ(rsa_check_type2(out, 4, block, 64, false), -1);             // no room
        block[1] = 1;
        EXPECT_EQ(rsa_check_type2(out, 64, block, 64, false), -1);
    }
    ASSERT_EQ(rsa_pad_oaep(block, 64, msg, 5), 64);
    EXPECT_EQ(rsa_check_oaep(out, 64, block, 64), 5);
    EXPECT_EQ(std::memcmp(out, msg, 5), 0);
    block[30] ^= 1;
    EXPECT_EQ(rsa_check_oaep(out, 64, block, 64), -1);
    EXPECT_EQ(rsa_pad_oaep(block, 64, msg, 23), -1);   // 64 - 2 * 20 - 2 bytes at most
    EXPECT_EQ(rsa_pad_type1(block, 64, msg, 54), -1);
}

TEST(CryptRsaPadding, TypeTwoNeedsEightRandomBytes) {
    uint8_t block[32] = {0, 2, 7, 7, 7, 7, 7, 7, 7, 0};   // seven random bytes, then the separator
    uint8_t out[32];
    EXPECT_EQ(rsa_check_type2(out, 32, block, 32, false), -1);
    block[9] = 7;
    block[10] = 0;
    EXPECT_EQ(rsa_check_type2(out, 32, block, 32, false), 21);
}

// ---- the crypt port when the library refuses a step ----

#include "interp/component.h"
#include "interp/options.h"
#include "ports/compress_port.h"
#include "ports/console_port.h"
#include "ports/port.h"
#include "ports/security.h"
#include "script_support.h"
#include "crypt/ossl.h"
#undef EVP_CipherUpdate   // the table's entry itself, not the call through it

namespace {
int refuse_update(EVP_CIPHER_CTX*, unsigned char*, int* written, const unsigned char*, int) {
    *written = 0;
    return 0;
}
}  // namespace

TEST(CryptPort, ARefusedStepRaisesInsteadOfHandingOutZeros) {
    Security = {SEC_ALLOW, SEC_ALLOW, SEC_ALLOW, SEC_ALLOW, 0x111};
    boot_core_init();
    boot_base_init();
    port_init();
    sec_init();
    compress_port_init();
    con_port_init();
    sec_boot_defaults();
    component_load_all(false);
    component_run_blocks();
    const char* open_des =
        "p: open [scheme: 'crypt direction: 'encrypt algorithm: 'des key: #{0102030405060708}] ";
    // The real library first, so that the table is filled and the port works.
    EXPECT_EQ(eval_molded((std::string(open_des) + "insert p #{0001020304050607} copy p").c_str()).size(), 19u);
    auto saved = Ossl.EVP_CipherUpdate;
    Ossl.EVP_CipherUpdate = refuse_update;
    std::string r = eval_molded((std::string(open_des) + "insert p #{0001020304050607} copy p").c_str());
    std::string later = eval_molded("insert p #{0001020304050607} copy p");
    Ossl.EVP_CipherUpdate = saved;
    EXPECT_EQ(r, "error 505");
    EXPECT_EQ(later, "error 505") << "the port stays refused after a failed step";
}
