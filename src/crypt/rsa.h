// The four RSA operations of our own over OpenSSL's big numbers, with their padding forms:
// PKCS#1 block types 1 and 2, the SSLv23 form of type 2, OAEP with SHA-1, and none.
// Relies on libcrypto's BIGNUM, SHA-1 and random generator.
#pragma once
#include <cstdint>

typedef struct bignum_st BIGNUM;

// The eight numbers of a key; any may be null. The private ones are cleared when freed.
struct RsaKey {
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    BIGNUM* d = nullptr;
    BIGNUM* p = nullptr;
    BIGNUM* q = nullptr;
    BIGNUM* dmp1 = nullptr;
    BIGNUM* dmq1 = nullptr;
    BIGNUM* iqmp = nullptr;
    RsaKey() = default;
    RsaKey(const RsaKey&) = delete;
    RsaKey& operator=(const RsaKey&) = delete;
    ~RsaKey();
};

enum RsaPadding { RSA_MODE_PKCS1 = 1, RSA_MODE_SSLV23 = 2, RSA_MODE_NONE = 3, RSA_MODE_OAEP = 4 };

int rsa_size(const RsaKey* key);   // bytes of the modulus
// Each answers the bytes written to `to` (room for rsa_size bytes), or -1.
int rsa_eay_public_encrypt(int length, const uint8_t* from, uint8_t* to, const RsaKey* key, int mode);
int rsa_eay_public_decrypt(int length, const uint8_t* from, uint8_t* to, const RsaKey* key, int mode);
int rsa_eay_private_encrypt(int length, const uint8_t* from, uint8_t* to, const RsaKey* key, int mode);
int rsa_eay_private_decrypt(int length, const uint8_t* from, uint8_t* to, const RsaKey* key, int mode);

// Padding into num bytes, and checking and stripping num bytes into `to` (room tlen): the
// length of the message, or -1. The checks of the secret-dependent forms run in constant time.
int rsa_pad_type1(uint8_t* to, int num, const uint8_t* from, int length);
int rsa_check_type1(uint8_t* to, int tlen, const uint8_t* from, int num);
int rsa_pad_type2(uint8_t* to, int num, const uint8_t* from, int length, bool sslv23);
int rsa_check_type2(uint8_t* to, int tlen, const uint8_t* from, int num, bool sslv23);
int rsa_pad_oaep(uint8_t* to, int num, const uint8_t* from, int length);
int rsa_check_oaep(uint8_t* to, int tlen, const uint8_t* from, int num);
