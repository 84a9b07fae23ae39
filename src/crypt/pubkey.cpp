// The RSA, DH and DSA natives and their glue: key objects whose numbers are big-endian
// binaries are converted to OpenSSL's big numbers for each call and written back afterwards,
// with the Montgomery fields recorded for each modulus. Keys, nonces and padding take their
// randomness from OpenSSL's generator, seeded by the operating system.
// Relies on src/crypt/rsa.cpp, libcrypto and the host table for the progress output and Escape.
#define OPENSSL_SUPPRESS_DEPRECATED 1   // the DH and DSA key records of the library
#include "crypt.h"
#include <cstdio>
#include <vector>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include "crypt/rsa.h"
#include "ports/port.h"
#include "crypt/ossl.h"   // last: it routes the OpenSSL calls below through its table
#include "interp/boot.h"
#include "interp/host.h"

static Cell* RsaPrototype;
static Cell* DhPrototype;
static Cell* DsaPrototype;
static Cell* DsaSigPrototype;

// ---- key object fields ----

static Cell* field(Context* obj, const char* name) {
    int64_t slot = ctx_find_symbol(obj, sym_intern(name, 0));
    return slot > 0 ? ctx_value(obj, slot) : NoneCell;   // a missing field reads as none
}

static void set_field(Context* obj, const char* name, const Cell* value) {
    int64_t slot = ctx_find_symbol(obj, sym_intern(name, 0));
    if (slot > 0) *ctx_value(obj, slot) = *value;
}

static Cell* new_object(Cell* prototype, const char* name) {
    Cell* proto = prototype && prototype->type == T_OBJECT ? prototype : boot_system_field("standard", name);
    if (!proto || proto->type != T_OBJECT) err_feature_na(name);
    Context* obj = ctx_copy(val_context(proto), false);
    val_init_object(ctx_value(obj, 0), T_OBJECT, obj);
    val_init_object(ResultCell, T_OBJECT, obj);
    return ResultCell;
}

// none leaves the number as it is unless required; an integer is its 32-bit value taken as
// unsigned; a binary is big-endian from its index. Anything else is refused with the value.
static void value_to_bn(const Cell* value, BIGNUM** slot, bool required) {
    if (value->type == T_NONE) {
        if (required) err_raise_invalid_arg(value);
        return;
    }
    BIGNUM* n = nullptr;
    if (value->type == T_INTEGER) {
        n = BN_new();
        if (n && !BN_set_word(n, (uint32_t)val_int(value))) BN_free(n), n = nullptr;
    } else if (value->type == T_BINARY) {
        Series* s = val_series(value);
        uint32_t from = val_index(value) < s->tail ? val_index(value) : s->tail;
        n = BN_bin2bn(s->data + from, (int)(s->tail - from), nullptr);
    } else {
        BN_clear_free(*slot);
        *slot = nullptr;
        err_raise_invalid_arg(value);
    }
    if (!n) err_raise(ERR_NO_MEMORY);
    BN_clear_free(*slot);
    *slot = n;
}

static void bn_to_binary(const BIGNUM* n, Cell* out) {
    if (!n) return val_init_none(out);
    if (BN_is_zero(n)) return val_init_integer(out, 0);
    int bytes = BN_num_bytes(n);
    Series* s = ser_make((uint64_t)bytes + 1, 1, false);
    BN_bn2bin(n, s->data);
    ser_set_tail(s, (uint32_t)bytes);
    val_init_series(out, T_BINARY, s, 0);
}

static void store_bn(Context* obj, const char* name, const BIGNUM* n) {
    GcHold hold;   // the binary is reachable from nowhere until stored
    Cell v;
    bn_to_binary(n, &v);
    set_field(obj, name, &v);
}

// The Montgomery fields of a modulus m: ri the bits of R = 2^ri, rr = R^2 mod m, n = m,
// ni with R * R^-1 - m * ni = 1, n0 the low 32 bits of ni, flags 0. They are recorded for
// scripts that look at them; every call works them out again from the modulus, since a
// changed field read back would give wrong results.
static void mont_to_fields(Context* obj, const char* prefix, const BIGNUM* m) {
    static const char* const names[6] = {"ri", "rr", "n", "ni", "n0", "flags"};
    char name[6][24];
    for (int i = 0; i < 6; i++) std::snprintf(name[i], sizeof name[i], "%smont-%s", prefix, names[i]);
    if (!m || BN_is_zero(m) || !BN_is_odd(m)) {
        for (int i = 0; i < 6; i++) set_field(obj, name[i], NoneCell);
        return;
    }
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *r = BN_new(), *rr = BN_new(), *r_inverse = BN_new(), *ni = BN_new();
    int ri = ((BN_num_bits(m) + BN_BITS2 - 1) / BN_BITS2) * BN_BITS2;
    bool ok = ctx && r && rr && r_inverse && ni && BN_set_bit(r, ri) && BN_mod_sqr(rr, r, m, ctx) &&
              BN_mod_inverse(r_inverse, r, m, ctx) && BN_mul(ni, r, r_inverse, ctx) && BN_sub_word(ni, 1) &&
              BN_div(ni, nullptr, ni, m, ctx);
    if (ok) {
        Cell v;
        val_init_integer(&v, ri);
        set_field(obj, name[0], &v);
        store_bn(obj, name[1], rr);
        store_bn(obj, name[2], m);
        store_bn(obj, name[3], ni);
        BN_ULONG low = BN_get_word(ni);   // all ones when ni needs more than a word
        BIGNUM* w = BN_new();
        if (w && BN_copy(w, ni)) {
            BN_mask_bits(w, 32);
            low = BN_get_word(w);
        }
        BN_free(w);
        val_init_integer(&v, (int32_t)(uint32_t)low);
        set_field(obj, name[4], &v);
        val_init_integer(&v, 0);
        set_field(obj, name[5], &v);
    } else {
        for (int i = 0; i < 6; i++) set_field(obj, name[i], NoneCell);
    }
    BN_free(r);
    BN_free(rr);
    BN_free(r_inverse);
    BN_free(ni);
    BN_CTX_free(ctx);
}

// Checks that the six fields describe a context: ri, n0 and flags integers, rr, n and ni
// numbers; otherwise invalid-arg with the first bad field.
static void fields_to_mont(Context* obj, const char* prefix) {
    static const char* const names[6] = {"ri", "rr", "n", "ni", "n0", "flags"};
    for (int i = 0; i < 6; i++) {
        char name[24];
        std::snprintf(name, sizeof name, "%smont-%s", prefix, names[i]);
        Cell* c = field(obj, name);
        bool integer = i == 0 || i == 4 || i == 5;
        if (integer ? c->type != T_INTEGER : !(c->type == T_BINARY || c->type == T_INTEGER)) err_raise_invalid_arg(c);
    }
}

// out-of-range naming the native that failed.
[[noreturn]] static void out_of_range(const char* native) {
    Cell word;
    val_init_word(&word, sym_intern(native, 0));
    err_raise_arg1(ERR_OUT_OF_RANGE, &word);
}

// ---- progress of parameter generation ----

static bool ProgressEscaped;

static int keygen_progress(int stage, int, BN_GENCB*) {
    static const char marks[] = ".+*";
    if (stage == 3) Host.write_output("\r\n", 2);
    else Host.write_output(stage >= 0 && stage < 3 ? marks + stage : "*", 1);
    if (Host.console_poll_escape() < 0) {   // it polls only at a terminal
        ProgressEscaped = true;   // abort the search; the halt comes after the cleanup
        return 0;
    }
    return 1;
}

struct GenCallback {
    BN_GENCB* cb = BN_GENCB_new();
    GenCallback() {
        ProgressEscaped = false;
        if (cb) BN_GENCB_set(cb, keygen_progress, nullptr);
    }
    ~GenCallback() { BN_GENCB_free(cb); }
};

static void halt_if_escaped() {
    if (!ProgressEscaped) return;
    ProgressEscaped = false;
    Host.console_show_escape();
    err_halt();
}

// ---- RSA ----

static const char* const RsaNumbers[8] = {"n", "e", "d", "p", "q", "dmp1", "dmq1", "iqmp"};

static BIGNUM** rsa_slot(RsaKey& k, int i) {
    BIGNUM** slots[8] = {&k.n, &k.e, &k.d, &k.p, &k.q, &k.dmp1, &k.dmq1, &k.iqmp};
    return slots[i];
}

static void rsa_write_back(Context* obj, RsaKey& k) {
    for (int i = 0; i < 8; i++) store_bn(obj, RsaNumbers[i], *rsa_slot(k, i));
    mont_to_fields(obj, "n-", k.n);
    mont_to_fields(obj, "p-", k.p);
    mont_to_fields(obj, "q-", k.q);
}

static Cell* native_rsa_make_key(Context*, Position*) { return new_object(RsaPrototype, "crypt-rsa"); }

static Cell* native_rsa_generate_key(Context* frame, Position*) {
    Cell obj_cell = *arg(frame, 0);
    Context* obj = val_context(&obj_cell);
    int32_t bits = val_int(arg(frame, 1));
    uint32_t exponent = (uint32_t)val_int(arg(frame, 2));
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    BIGNUM* e = BN_new();
    bool ok = ctx && e && bits > 0 && BN_set_word(e, exponent) && EVP_PKEY_keygen_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) == 1 && EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e) == 1 &&
              EVP_PKEY_generate(ctx, &pkey) == 1;
    BN_free(e);
    EVP_PKEY_CTX_free(ctx);
    RsaKey k;
    static const char* const params[8] = {
        OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_D, OSSL_PKEY_PARAM_RSA_FACTOR1,
        OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2,
        OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    for (int i = 0; ok && i < 8; i++) ok = EVP_PKEY_get_bn_param(pkey, params[i], rsa_slot(k, i)) == 1;
    EVP_PKEY_free(pkey);
    if (!ok) err_raise(ERR_NO_RETURN);
    for (int i = 0; i < 8; i++) store_bn(obj, RsaNumbers[i], *rsa_slot(k, i));
    for (const char* prefix : {"n-", "p-", "q-"}) mont_to_fields(obj, prefix, nullptr);
    *ResultCell = obj_cell;
    return ResultCell;
}

// The padding word of /padding, or the default.
static int rsa_mode(Context* frame) {
    if (!ref_on(frame, 4)) return RSA_MODE_PKCS1;
    Cell* w = arg(frame, 5);
    if (w->type == T_NONE) return RSA_MODE_NONE;
    static const struct { const char* word; int mode; } modes[] = {
        {"pkcs1", RSA_MODE_PKCS1}, {"oaep", RSA_MODE_OAEP}, {"ssl", RSA_MODE_SSLV23}};
    if (type_is_any_word(w->type))
        for (auto& m : modes)
            if (sym_same(val_word_sym(w), sym_intern(m.word, 0))) return m.mode;
    err_raise_invalid_arg(w);
}

static Cell* native_rsa_encrypt(Context* frame, Position*) {
    Cell obj_cell = *arg(frame, 0);
    Context* obj = val_context(&obj_cell);
    Cell data = *arg(frame, 1);
    bool decrypt = ref_on(frame, 2), priv = ref_on(frame, 3);
    int mode = rsa_mode(frame);
    if (field(obj, "n-mont-ri")->type != T_NONE) fields_to_mont(obj, "n-");
    if (priv) {
        if (field(obj, "p-mont-ri")->type != T_NONE) fields_to_mont(obj, "p-");
        if (field(obj, "q-mont-ri")->type != T_NONE) fields_to_mont(obj, "q-");
    }
    RsaKey k;   // freed on every path, a conversion error included
    for (int i = 0; i < 8; i++) value_to_bn(field(obj, RsaNumbers[i]), rsa_slot(k, i), i == 0 || priv);
    if (!priv && !k.e) err_raise_invalid_arg(field(obj, "e"));
    int num = rsa_size(&k);
    Series* in = val_series(&data);
    uint32_t from = val_index(&data) < in->tail ? val_index(&data) : in->tail;
    std::vector<uint8_t> bytes(in->data + from, in->data + in->tail);
    std::vector<uint8_t> out((size_t)num + 1);
    int n;
    if (!priv) n = decrypt ? rsa_eay_public_decrypt((int)bytes.size(), bytes.data(), out.data(), &k, mode)
                           : rsa_eay_public_encrypt((int)bytes.size(), bytes.data(), out.data(), &k, mode);
    else n = decrypt ? rsa_eay_private_decrypt((int)bytes.size(), bytes.data(), out.data(), &k, mode)
                     : rsa_eay_private_encrypt((int)bytes.size(), bytes.data(), out.data(), &k, mode);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    rsa_write_back(obj, k);
    if (n < 0) {
        OPENSSL_cleanse(out.data(), out.size());
        err_raise(ERR_NO_RETURN);
    }
    Series* s = ser_make((uint64_t)n + 1, 1, false);
    std::memcpy(s->data, out.data(), (size_t)n);
    ser_set_tail(s, (uint32_t)n);
    OPENSSL_cleanse(out.data(), out.size());
    val_init_series(ResultCell, T_BINARY, s, 0);
    return ResultCell;
}

const NativeRow RsaNatives[] = {
    {"rsa-make-key", native_rsa_make_key},
    {"rsa-generate-key", native_rsa_generate_key},
    {"rsa-encrypt", native_rsa_encrypt},
};

static void keep_prototype(Cell** cell, const char* name) {
    if (!*cell) *cell = mem_root_cell();
    if (Cell* p = boot_system_field("standard", name)) **cell = *p;
}

bool pubkey_rsa_component_init() {
    keep_prototype(&RsaPrototype, "crypt-rsa");
    return true;
}

// ---- DH ----

struct DhKey {
    DH* dh = DH_new();
    ~DhKey() { DH_free(dh); }
};

// Reads the numbers into a DH key; the library takes them over.
static void dh_read(Context* obj, DhKey& key, bool need_keys) {
    BIGNUM *p = nullptr, *g = nullptr, *priv = nullptr, *pub = nullptr;
    struct Guard {
        BIGNUM** all[4];
        ~Guard() { for (BIGNUM** b : all) BN_clear_free(*b); }
    } guard{{&p, &g, &priv, &pub}};
    value_to_bn(field(obj, "g"), &g, true);
    value_to_bn(field(obj, "p"), &p, true);
    value_to_bn(field(obj, "priv-key"), &priv, need_keys);
    value_to_bn(field(obj, "pub-key"), &pub, need_keys);
    if (!key.dh || !DH_set0_pqg(key.dh, p, nullptr, g)) err_raise(ERR_NO_MEMORY);
    p = g = nullptr;
    if (priv || pub) {
        if (!DH_set0_key(key.dh, pub, priv)) err_raise(ERR_NO_MEMORY);
        pub = priv = nullptr;
    }
}

static void dh_write_back(Context* obj, const DhKey& key) {
    const BIGNUM *p, *g, *pub, *priv;
    DH_get0_pqg(key.dh, &p, nullptr, &g);
    DH_get0_key(key.dh, &pub, &priv);
    store_bn(obj, "priv-key", priv);
    store_bn(obj, "pub-key", pub);
    store_bn(obj, "g", g);
    store_bn(obj, "p", p);
    mont_to_fields(obj, "", p);
}

static Cell* native_dh_make_key(Context* frame, Position*) {
    if (!ref_on(frame, 0)) return new_object(DhPrototype, "crypt-dh");
    int32_t bits = val_int(arg(frame, 1));
    int32_t generator = val_int(arg(frame, 2));
    bool ok;
    DhKey key;
    {
        GenCallback cb;
        ok = key.dh && cb.cb && bits > 0 && DH_generate_parameters_ex(key.dh, bits, generator, cb.cb) == 1;
    }
    halt_if_escaped();
    if (!ok) err_raise(ERR_NO_RETURN);
    Cell obj = *new_object(DhPrototype, "crypt-dh");
    GcProtect keep;
    gc_protect_value(&obj);
    const BIGNUM *p, *g;
    DH_get0_pqg(key.dh, &p, nullptr, &g);
    store_bn(val_context(&obj), "p", p);
    store_bn(val_context(&obj), "g", g);
    *ResultCell = obj;
    return ResultCell;
}

static Cell* native_dh_generate_key(Context* frame, Position*) {
    Cell obj_cell = *arg(frame, 0);
    Context* obj = val_context(&obj_cell);
    if (field(obj, "g")->type == T_NONE) {
        Cell five;
        val_init_integer(&five, 5);
        set_field(obj, "g", &five);
    }
    DhKey key;
    dh_read(obj, key, false);
    if (DH_generate_key(key.dh) != 1) out_of_range("dh-generate-key");
    dh_write_back(obj, key);
    *ResultCell = obj_cell;
    return ResultCell;
}

static Cell* native_dh_compute_key(Context* frame, Position*) {
    Cell obj_cell = *arg(frame, 0);
    Context* obj = val_context(&obj_cell);
    fields_to_mont(obj, "");   // a key that went through dh-generate-key
    DhKey key;
    dh_read(obj, key, true);
    BIGNUM* peer = nullptr;
    value_to_bn(arg(frame, 1), &peer, true);
    int size = DH_size(key.dh);
    std::vector<uint8_t> secret((size_t)(size > 0 ? size : 1));
    int n = DH_compute_key(secret.data(), peer, key.dh);
    BN_free(peer);
    if (n < 0) err_raise(ERR_NO_RETURN);
    Series* s = ser_make((uint64_t)n + 1, 1, false);
    std::memcpy(s->data, secret.data(), (size_t)n);
    ser_set_tail(s, (uint32_t)n);
    OPENSSL_cleanse(secret.data(), secret.size());
    val_init_series(ResultCell, T_BINARY, s, 0);
    return ResultCell;
}

// ---- DSA ----

struct DsaKey {
    DSA* dsa = DSA_new();
    ~DsaKey() { DSA_free(dsa); }
};

static void dsa_read(Context* obj, DsaKey& key, bool need_private) {
    BIGNUM *p = nullptr, *q = nullptr, *g = nullptr, *priv = nullptr, *pub = nullptr;
    struct Guard {
        BIGNUM** all[5];
        ~Guard() { for (BIGNUM** b : all) BN_clear_free(*b); }
    } guard{{&p, &q, &g, &priv, &pub}};
    value_to_bn(field(obj, "priv-key"), &priv, need_private);
    value_to_bn(field(obj, "pub-key"), &pub, false);
    value_to_bn(field(obj, "p"), &p, true);
    value_to_bn(field(obj, "q"), &q, true);
    value_to_bn(field(obj, "g"), &g, true);
    if (field(obj, "mont-ri")->type != T_NONE) fields_to_mont(obj, "");
    if (!key.dsa || !DSA_set0_pqg(key.dsa, p, q, g)) err_raise(ERR_NO_MEMORY);
    p = q = g = nullptr;
    if (priv || pub) {
        if (!DSA_set0_key(key.dsa, pub, priv)) err_raise(ERR_NO_MEMORY);
        pub = priv = nullptr;
    }
}

// The precomputed signing setup is never kept: a copy of a key object signing twice with
// one nonce would give its private key away.
static void dsa_write_back(Context* obj, const DsaKey& key) {
    const BIGNUM *p, *q, *g, *pub, *priv;
    DSA_get0_pqg(key.dsa, &p, &q, &g);
    DSA_get0_key(key.dsa, &pub, &priv);
    store_bn(obj, "priv-key", priv);
    store_bn(obj, "pub-key", pub);
    store_bn(obj, "p", p);
    store_bn(obj, "q", q);
    store_bn(obj, "g", g);
    set_field(obj, "kinv", NoneCell);
    set_field(obj, "r", NoneCell);
    mont_to_fields(obj, "", p);
}

static Cell* native_dsa_make_key(Context* frame, Position*) {
    if (!ref_on(frame, 0)) return new_object(DsaPrototype, "crypt-dsa");
    int32_t bits = val_int(arg(frame, 1));
    bool ok;
    DsaKey key;
    {
        GenCallback cb;
        ok = key.dsa && cb.cb && bits > 0 &&
             DSA_generate_parameters_ex(key.dsa, bits, nullptr, 0, nullptr, nullptr, cb.cb) == 1;
    }
    halt_if_escaped();
    if (!ok) err_raise(ERR_NO_RETURN);
    Cell obj = *new_object(DsaPrototype, "crypt-dsa");
    GcProtect keep;
    gc_protect_value(&obj);
    const BIGNUM *p, *q, *g;
    DSA_get0_pqg(key.dsa, &p, &q, &g);
    store_bn(val_context(&obj), "p", p);
    store_bn(val_context(&obj), "q", q);
    store_bn(val_context(&obj), "g", g);
    *ResultCell = obj;
    return ResultCell;
}

static Cell* native_dsa_generate_key(Context* frame, Position*) {
    Cell obj_cell = *arg(frame, 0);
    Context* obj = val_context(&obj_cell);
    DsaKey key;
    dsa_read(obj, key, false);
    if (DSA_generate_key(key.dsa) != 1) out_of_range("dsa-generate-key");
    dsa_write_back(obj, key);
    *ResultCell = obj_cell;
    return ResultCell;
}

static std::vector<uint8_t> digest_bytes(const Cell* data) {
    Series* s = val_series(data);
    uint32_t from = val_index(data) < s->tail ? val_index(data) : s->tail;
    return std::vector<uint8_t>(s->data + from, s->data + s->tail);
}

static Cell* native_dsa_make_signature(Context* frame, Position*) {
    if (!ref_on(frame, 0)) return new_object(DsaSigPrototype, "crypt-dsa-sig");
    Cell obj_cell = *arg(frame, 1);
    Context* obj = val_context(&obj_cell);
    std::vector<uint8_t> digest = digest_bytes(arg(frame, 2));
    DsaKey key;
    dsa_read(obj, key, true);
    DSA_SIG* sig = DSA_do_sign(digest.data(), (int)digest.size(), key.dsa);
    dsa_write_back(obj, key);
    if (!sig) out_of_range("dsa-make-signature");
    const BIGNUM *r, *s;
    DSA_SIG_get0(sig, &r, &s);
    Cell out = *new_object(DsaSigPrototype, "crypt-dsa-sig");
    GcProtect keep;
    gc_protect_value(&out);
    store_bn(val_context(&out), "r", r);
    store_bn(val_context(&out), "s", s);
    DSA_SIG_free(sig);
    *ResultCell = out;
    return ResultCell;
}

static Cell* native_dsa_verify_signature(Context* frame, Position*) {
    Cell obj_cell = *arg(frame, 0);
    Context* obj = val_context(&obj_cell);
    std::vector<uint8_t> digest = digest_bytes(arg(frame, 1));
    Context* sig_obj = val_context(arg(frame, 2));
    BIGNUM *r = nullptr, *s = nullptr;
    struct Guard {
        BIGNUM** all[2];
        ~Guard() { for (BIGNUM** b : all) BN_free(*b); }
    } guard{{&r, &s}};
    value_to_bn(field(sig_obj, "r"), &r, true);
    value_to_bn(field(sig_obj, "s"), &s, true);
    DsaKey key;
    dsa_read(obj, key, false);
    DSA_SIG* sig = DSA_SIG_new();
    if (!sig || !DSA_SIG_set0(sig, r, s)) {
        DSA_SIG_free(sig);
        err_raise(ERR_NO_MEMORY);
    }
    r = s = nullptr;
    int result = DSA_do_verify(digest.data(), (int)digest.size(), sig, key.dsa);
    DSA_SIG_free(sig);
    dsa_write_back(obj, key);
    if (result < 0) out_of_range("dsa-verify-signature");
    return result == 1 ? TrueCell : FalseCell;
}

const NativeRow DhDsaNatives[] = {
    {"dh-make-key", native_dh_make_key},
    {"dh-generate-key", native_dh_generate_key},
    {"dh-compute-key", native_dh_compute_key},
    {"dsa-make-key", native_dsa_make_key},
    {"dsa-generate-key", native_dsa_generate_key},
    {"dsa-make-signature", native_dsa_make_signature},
    {"dsa-verify-signature", native_dsa_verify_signature},
};

bool pubkey_dh_dsa_component_init() {
    keep_prototype(&DhPrototype, "crypt-dh");
    keep_prototype(&DsaPrototype, "crypt-dsa");
    keep_prototype(&DsaSigPrototype, "crypt-dsa-sig");
    return true;
}
