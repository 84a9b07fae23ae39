// The OpenSSL calls of the encryption subsystem, reached through a table that is filled the
// first time one of them is made, so that a run that encrypts nothing loads neither library.
// Included last by the files that call OpenSSL; relies on dlopen (ossl.cpp).
#pragma once
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED 1   // the table names the deprecated key calls the code uses
#endif
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

struct OsslCalls {
    decltype(&::BIO_clear_flags) BIO_clear_flags;
    decltype(&::BIO_ctrl) BIO_ctrl;
    decltype(&::BIO_get_data) BIO_get_data;
    decltype(&::BIO_get_init) BIO_get_init;
    decltype(&::BIO_get_shutdown) BIO_get_shutdown;
    decltype(&::BIO_meth_new) BIO_meth_new;
    decltype(&::BIO_meth_set_create) BIO_meth_set_create;
    decltype(&::BIO_meth_set_ctrl) BIO_meth_set_ctrl;
    decltype(&::BIO_meth_set_destroy) BIO_meth_set_destroy;
    decltype(&::BIO_meth_set_puts) BIO_meth_set_puts;
    decltype(&::BIO_meth_set_read) BIO_meth_set_read;
    decltype(&::BIO_meth_set_write) BIO_meth_set_write;
    decltype(&::BIO_new) BIO_new;
    decltype(&::BIO_set_data) BIO_set_data;
    decltype(&::BIO_set_flags) BIO_set_flags;
    decltype(&::BIO_set_init) BIO_set_init;
    decltype(&::BIO_set_shutdown) BIO_set_shutdown;
    decltype(&::BN_CTX_free) BN_CTX_free;
    decltype(&::BN_CTX_new) BN_CTX_new;
    decltype(&::BN_CTX_secure_new) BN_CTX_secure_new;
    decltype(&::BN_GENCB_free) BN_GENCB_free;
    decltype(&::BN_GENCB_new) BN_GENCB_new;
    decltype(&::BN_GENCB_set) BN_GENCB_set;
    decltype(&::BN_add) BN_add;
    decltype(&::BN_bin2bn) BN_bin2bn;
    decltype(&::BN_bn2bin) BN_bn2bin;
    decltype(&::BN_bn2binpad) BN_bn2binpad;
    decltype(&::BN_clear_free) BN_clear_free;
    decltype(&::BN_cmp) BN_cmp;
    decltype(&::BN_copy) BN_copy;
    decltype(&::BN_div) BN_div;
    decltype(&::BN_free) BN_free;
    decltype(&::BN_get_word) BN_get_word;
    decltype(&::BN_is_odd) BN_is_odd;
    decltype(&::BN_is_zero) BN_is_zero;
    decltype(&::BN_mask_bits) BN_mask_bits;
    decltype(&::BN_mod_exp_mont) BN_mod_exp_mont;
    decltype(&::BN_mod_exp_mont_consttime) BN_mod_exp_mont_consttime;
    decltype(&::BN_mod_inverse) BN_mod_inverse;
    decltype(&::BN_mod_mul) BN_mod_mul;
    decltype(&::BN_mod_sqr) BN_mod_sqr;
    decltype(&::BN_mod_sub) BN_mod_sub;
    decltype(&::BN_mul) BN_mul;
    decltype(&::BN_new) BN_new;
    decltype(&::BN_nnmod) BN_nnmod;
    decltype(&::BN_num_bits) BN_num_bits;
    decltype(&::BN_priv_rand_range) BN_priv_rand_range;
    decltype(&::BN_secure_new) BN_secure_new;
    decltype(&::BN_set_bit) BN_set_bit;
    decltype(&::BN_set_flags) BN_set_flags;
    decltype(&::BN_set_word) BN_set_word;
    decltype(&::BN_sub_word) BN_sub_word;
    decltype(&::CRYPTO_memcmp) CRYPTO_memcmp;
    decltype(&::DH_compute_key) DH_compute_key;
    decltype(&::DH_free) DH_free;
    decltype(&::DH_generate_key) DH_generate_key;
    decltype(&::DH_generate_parameters_ex) DH_generate_parameters_ex;
    decltype(&::DH_get0_key) DH_get0_key;
    decltype(&::DH_get0_pqg) DH_get0_pqg;
    decltype(&::DH_new) DH_new;
    decltype(&::DH_set0_key) DH_set0_key;
    decltype(&::DH_set0_pqg) DH_set0_pqg;
    decltype(&::DH_size) DH_size;
    decltype(&::DSA_SIG_free) DSA_SIG_free;
    decltype(&::DSA_SIG_get0) DSA_SIG_get0;
    decltype(&::DSA_SIG_new) DSA_SIG_new;
    decltype(&::DSA_SIG_set0) DSA_SIG_set0;
    decltype(&::DSA_do_sign) DSA_do_sign;
    decltype(&::DSA_do_verify) DSA_do_verify;
    decltype(&::DSA_free) DSA_free;
    decltype(&::DSA_generate_key) DSA_generate_key;
    decltype(&::DSA_generate_parameters_ex) DSA_generate_parameters_ex;
    decltype(&::DSA_get0_key) DSA_get0_key;
    decltype(&::DSA_get0_pqg) DSA_get0_pqg;
    decltype(&::DSA_new) DSA_new;
    decltype(&::DSA_set0_key) DSA_set0_key;
    decltype(&::DSA_set0_pqg) DSA_set0_pqg;
    decltype(&::ERR_clear_error) ERR_clear_error;
    decltype(&::ERR_error_string_n) ERR_error_string_n;
    decltype(&::ERR_get_error) ERR_get_error;
    decltype(&::ERR_peek_error) ERR_peek_error;
    decltype(&::EVP_CIPHER_CTX_free) EVP_CIPHER_CTX_free;
    decltype(&::EVP_CIPHER_CTX_get_key_length) EVP_CIPHER_CTX_get_key_length;
    decltype(&::EVP_CIPHER_CTX_new) EVP_CIPHER_CTX_new;
    decltype(&::EVP_CIPHER_CTX_set_key_length) EVP_CIPHER_CTX_set_key_length;
    decltype(&::EVP_CIPHER_CTX_set_padding) EVP_CIPHER_CTX_set_padding;
    decltype(&::EVP_CIPHER_fetch) EVP_CIPHER_fetch;
    decltype(&::EVP_CipherInit_ex) EVP_CipherInit_ex;
    decltype(&::EVP_CipherUpdate) EVP_CipherUpdate;
    decltype(&::EVP_Digest) EVP_Digest;
    decltype(&::EVP_DigestFinal_ex) EVP_DigestFinal_ex;
    decltype(&::EVP_DigestInit_ex) EVP_DigestInit_ex;
    decltype(&::EVP_DigestUpdate) EVP_DigestUpdate;
    decltype(&::EVP_MD_CTX_free) EVP_MD_CTX_free;
    decltype(&::EVP_MD_CTX_new) EVP_MD_CTX_new;
    decltype(&::EVP_MD_fetch) EVP_MD_fetch;
    decltype(&::EVP_PKEY_CTX_free) EVP_PKEY_CTX_free;
    decltype(&::EVP_PKEY_CTX_new_from_name) EVP_PKEY_CTX_new_from_name;
    decltype(&::EVP_PKEY_CTX_set1_rsa_keygen_pubexp) EVP_PKEY_CTX_set1_rsa_keygen_pubexp;
    decltype(&::EVP_PKEY_CTX_set_rsa_keygen_bits) EVP_PKEY_CTX_set_rsa_keygen_bits;
    decltype(&::EVP_PKEY_free) EVP_PKEY_free;
    decltype(&::EVP_PKEY_generate) EVP_PKEY_generate;
    decltype(&::EVP_PKEY_get_bn_param) EVP_PKEY_get_bn_param;
    decltype(&::EVP_PKEY_keygen_init) EVP_PKEY_keygen_init;
    decltype(&::EVP_sha1) EVP_sha1;
    decltype(&::OPENSSL_cleanse) OPENSSL_cleanse;
    decltype(&::OPENSSL_sk_num) OPENSSL_sk_num;
    decltype(&::OPENSSL_sk_value) OPENSSL_sk_value;
    decltype(&::OSSL_PROVIDER_load) OSSL_PROVIDER_load;
    decltype(&::RAND_bytes) RAND_bytes;
    decltype(&::X509_VERIFY_PARAM_set1_ip_asc) X509_VERIFY_PARAM_set1_ip_asc;
    decltype(&::X509_verify_cert_error_string) X509_verify_cert_error_string;
    decltype(&::OPENSSL_init_ssl) OPENSSL_init_ssl;
    decltype(&::SSL_CIPHER_get_name) SSL_CIPHER_get_name;
    decltype(&::SSL_CTX_ctrl) SSL_CTX_ctrl;
    decltype(&::SSL_CTX_free) SSL_CTX_free;
    decltype(&::SSL_CTX_load_verify_locations) SSL_CTX_load_verify_locations;
    decltype(&::SSL_CTX_new) SSL_CTX_new;
    decltype(&::SSL_CTX_set_default_verify_paths) SSL_CTX_set_default_verify_paths;
    decltype(&::SSL_CTX_set_options) SSL_CTX_set_options;
    decltype(&::SSL_CTX_set_verify) SSL_CTX_set_verify;
    decltype(&::SSL_connect) SSL_connect;
    decltype(&::SSL_ctrl) SSL_ctrl;
    decltype(&::SSL_free) SSL_free;
    decltype(&::SSL_get0_param) SSL_get0_param;
    decltype(&::SSL_get_ciphers) SSL_get_ciphers;
    decltype(&::SSL_get_error) SSL_get_error;
    decltype(&::SSL_get_verify_result) SSL_get_verify_result;
    decltype(&::SSL_new) SSL_new;
    decltype(&::SSL_pending) SSL_pending;
    decltype(&::SSL_read) SSL_read;
    decltype(&::SSL_set1_host) SSL_set1_host;
    decltype(&::SSL_set_bio) SSL_set_bio;
    decltype(&::SSL_set_cipher_list) SSL_set_cipher_list;
    decltype(&::SSL_shutdown) SSL_shutdown;
    decltype(&::SSL_write) SSL_write;
    decltype(&::TLS_client_method) TLS_client_method;
};
extern OsslCalls ossl;
extern int ossl_state;   // 0 not tried, 1 loaded

// Loads libcrypto and libssl and fills the table once; a program built with OpenSSL that
// cannot load it ends with a fatal error at the first call, as it would not have started.
void ossl_load();
inline int ossl_ready() {
    if (!ossl_state) ossl_load();
    return 0;
}

#define BIO_clear_flags (ossl_ready(), ossl.BIO_clear_flags)
#define BIO_ctrl (ossl_ready(), ossl.BIO_ctrl)
#define BIO_get_data (ossl_ready(), ossl.BIO_get_data)
#define BIO_get_init (ossl_ready(), ossl.BIO_get_init)
#define BIO_get_shutdown (ossl_ready(), ossl.BIO_get_shutdown)
#define BIO_meth_new (ossl_ready(), ossl.BIO_meth_new)
#define BIO_meth_set_create (ossl_ready(), ossl.BIO_meth_set_create)
#define BIO_meth_set_ctrl (ossl_ready(), ossl.BIO_meth_set_ctrl)
#define BIO_meth_set_destroy (ossl_ready(), ossl.BIO_meth_set_destroy)
#define BIO_meth_set_puts (ossl_ready(), ossl.BIO_meth_set_puts)
#define BIO_meth_set_read (ossl_ready(), ossl.BIO_meth_set_read)
#define BIO_meth_set_write (ossl_ready(), ossl.BIO_meth_set_write)
#define BIO_new (ossl_ready(), ossl.BIO_new)
#define BIO_set_data (ossl_ready(), ossl.BIO_set_data)
#define BIO_set_flags (ossl_ready(), ossl.BIO_set_flags)
#define BIO_set_init (ossl_ready(), ossl.BIO_set_init)
#define BIO_set_shutdown (ossl_ready(), ossl.BIO_set_shutdown)
#define BN_CTX_free (ossl_ready(), ossl.BN_CTX_free)
#define BN_CTX_new (ossl_ready(), ossl.BN_CTX_new)
#define BN_CTX_secure_new (ossl_ready(), ossl.BN_CTX_secure_new)
#define BN_GENCB_free (ossl_ready(), ossl.BN_GENCB_free)
#define BN_GENCB_new (ossl_ready(), ossl.BN_GENCB_new)
#define BN_GENCB_set (ossl_ready(), ossl.BN_GENCB_set)
#define BN_add (ossl_ready(), ossl.BN_add)
#define BN_bin2bn (ossl_ready(), ossl.BN_bin2bn)
#define BN_bn2bin (ossl_ready(), ossl.BN_bn2bin)
#define BN_bn2binpad (ossl_ready(), ossl.BN_bn2binpad)
#define BN_clear_free (ossl_ready(), ossl.BN_clear_free)
#define BN_cmp (ossl_ready(), ossl.BN_cmp)
#define BN_copy (ossl_ready(), ossl.BN_copy)
#define BN_div (ossl_ready(), ossl.BN_div)
#define BN_free (ossl_ready(), ossl.BN_free)
#define BN_get_word (ossl_ready(), ossl.BN_get_word)
#define BN_is_odd (ossl_ready(), ossl.BN_is_odd)
#define BN_is_zero (ossl_ready(), ossl.BN_is_zero)
#define BN_mask_bits (ossl_ready(), ossl.BN_mask_bits)
#define BN_mod_exp_mont (ossl_ready(), ossl.BN_mod_exp_mont)
#define BN_mod_exp_mont_consttime (ossl_ready(), ossl.BN_mod_exp_mont_consttime)
#define BN_mod_inverse (ossl_ready(), ossl.BN_mod_inverse)
#define BN_mod_mul (ossl_ready(), ossl.BN_mod_mul)
#define BN_mod_sqr (ossl_ready(), ossl.BN_mod_sqr)
#define BN_mod_sub (ossl_ready(), ossl.BN_mod_sub)
#define BN_mul (ossl_ready(), ossl.BN_mul)
#define BN_new (ossl_ready(), ossl.BN_new)
#define BN_nnmod (ossl_ready(), ossl.BN_nnmod)
#define BN_num_bits (ossl_ready(), ossl.BN_num_bits)
#define BN_priv_rand_range (ossl_ready(), ossl.BN_priv_rand_range)
#define BN_secure_new (ossl_ready(), ossl.BN_secure_new)
#define BN_set_bit (ossl_ready(), ossl.BN_set_bit)
#define BN_set_flags (ossl_ready(), ossl.BN_set_flags)
#define BN_set_word (ossl_ready(), ossl.BN_set_word)
#define BN_sub_word (ossl_ready(), ossl.BN_sub_word)
#define CRYPTO_memcmp (ossl_ready(), ossl.CRYPTO_memcmp)
#define DH_compute_key (ossl_ready(), ossl.DH_compute_key)
#define DH_free (ossl_ready(), ossl.DH_free)
#define DH_generate_key (ossl_ready(), ossl.DH_generate_key)
#define DH_generate_parameters_ex (ossl_ready(), ossl.DH_generate_parameters_ex)
#define DH_get0_key (ossl_ready(), ossl.DH_get0_key)
#define DH_get0_pqg (ossl_ready(), ossl.DH_get0_pqg)
#define DH_new (ossl_ready(), ossl.DH_new)
#define DH_set0_key (ossl_ready(), ossl.DH_set0_key)
#define DH_set0_pqg (ossl_ready(), ossl.DH_set0_pqg)
#define DH_size (ossl_ready(), ossl.DH_size)
#define DSA_SIG_free (ossl_ready(), ossl.DSA_SIG_free)
#define DSA_SIG_get0 (ossl_ready(), ossl.DSA_SIG_get0)
#define DSA_SIG_new (ossl_ready(), ossl.DSA_SIG_new)
#define DSA_SIG_set0 (ossl_ready(), ossl.DSA_SIG_set0)
#define DSA_do_sign (ossl_ready(), ossl.DSA_do_sign)
#define DSA_do_verify (ossl_ready(), ossl.DSA_do_verify)
#define DSA_free (ossl_ready(), ossl.DSA_free)
#define DSA_generate_key (ossl_ready(), ossl.DSA_generate_key)
#define DSA_generate_parameters_ex (ossl_ready(), ossl.DSA_generate_parameters_ex)
#define DSA_get0_key (ossl_ready(), ossl.DSA_get0_key)
#define DSA_get0_pqg (ossl_ready(), ossl.DSA_get0_pqg)
#define DSA_new (ossl_ready(), ossl.DSA_new)
#define DSA_set0_key (ossl_ready(), ossl.DSA_set0_key)
#define DSA_set0_pqg (ossl_ready(), ossl.DSA_set0_pqg)
#define ERR_clear_error (ossl_ready(), ossl.ERR_clear_error)
#define ERR_error_string_n (ossl_ready(), ossl.ERR_error_string_n)
#define ERR_get_error (ossl_ready(), ossl.ERR_get_error)
#define ERR_peek_error (ossl_ready(), ossl.ERR_peek_error)
#define EVP_CIPHER_CTX_free (ossl_ready(), ossl.EVP_CIPHER_CTX_free)
#define EVP_CIPHER_CTX_get_key_length (ossl_ready(), ossl.EVP_CIPHER_CTX_get_key_length)
#define EVP_CIPHER_CTX_new (ossl_ready(), ossl.EVP_CIPHER_CTX_new)
#define EVP_CIPHER_CTX_set_key_length (ossl_ready(), ossl.EVP_CIPHER_CTX_set_key_length)
#define EVP_CIPHER_CTX_set_padding (ossl_ready(), ossl.EVP_CIPHER_CTX_set_padding)
#define EVP_CIPHER_fetch (ossl_ready(), ossl.EVP_CIPHER_fetch)
#define EVP_CipherInit_ex (ossl_ready(), ossl.EVP_CipherInit_ex)
#define EVP_CipherUpdate (ossl_ready(), ossl.EVP_CipherUpdate)
#define EVP_Digest (ossl_ready(), ossl.EVP_Digest)
#define EVP_DigestFinal_ex (ossl_ready(), ossl.EVP_DigestFinal_ex)
#define EVP_DigestInit_ex (ossl_ready(), ossl.EVP_DigestInit_ex)
#define EVP_DigestUpdate (ossl_ready(), ossl.EVP_DigestUpdate)
#define EVP_MD_CTX_free (ossl_ready(), ossl.EVP_MD_CTX_free)
#define EVP_MD_CTX_new (ossl_ready(), ossl.EVP_MD_CTX_new)
#define EVP_MD_fetch (ossl_ready(), ossl.EVP_MD_fetch)
#define EVP_PKEY_CTX_free (ossl_ready(), ossl.EVP_PKEY_CTX_free)
#define EVP_PKEY_CTX_new_from_name (ossl_ready(), ossl.EVP_PKEY_CTX_new_from_name)
#define EVP_PKEY_CTX_set1_rsa_keygen_pubexp (ossl_ready(), ossl.EVP_PKEY_CTX_set1_rsa_keygen_pubexp)
#define EVP_PKEY_CTX_set_rsa_keygen_bits (ossl_ready(), ossl.EVP_PKEY_CTX_set_rsa_keygen_bits)
#define EVP_PKEY_free (ossl_ready(), ossl.EVP_PKEY_free)
#define EVP_PKEY_generate (ossl_ready(), ossl.EVP_PKEY_generate)
#define EVP_PKEY_get_bn_param (ossl_ready(), ossl.EVP_PKEY_get_bn_param)
#define EVP_PKEY_keygen_init (ossl_ready(), ossl.EVP_PKEY_keygen_init)
#define EVP_sha1 (ossl_ready(), ossl.EVP_sha1)
#define OPENSSL_cleanse (ossl_ready(), ossl.OPENSSL_cleanse)
#define OPENSSL_sk_num (ossl_ready(), ossl.OPENSSL_sk_num)
#define OPENSSL_sk_value (ossl_ready(), ossl.OPENSSL_sk_value)
#define OSSL_PROVIDER_load (ossl_ready(), ossl.OSSL_PROVIDER_load)
#define RAND_bytes (ossl_ready(), ossl.RAND_bytes)
#define X509_VERIFY_PARAM_set1_ip_asc (ossl_ready(), ossl.X509_VERIFY_PARAM_set1_ip_asc)
#define X509_verify_cert_error_string (ossl_ready(), ossl.X509_verify_cert_error_string)
#define OPENSSL_init_ssl (ossl_ready(), ossl.OPENSSL_init_ssl)
#define SSL_CIPHER_get_name (ossl_ready(), ossl.SSL_CIPHER_get_name)
#define SSL_CTX_ctrl (ossl_ready(), ossl.SSL_CTX_ctrl)
#define SSL_CTX_free (ossl_ready(), ossl.SSL_CTX_free)
#define SSL_CTX_load_verify_locations (ossl_ready(), ossl.SSL_CTX_load_verify_locations)
#define SSL_CTX_new (ossl_ready(), ossl.SSL_CTX_new)
#define SSL_CTX_set_default_verify_paths (ossl_ready(), ossl.SSL_CTX_set_default_verify_paths)
#define SSL_CTX_set_options (ossl_ready(), ossl.SSL_CTX_set_options)
#define SSL_CTX_set_verify (ossl_ready(), ossl.SSL_CTX_set_verify)
#define SSL_connect (ossl_ready(), ossl.SSL_connect)
#define SSL_ctrl (ossl_ready(), ossl.SSL_ctrl)
#define SSL_free (ossl_ready(), ossl.SSL_free)
#define SSL_get0_param (ossl_ready(), ossl.SSL_get0_param)
#define SSL_get_ciphers (ossl_ready(), ossl.SSL_get_ciphers)
#define SSL_get_error (ossl_ready(), ossl.SSL_get_error)
#define SSL_get_verify_result (ossl_ready(), ossl.SSL_get_verify_result)
#define SSL_new (ossl_ready(), ossl.SSL_new)
#define SSL_pending (ossl_ready(), ossl.SSL_pending)
#define SSL_read (ossl_ready(), ossl.SSL_read)
#define SSL_set1_host (ossl_ready(), ossl.SSL_set1_host)
#define SSL_set_bio (ossl_ready(), ossl.SSL_set_bio)
#define SSL_set_cipher_list (ossl_ready(), ossl.SSL_set_cipher_list)
#define SSL_shutdown (ossl_ready(), ossl.SSL_shutdown)
#define SSL_write (ossl_ready(), ossl.SSL_write)
#define TLS_client_method (ossl_ready(), ossl.TLS_client_method)
