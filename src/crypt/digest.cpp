// The digest rows of the checksum method table: SHA-1 and MD5 through OpenSSL's EVP digests,
// MD4 of our own. Relies on interp/checksum.h for the row layout and libcrypto.
#include "crypt/digest.h"
#include <cstring>
#include <openssl/evp.h>
#include "crypt/md4.h"
#include "interp/boot_tables.h"
#include "interp/checksum.h"
#include "interp/error.h"
#include "crypt/ossl.h"   // last: it routes the OpenSSL calls below through its table

// The EVP rows keep a handle to OpenSSL's context inside the caller's record.
struct EvpRecord { EVP_MD_CTX* evp; };
// The record holds only a pointer; the running digest itself lives in memory OpenSSL allocated. A
// byte copy of a record would share that one state, and releasing both copies would free it twice.
static_assert(sizeof(EvpRecord) <= HASH_CONTEXT_SIZE, "every context fits the largest record");

// The algorithm is fetched on the first call and kept for the rest of the run. A null from a
// failed fetch is kept too, which is why evp_digest and evp_init test for it.
static const EVP_MD* evp_sha1() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return md;
}
static const EVP_MD* evp_md5() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return md;
}

static uint8_t* evp_digest(const EVP_MD* md, const uint8_t* bytes, uint64_t length, uint8_t* out) {
    static uint8_t shared[HASH_MAX_DIGEST];
    // Without out, SHA-1 and MD5 share this one buffer, so either call overwrites the other's
    // earlier result.
    if (!out) out = shared;
    if (!md || !EVP_Digest(bytes, (size_t)length, out, nullptr, md, nullptr)) err_raise(ERR_NO_MEMORY);
    return out;
}

// A successful start owns an OpenSSL context that evp_final or evp_release must give back;
// starting a live record again would lose the first one.
static void evp_init(const EVP_MD* md, void* context) {
    EvpRecord* r = (EvpRecord*)context;
    r->evp = EVP_MD_CTX_new();
    if (!r->evp || !md || !EVP_DigestInit_ex(r->evp, md, nullptr)) {
        EVP_MD_CTX_free(r->evp);
        // Cleared before the raise, so that a later evp_release of this record finds null and not
        // a freed pointer.
        r->evp = nullptr;
        err_raise(ERR_NO_MEMORY);
    }
}

static void evp_update(void* context, const uint8_t* bytes, uint64_t length) {
    EvpRecord* r = (EvpRecord*)context;
    if (r->evp) EVP_DigestUpdate(r->evp, bytes, (size_t)length);
}

static void evp_final(uint8_t* out, void* context) {
    EvpRecord* r = (EvpRecord*)context;
    if (r->evp) EVP_DigestFinal_ex(r->evp, out, nullptr);
    EVP_MD_CTX_free(r->evp);
    r->evp = nullptr;
}

static void evp_release(void* context) {
    EvpRecord* r = (EvpRecord*)context;
    EVP_MD_CTX_free(r->evp);
    r->evp = nullptr;
}

static uint8_t* sha1_digest(const uint8_t* b, uint64_t n, uint8_t* out) { return evp_digest(evp_sha1(), b, n, out); }
static uint8_t* md5_digest(const uint8_t* b, uint64_t n, uint8_t* out) { return evp_digest(evp_md5(), b, n, out); }
// The context remembers its algorithm after the start, so one evp_update and one evp_final serve
// both rows.
static void sha1_init(void* c) { evp_init(evp_sha1(), c); }
static void md5_init(void* c) { evp_init(evp_md5(), c); }

// These adapters give the MD4 functions the table's void* signature, since calling them through a
// pointer of another function type would be undefined.
static void md4_init_row(void* c) { md4_init((Md4Context*)c); }
static void md4_update_row(void* c, const uint8_t* b, uint64_t n) { md4_update((Md4Context*)c, b, n); }
static void md4_final_row(uint8_t* out, void* c) { md4_final(out, (Md4Context*)c); }
static void md4_release_row(void* c) { std::memset(c, 0, sizeof(Md4Context)); }

void digest_register_methods() {
    checksum_register_method({sha1_digest, sha1_init, evp_update, evp_final, sizeof(EvpRecord), BW_SHA1, 20, 64,
                              "sha1", evp_release});
    checksum_register_method({md4_digest, md4_init_row, md4_update_row, md4_final_row, sizeof(Md4Context), BW_MD4,
                              16, 64, "md4", md4_release_row});
    checksum_register_method({md5_digest, md5_init, evp_update, evp_final, sizeof(EvpRecord), BW_MD5, 16, 64, "md5",
                              evp_release});
}
