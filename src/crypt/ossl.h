// The OpenSSL calls of the encryption subsystem, reached through a table that is filled the
// first time one of them is made, so that a run that encrypts nothing loads neither library.
// Included last by the files that call OpenSSL; relies on dlopen (ossl.cpp).
#pragma once
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/dsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

// Each call the table holds, written once: the table and its names are made from the list.
#define OSSL_CALLS(X) \
    X(BIO_clear_flags) \
    X(BIO_ctrl) \
    X(BIO_get_data) \
    X(BIO_get_init) \
    X(BIO_get_shutdown) \
    X(BIO_meth_new) \
    X(BIO_meth_set_create) \
    X(BIO_meth_set_ctrl) \
    X(BIO_meth_set_destroy) \
    X(BIO_meth_set_puts) \
    X(BIO_meth_set_read) \
    X(BIO_meth_set_write) \
    X(BIO_new) \
    X(BIO_set_data) \
    X(BIO_set_flags) \
    X(BIO_set_init) \
    X(BIO_set_shutdown) \
    X(BN_CTX_free) \
    X(BN_CTX_new) \
    X(BN_CTX_secure_new) \
    X(BN_add) \
    X(BN_bin2bn) \
    X(BN_bn2bin) \
    X(BN_bn2binpad) \
    X(BN_clear_free) \
    X(BN_cmp) \
    X(BN_copy) \
    X(BN_div) \
    X(BN_free) \
    X(BN_get_word) \
    X(BN_is_odd) \
    X(BN_is_zero) \
    X(BN_mask_bits) \
    X(BN_mod_exp_mont) \
    X(BN_mod_exp_mont_consttime) \
    X(BN_mod_inverse) \
    X(BN_mod_mul) \
    X(BN_mod_sqr) \
    X(BN_mod_sub) \
    X(BN_mul) \
    X(BN_new) \
    X(BN_nnmod) \
    X(BN_num_bits) \
    X(BN_priv_rand_range) \
    X(BN_secure_new) \
    X(BN_set_bit) \
    X(BN_set_flags) \
    X(BN_set_word) \
    X(BN_sub_word) \
    X(CRYPTO_memcmp) \
    X(DSA_SIG_free) \
    X(DSA_SIG_get0) \
    X(DSA_SIG_new) \
    X(DSA_SIG_set0) \
    X(ERR_clear_error) \
    X(ERR_error_string_n) \
    X(ERR_get_error) \
    X(ERR_peek_error) \
    X(EVP_CIPHER_CTX_free) \
    X(EVP_CIPHER_CTX_get_key_length) \
    X(EVP_CIPHER_CTX_new) \
    X(EVP_CIPHER_CTX_set_key_length) \
    X(EVP_CIPHER_CTX_set_padding) \
    X(EVP_CIPHER_fetch) \
    X(EVP_CipherInit_ex) \
    X(EVP_CipherUpdate) \
    X(EVP_Digest) \
    X(EVP_DigestFinal_ex) \
    X(EVP_DigestInit_ex) \
    X(EVP_DigestUpdate) \
    X(EVP_MD_CTX_free) \
    X(EVP_MD_CTX_new) \
    X(EVP_MD_fetch) \
    X(EVP_PKEY_CTX_free) \
    X(EVP_PKEY_CTX_get_keygen_info) \
    X(EVP_PKEY_CTX_new_from_name) \
    X(EVP_PKEY_CTX_new_from_pkey) \
    X(EVP_PKEY_CTX_set1_rsa_keygen_pubexp) \
    X(EVP_PKEY_CTX_set_cb) \
    X(EVP_PKEY_CTX_set_params) \
    X(EVP_PKEY_CTX_set_rsa_keygen_bits) \
    X(EVP_PKEY_derive) \
    X(EVP_PKEY_derive_init) \
    X(EVP_PKEY_derive_set_peer) \
    X(EVP_PKEY_free) \
    X(EVP_PKEY_fromdata) \
    X(EVP_PKEY_fromdata_init) \
    X(EVP_PKEY_generate) \
    X(EVP_PKEY_get_bn_param) \
    X(EVP_PKEY_keygen_init) \
    X(EVP_PKEY_paramgen_init) \
    X(EVP_PKEY_sign) \
    X(EVP_PKEY_sign_init) \
    X(EVP_PKEY_verify) \
    X(EVP_PKEY_verify_init) \
    X(EVP_sha1) \
    X(OPENSSL_cleanse) \
    X(OPENSSL_init_crypto) \
    X(OPENSSL_sk_num) \
    X(OPENSSL_sk_value) \
    X(OSSL_PARAM_BLD_free) \
    X(OSSL_PARAM_BLD_new) \
    X(OSSL_PARAM_BLD_push_BN) \
    X(OSSL_PARAM_BLD_push_int) \
    X(OSSL_PARAM_BLD_push_size_t) \
    X(OSSL_PARAM_BLD_push_utf8_string) \
    X(OSSL_PARAM_BLD_to_param) \
    X(OSSL_PARAM_free) \
    X(OSSL_PROVIDER_load) \
    X(RAND_bytes) \
    X(X509_VERIFY_PARAM_set1_ip_asc) \
    X(X509_verify_cert_error_string) \
    X(d2i_DSA_SIG) \
    X(i2d_DSA_SIG) \
    X(OPENSSL_init_ssl) \
    X(SSL_CIPHER_get_name) \
    X(SSL_CTX_ctrl) \
    X(SSL_CTX_free) \
    X(SSL_CTX_load_verify_locations) \
    X(SSL_CTX_new) \
    X(SSL_CTX_set_default_verify_paths) \
    X(SSL_CTX_set_options) \
    X(SSL_CTX_set_verify) \
    X(SSL_connect) \
    X(SSL_ctrl) \
    X(SSL_free) \
    X(SSL_get0_param) \
    X(SSL_get_ciphers) \
    X(SSL_get_error) \
    X(SSL_get_verify_result) \
    X(SSL_new) \
    X(SSL_pending) \
    X(SSL_read) \
    X(SSL_set1_host) \
    X(SSL_set_bio) \
    X(SSL_set_cipher_list) \
    X(SSL_shutdown) \
    X(SSL_write) \
    X(TLS_client_method)

// The pointer type is taken from OpenSSL's own declaration, so an entry cannot disagree with the
// header about arguments or result. The global name must still mean the function here: once the
// redirecting macros below are defined, the same text would expand to an expression and not
// compile.
#define OSSL_CALL(name) decltype(&::name) name;
// Holds function pointers only, in the order of OSSL_CALLS. ossl_load fills it as an array of
// void*, matching the k-th name to the k-th entry, so a member added outside the list would break
// that match; the size check in ossl_load stops such a build.
struct OsslCalls {
    OSSL_CALLS(OSSL_CALL)
};
// The entries are null until ossl_load has found every name, because it fills a local table first
// and copies it here whole. Code that reads an entry directly, without the macros below, has to
// call ossl_ready first.
extern OsslCalls Ossl;
extern int OsslState;   // 0 not tried, 1 loaded, -1 the library's start failed for want of memory

// Empties the library's error queue; true when it held an allocation failure.
bool ossl_short_of_memory();

// Loads libcrypto and libssl and fills the table once; a program built with OpenSSL that
// cannot load it ends with a fatal error at the first call, as it would not have started.
void ossl_load();
// Runs before each redirected call, so it is kept to one comparison once OsslState is 1. The
// returned 0 carries no meaning; the macros discard it.
inline int ossl_ready() {
    // Both 0 and -1 lead to ossl_load: 0 tries the load, while -1 raises the memory error again at
    // once. When the dynamic loader itself ran short of memory the state stays 0, so the next call
    // made here tries afresh.
    if (OsslState <= 0) ossl_load();
    return 0;
}

// BIO_clear_flags(b, f) becomes (ossl_ready(), Ossl.BIO_clear_flags)(b, f). The comma makes the
// load finish before the pointer is read; the name after the dot is not expanded again, since a
// macro does not replace itself. A new call needs both an OSSL_CALLS entry and a line here:
// without the entry the member does not exist, and without the line the call bypasses the table.
// Taking the address of such a name gives the address of the table entry, not of the function.
#define BIO_clear_flags (ossl_ready(), Ossl.BIO_clear_flags)
#define BIO_ctrl (ossl_ready(), Ossl.BIO_ctrl)
#define BIO_get_data (ossl_ready(), Ossl.BIO_get_data)
#define BIO_get_init (ossl_ready(), Ossl.BIO_get_init)
#define BIO_get_shutdown (ossl_ready(), Ossl.BIO_get_shutdown)
#define BIO_meth_new (ossl_ready(), Ossl.BIO_meth_new)
#define BIO_meth_set_create (ossl_ready(), Ossl.BIO_meth_set_create)
#define BIO_meth_set_ctrl (ossl_ready(), Ossl.BIO_meth_set_ctrl)
#define BIO_meth_set_destroy (ossl_ready(), Ossl.BIO_meth_set_destroy)
#define BIO_meth_set_puts (ossl_ready(), Ossl.BIO_meth_set_puts)
#define BIO_meth_set_read (ossl_ready(), Ossl.BIO_meth_set_read)
#define BIO_meth_set_write (ossl_ready(), Ossl.BIO_meth_set_write)
#define BIO_new (ossl_ready(), Ossl.BIO_new)
#define BIO_set_data (ossl_ready(), Ossl.BIO_set_data)
#define BIO_set_flags (ossl_ready(), Ossl.BIO_set_flags)
#define BIO_set_init (ossl_ready(), Ossl.BIO_set_init)
#define BIO_set_shutdown (ossl_ready(), Ossl.BIO_set_shutdown)
// The freeing calls pass through ossl_ready too, even for a null pointer. A destructor that frees
// nothing, such as that of an unused KeyNumbers, can therefore be the first call that loads the
// libraries.
#define BN_CTX_free (ossl_ready(), Ossl.BN_CTX_free)
#define BN_CTX_new (ossl_ready(), Ossl.BN_CTX_new)
#define BN_CTX_secure_new (ossl_ready(), Ossl.BN_CTX_secure_new)
#define BN_add (ossl_ready(), Ossl.BN_add)
#define BN_bin2bn (ossl_ready(), Ossl.BN_bin2bn)
// Writes no leading zero bytes, so the length follows the value: 1 takes one byte. BN_bn2binpad
// fills a fixed length instead, and 1 in four bytes becomes 00 00 00 01.
#define BN_bn2bin (ossl_ready(), Ossl.BN_bn2bin)
#define BN_bn2binpad (ossl_ready(), Ossl.BN_bn2binpad)
#define BN_clear_free (ossl_ready(), Ossl.BN_clear_free)
#define BN_cmp (ossl_ready(), Ossl.BN_cmp)
#define BN_copy (ossl_ready(), Ossl.BN_copy)
#define BN_div (ossl_ready(), Ossl.BN_div)
#define BN_free (ossl_ready(), Ossl.BN_free)
// Gives all ones when the number does not fit a word, which cannot be told from a real value of
// all ones. mont_to_fields therefore masks a copy to 32 bits before it reads the word.
#define BN_get_word (ossl_ready(), Ossl.BN_get_word)
#define BN_is_odd (ossl_ready(), Ossl.BN_is_odd)
#define BN_is_zero (ossl_ready(), Ossl.BN_is_zero)
#define BN_mask_bits (ossl_ready(), Ossl.BN_mask_bits)
#define BN_mod_exp_mont (ossl_ready(), Ossl.BN_mod_exp_mont)
// Needs an odd modulus. public_from_private uses it so that the time taken does not depend on the
// bits of the private exponent.
#define BN_mod_exp_mont_consttime (ossl_ready(), Ossl.BN_mod_exp_mont_consttime)
#define BN_mod_inverse (ossl_ready(), Ossl.BN_mod_inverse)
#define BN_mod_mul (ossl_ready(), Ossl.BN_mod_mul)
#define BN_mod_sqr (ossl_ready(), Ossl.BN_mod_sqr)
#define BN_mod_sub (ossl_ready(), Ossl.BN_mod_sub)
#define BN_mul (ossl_ready(), Ossl.BN_mul)
#define BN_new (ossl_ready(), Ossl.BN_new)
#define BN_nnmod (ossl_ready(), Ossl.BN_nnmod)
// OpenSSL's BN_num_bytes is a macro over this name, so it is redirected as well, although it has
// no entry of its own: 9 bits give (9 + 7) / 8 = 2 bytes.
#define BN_num_bits (ossl_ready(), Ossl.BN_num_bits)
#define BN_priv_rand_range (ossl_ready(), Ossl.BN_priv_rand_range)
#define BN_secure_new (ossl_ready(), Ossl.BN_secure_new)
#define BN_set_bit (ossl_ready(), Ossl.BN_set_bit)
#define BN_set_flags (ossl_ready(), Ossl.BN_set_flags)
#define BN_set_word (ossl_ready(), Ossl.BN_set_word)
#define BN_sub_word (ossl_ready(), Ossl.BN_sub_word)
// Tells only equal from different; unlike memcmp, its result gives no order to sort by.
#define CRYPTO_memcmp (ossl_ready(), Ossl.CRYPTO_memcmp)
#define DSA_SIG_free (ossl_ready(), Ossl.DSA_SIG_free)
#define DSA_SIG_get0 (ossl_ready(), Ossl.DSA_SIG_get0)
#define DSA_SIG_new (ossl_ready(), Ossl.DSA_SIG_new)
// On success the signature takes over both numbers, so the caller must drop its own pointers, as
// native_dsa_verify_signature does by setting r and s to null. DSA_SIG_get0 only lends them: they
// end with DSA_SIG_free.
#define DSA_SIG_set0 (ossl_ready(), Ossl.DSA_SIG_set0)
#define ERR_clear_error (ossl_ready(), Ossl.ERR_clear_error)
#define ERR_error_string_n (ossl_ready(), Ossl.ERR_error_string_n)
// Removes the error it returns and gives 0 once the queue is empty, which is what ends the loop in
// ossl_short_of_memory. Code that still needs the errors must read them before that call;
// ERR_peek_error leaves them in place.
#define ERR_get_error (ossl_ready(), Ossl.ERR_get_error)
#define ERR_peek_error (ossl_ready(), Ossl.ERR_peek_error)
#define EVP_CIPHER_CTX_free (ossl_ready(), Ossl.EVP_CIPHER_CTX_free)
#define EVP_CIPHER_CTX_get_key_length (ossl_ready(), Ossl.EVP_CIPHER_CTX_get_key_length)
#define EVP_CIPHER_CTX_new (ossl_ready(), Ossl.EVP_CIPHER_CTX_new)
#define EVP_CIPHER_CTX_set_key_length (ossl_ready(), Ossl.EVP_CIPHER_CTX_set_key_length)
#define EVP_CIPHER_CTX_set_padding (ossl_ready(), Ossl.EVP_CIPHER_CTX_set_padding)
#define EVP_CIPHER_fetch (ossl_ready(), Ossl.EVP_CIPHER_fetch)
#define EVP_CipherInit_ex (ossl_ready(), Ossl.EVP_CipherInit_ex)
#define EVP_CipherUpdate (ossl_ready(), Ossl.EVP_CipherUpdate)
#define EVP_Digest (ossl_ready(), Ossl.EVP_Digest)
#define EVP_DigestFinal_ex (ossl_ready(), Ossl.EVP_DigestFinal_ex)
#define EVP_DigestInit_ex (ossl_ready(), Ossl.EVP_DigestInit_ex)
#define EVP_DigestUpdate (ossl_ready(), Ossl.EVP_DigestUpdate)
#define EVP_MD_CTX_free (ossl_ready(), Ossl.EVP_MD_CTX_free)
#define EVP_MD_CTX_new (ossl_ready(), Ossl.EVP_MD_CTX_new)
// A fetched algorithm belongs to the caller, unlike the one EVP_sha1 returns, which is the
// library's own. digest.cpp fetches once per algorithm and keeps the result.
#define EVP_MD_fetch (ossl_ready(), Ossl.EVP_MD_fetch)
#define EVP_PKEY_CTX_free (ossl_ready(), Ossl.EVP_PKEY_CTX_free)
#define EVP_PKEY_CTX_get_keygen_info (ossl_ready(), Ossl.EVP_PKEY_CTX_get_keygen_info)
#define EVP_PKEY_CTX_new_from_name (ossl_ready(), Ossl.EVP_PKEY_CTX_new_from_name)
#define EVP_PKEY_CTX_new_from_pkey (ossl_ready(), Ossl.EVP_PKEY_CTX_new_from_pkey)
#define EVP_PKEY_CTX_set1_rsa_keygen_pubexp (ossl_ready(), Ossl.EVP_PKEY_CTX_set1_rsa_keygen_pubexp)
// The callback steers the search: returning 0 aborts the generation. keygen_progress and
// keygen_escape in pubkey.cpp use this to stop on Escape, and the halt follows after the cleanup.
#define EVP_PKEY_CTX_set_cb (ossl_ready(), Ossl.EVP_PKEY_CTX_set_cb)
#define EVP_PKEY_CTX_set_params (ossl_ready(), Ossl.EVP_PKEY_CTX_set_params)
#define EVP_PKEY_CTX_set_rsa_keygen_bits (ossl_ready(), Ossl.EVP_PKEY_CTX_set_rsa_keygen_bits)
// Called twice: with a null buffer it reports the largest size, then it writes the secret and sets
// the real length, which can be smaller. EVP_PKEY_sign works the same way, so the length from the
// second call is the one to use.
#define EVP_PKEY_derive (ossl_ready(), Ossl.EVP_PKEY_derive)
#define EVP_PKEY_derive_init (ossl_ready(), Ossl.EVP_PKEY_derive_init)
#define EVP_PKEY_derive_set_peer (ossl_ready(), Ossl.EVP_PKEY_derive_set_peer)
#define EVP_PKEY_free (ossl_ready(), Ossl.EVP_PKEY_free)
#define EVP_PKEY_fromdata (ossl_ready(), Ossl.EVP_PKEY_fromdata)
#define EVP_PKEY_fromdata_init (ossl_ready(), Ossl.EVP_PKEY_fromdata_init)
// Makes parameters or a key pair depending on whether EVP_PKEY_paramgen_init or
// EVP_PKEY_keygen_init came before it on the same context.
#define EVP_PKEY_generate (ossl_ready(), Ossl.EVP_PKEY_generate)
#define EVP_PKEY_get_bn_param (ossl_ready(), Ossl.EVP_PKEY_get_bn_param)
#define EVP_PKEY_keygen_init (ossl_ready(), Ossl.EVP_PKEY_keygen_init)
#define EVP_PKEY_paramgen_init (ossl_ready(), Ossl.EVP_PKEY_paramgen_init)
#define EVP_PKEY_sign (ossl_ready(), Ossl.EVP_PKEY_sign)
#define EVP_PKEY_sign_init (ossl_ready(), Ossl.EVP_PKEY_sign_init)
// Has three outcomes: 1 for a match, 0 for a signature that does not match, and a negative value
// for an error. Testing it as a plain truth value would take an error for a match.
#define EVP_PKEY_verify (ossl_ready(), Ossl.EVP_PKEY_verify)
#define EVP_PKEY_verify_init (ossl_ready(), Ossl.EVP_PKEY_verify_init)
#define EVP_sha1 (ossl_ready(), Ossl.EVP_sha1)
#define OPENSSL_cleanse (ossl_ready(), Ossl.OPENSSL_cleanse)
// ossl.cpp undefines this one, because ossl_load calls the entry while OsslState is not yet 1.
// With the macro in force, the member name after the dot would be expanded there and not compile.
#define OPENSSL_init_crypto (ossl_ready(), Ossl.OPENSSL_init_crypto)
#define OPENSSL_sk_num (ossl_ready(), Ossl.OPENSSL_sk_num)
#define OPENSSL_sk_value (ossl_ready(), Ossl.OPENSSL_sk_value)
#define OSSL_PARAM_BLD_free (ossl_ready(), Ossl.OSSL_PARAM_BLD_free)
#define OSSL_PARAM_BLD_new (ossl_ready(), Ossl.OSSL_PARAM_BLD_new)
#define OSSL_PARAM_BLD_push_BN (ossl_ready(), Ossl.OSSL_PARAM_BLD_push_BN)
#define OSSL_PARAM_BLD_push_int (ossl_ready(), Ossl.OSSL_PARAM_BLD_push_int)
#define OSSL_PARAM_BLD_push_size_t (ossl_ready(), Ossl.OSSL_PARAM_BLD_push_size_t)
#define OSSL_PARAM_BLD_push_utf8_string (ossl_ready(), Ossl.OSSL_PARAM_BLD_push_utf8_string)
#define OSSL_PARAM_BLD_to_param (ossl_ready(), Ossl.OSSL_PARAM_BLD_to_param)
#define OSSL_PARAM_free (ossl_ready(), Ossl.OSSL_PARAM_free)
#define OSSL_PROVIDER_load (ossl_ready(), Ossl.OSSL_PROVIDER_load)
#define RAND_bytes (ossl_ready(), Ossl.RAND_bytes)
#define X509_VERIFY_PARAM_set1_ip_asc (ossl_ready(), Ossl.X509_VERIFY_PARAM_set1_ip_asc)
#define X509_verify_cert_error_string (ossl_ready(), Ossl.X509_verify_cert_error_string)
#define d2i_DSA_SIG (ossl_ready(), Ossl.d2i_DSA_SIG)
// With a null target it only returns the length; otherwise it writes and moves the caller's
// pointer past the end. That is why pubkey.cpp passes a separate pointer and not the start of its
// buffer. d2i_DSA_SIG advances its input pointer likewise.
#define i2d_DSA_SIG (ossl_ready(), Ossl.i2d_DSA_SIG)
// From here on the names belong to libssl. ossl_load asks libcrypto for each name first and libssl
// second, and opens both libraries even when the first call made is a libcrypto one.
#define OPENSSL_init_ssl (ossl_ready(), Ossl.OPENSSL_init_ssl)
#define SSL_CIPHER_get_name (ossl_ready(), Ossl.SSL_CIPHER_get_name)
#define SSL_CTX_ctrl (ossl_ready(), Ossl.SSL_CTX_ctrl)
#define SSL_CTX_free (ossl_ready(), Ossl.SSL_CTX_free)
#define SSL_CTX_load_verify_locations (ossl_ready(), Ossl.SSL_CTX_load_verify_locations)
#define SSL_CTX_new (ossl_ready(), Ossl.SSL_CTX_new)
#define SSL_CTX_set_default_verify_paths (ossl_ready(), Ossl.SSL_CTX_set_default_verify_paths)
#define SSL_CTX_set_options (ossl_ready(), Ossl.SSL_CTX_set_options)
#define SSL_CTX_set_verify (ossl_ready(), Ossl.SSL_CTX_set_verify)
#define SSL_connect (ossl_ready(), Ossl.SSL_connect)
// OpenSSL provides many SSL settings as macros over this call or SSL_CTX_ctrl; they reach the
// table through these two entries and need none of their own.
#define SSL_ctrl (ossl_ready(), Ossl.SSL_ctrl)
#define SSL_free (ossl_ready(), Ossl.SSL_free)
#define SSL_get0_param (ossl_ready(), Ossl.SSL_get0_param)
#define SSL_get_ciphers (ossl_ready(), Ossl.SSL_get_ciphers)
// Judges the result of the last SSL call partly by the thread's error queue, so it must follow
// that call directly, and the queue should be empty before the call is made.
#define SSL_get_error (ossl_ready(), Ossl.SSL_get_error)
// Also reports success when the peer sent no certificate, so the result alone does not show that
// one was checked.
#define SSL_get_verify_result (ossl_ready(), Ossl.SSL_get_verify_result)
#define SSL_new (ossl_ready(), Ossl.SSL_new)
#define SSL_pending (ossl_ready(), Ossl.SSL_pending)
#define SSL_read (ossl_ready(), Ossl.SSL_read)
#define SSL_set1_host (ossl_ready(), Ossl.SSL_set1_host)
// The connection takes over the BIOs it is given, and SSL_free releases them with it; freeing them
// separately as well would free them twice.
#define SSL_set_bio (ossl_ready(), Ossl.SSL_set_bio)
#define SSL_set_cipher_list (ossl_ready(), Ossl.SSL_set_cipher_list)
// A result of 0 is not a failure: the closing message was sent, but the peer's has not arrived
// yet.
#define SSL_shutdown (ossl_ready(), Ossl.SSL_shutdown)
#define SSL_write (ossl_ready(), Ossl.SSL_write)
#define TLS_client_method (ossl_ready(), Ossl.TLS_client_method)
