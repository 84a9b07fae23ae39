// The RSA, DH and DSA natives and their glue: key objects whose numbers are big-endian
// binaries are converted to OpenSSL's big numbers for each call and written back afterwards,
// with the Montgomery fields recorded for each modulus. Keys, nonces and padding take their
// randomness from OpenSSL's generator, seeded by the operating system.
// Relies on src/crypt/rsa.cpp, libcrypto and the host table for the progress output and Escape.
#include "pubkey.h"
#include "crypt.h"
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include "crypt/rsa.h"
#include "ports/port.h"
#include "crypt/ossl.h"   // last: it routes the OpenSSL calls below through its table
#include "interp/boot.h"
#include "interp/host.h"
#include "interp/boot_slots_dh_dsa.h"
#include "interp/boot_slots_rsa.h"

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

static int keygen_progress(EVP_PKEY_CTX* ctx) {
    static const char marks[] = ".+*";
    int stage = EVP_PKEY_CTX_get_keygen_info(ctx, 0);
    if (stage == 3) Host.write_output("\r\n", 2);
    else Host.write_output(stage >= 0 && stage < 3 ? marks + stage : "*", 1);
    if (Host.console_poll_escape() < 0) {   // it polls only at a terminal
        ProgressEscaped = true;   // abort the search; the halt comes after the cleanup
        return 0;
    }
    return 1;
}

// RSA generation shows nothing but still answers the escape key.
static int keygen_escape(EVP_PKEY_CTX*) {
    if (Host.console_poll_escape() < 0) {
        ProgressEscaped = true;
        return 0;
    }
    return 1;
}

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
    Cell obj_cell = *arg(frame, RSA_GENERATE_KEY_ARG_OBJ);
    Context* obj = val_context(&obj_cell);
    int32_t bits = val_int(arg(frame, RSA_GENERATE_KEY_ARG_LENGTH));
    uint32_t exponent = (uint32_t)val_int(arg(frame, RSA_GENERATE_KEY_ARG_GENERATOR));
    EVP_PKEY* pkey = nullptr;
    // Above the library's own bound for using a key, generation only costs minutes.
    bool ok = bits > 0 && bits <= OPENSSL_RSA_MAX_MODULUS_BITS;
    EVP_PKEY_CTX* ctx = ok ? EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr) : nullptr;
    BIGNUM* e = ok ? BN_new() : nullptr;
    ProgressEscaped = false;
    ok = ok && ctx && e && BN_set_word(e, exponent) && EVP_PKEY_keygen_init(ctx) == 1 &&
         EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) == 1 && EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e) == 1;
    if (ok) {
        EVP_PKEY_CTX_set_cb(ctx, keygen_escape);
        ok = EVP_PKEY_generate(ctx, &pkey) == 1;
    }
    BN_free(e);
    EVP_PKEY_CTX_free(ctx);
    if (ProgressEscaped) EVP_PKEY_free(pkey);
    halt_if_escaped();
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
    if (!ref_on(frame, RSA_ENCRYPT_REF_PADDING)) return RSA_MODE_PKCS1;
    Cell* w = arg(frame, RSA_ENCRYPT_ARG_PADDING_TYPE);
    if (w->type == T_NONE) return RSA_MODE_NONE;
    static const struct { const char* word; int mode; } modes[] = {
        {"pkcs1", RSA_MODE_PKCS1}, {"oaep", RSA_MODE_OAEP}, {"ssl", RSA_MODE_SSLV23}};
    if (type_is_any_word(w->type))
        for (auto& m : modes)
            if (sym_same(val_word_sym(w), sym_intern(m.word, 0))) return m.mode;
    err_raise_invalid_arg(w);
}

static Cell* native_rsa_encrypt(Context* frame, Position*) {
    Cell obj_cell = *arg(frame, RSA_ENCRYPT_ARG_OBJ);
    Context* obj = val_context(&obj_cell);
    Cell data = *arg(frame, RSA_ENCRYPT_ARG_DATA);
    bool decrypt = ref_on(frame, RSA_ENCRYPT_REF_DECRYPT), priv = ref_on(frame, RSA_ENCRYPT_REF_PRIVATE);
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

// ---- keys of the library, made from the numbers for each call ----

struct Pkey {
    EVP_PKEY* k = nullptr;
    Pkey() = default;
    Pkey(const Pkey&) = delete;
    Pkey& operator=(const Pkey&) = delete;
    ~Pkey() { EVP_PKEY_free(k); }
};

struct PkeyCtx {
    EVP_PKEY_CTX* c;
    explicit PkeyCtx(EVP_PKEY_CTX* ctx) : c(ctx) {}
    PkeyCtx(const PkeyCtx&) = delete;
    PkeyCtx& operator=(const PkeyCtx&) = delete;
    ~PkeyCtx() { EVP_PKEY_CTX_free(c); }
};

// The numbers of a DH or DSA key as read from its object; any may be null.
struct KeyNumbers {
    BIGNUM *p = nullptr, *q = nullptr, *g = nullptr, *priv = nullptr, *pub = nullptr;
    KeyNumbers() = default;
    KeyNumbers(const KeyNumbers&) = delete;
    KeyNumbers& operator=(const KeyNumbers&) = delete;
    ~KeyNumbers() {
        for (BIGNUM* n : {p, q, g, priv, pub}) BN_clear_free(n);
    }
};

struct KeyParam {
    const char* name;
    const BIGNUM* n;   // left out when null
};

// A key of the type ("DH", "DSA") from the numbers given; out stays null when the library
// refuses them.
static void pkey_from(Pkey& out, const char* type, std::initializer_list<KeyParam> numbers) {
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    bool ok = build != nullptr;
    for (const KeyParam& number : numbers)
        if (ok && number.n) ok = OSSL_PARAM_BLD_push_BN(build, number.name, number.n) == 1;
    OSSL_PARAM* list = ok ? OSSL_PARAM_BLD_to_param(build) : nullptr;
    OSSL_PARAM_BLD_free(build);
    PkeyCtx ctx(list ? EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr) : nullptr);
    if (ctx.c && EVP_PKEY_fromdata_init(ctx.c) == 1 && EVP_PKEY_fromdata(ctx.c, &out.k, EVP_PKEY_KEYPAIR, list) != 1)
        out.k = nullptr;
    OSSL_PARAM_free(list);
}

// Parameter generation of the type with the settings (taken over), showing its progress.
static bool generate_parameters(Pkey& out, const char* type, OSSL_PARAM_BLD* settings) {
    OSSL_PARAM* list = settings ? OSSL_PARAM_BLD_to_param(settings) : nullptr;
    OSSL_PARAM_BLD_free(settings);
    PkeyCtx ctx(list ? EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr) : nullptr);
    ProgressEscaped = false;
    bool ok = ctx.c && EVP_PKEY_paramgen_init(ctx.c) == 1 && EVP_PKEY_CTX_set_params(ctx.c, list) == 1;
    if (ok) {
        EVP_PKEY_CTX_set_cb(ctx.c, keygen_progress);
        ok = EVP_PKEY_generate(ctx.c, &out.k) == 1;
    }
    OSSL_PARAM_free(list);
    return ok;
}

static bool get_number(const Pkey& key, const char* name, BIGNUM** slot) {
    BIGNUM* n = nullptr;
    if (EVP_PKEY_get_bn_param(key.k, name, &n) != 1) return false;
    BN_clear_free(*slot);
    *slot = n;
    return true;
}

// The library's key generation over p, q and g: a new private key and its public key.
static bool generate_pair(KeyNumbers& k, const char* type) {
    Pkey params, pair;
    pkey_from(params, type, {{OSSL_PKEY_PARAM_FFC_P, k.p}, {OSSL_PKEY_PARAM_FFC_Q, k.q}, {OSSL_PKEY_PARAM_FFC_G, k.g}});
    PkeyCtx ctx(params.k ? EVP_PKEY_CTX_new_from_pkey(nullptr, params.k, nullptr) : nullptr);
    return ctx.c && EVP_PKEY_keygen_init(ctx.c) == 1 && EVP_PKEY_generate(ctx.c, &pair.k) == 1 &&
           get_number(pair, OSSL_PKEY_PARAM_PRIV_KEY, &k.priv) && get_number(pair, OSSL_PKEY_PARAM_PUB_KEY, &k.pub);
}

// The public key of a given private key, g^priv mod p, with the exponent kept constant-time.
static bool public_from_private(KeyNumbers& k) {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* e = BN_secure_new();
    BIGNUM* pub = BN_new();
    bool ok = ctx && e && pub && BN_copy(e, k.priv);
    if (ok) {
        BN_set_flags(e, BN_FLG_CONSTTIME);
        ok = BN_mod_exp_mont_consttime(pub, k.g, e, k.p, ctx, nullptr) == 1;
    }
    if (ok) std::swap(pub, k.pub);
    BN_free(pub);
    BN_clear_free(e);
    BN_CTX_free(ctx);
    return ok;
}

// ---- DH ----

enum { DH_MIN_BITS = 512 };   // the library's smallest DH prime

static void dh_read(Context* obj, KeyNumbers& k, bool need_keys) {
    value_to_bn(field(obj, "g"), &k.g, true);
    value_to_bn(field(obj, "p"), &k.p, true);
    value_to_bn(field(obj, "priv-key"), &k.priv, need_keys);
    value_to_bn(field(obj, "pub-key"), &k.pub, need_keys);
}

static void dh_write_back(Context* obj, const KeyNumbers& k) {
    store_bn(obj, "priv-key", k.priv);
    store_bn(obj, "pub-key", k.pub);
    store_bn(obj, "g", k.g);
    store_bn(obj, "p", k.p);
    mont_to_fields(obj, "", k.p);
}

static Cell* native_dh_make_key(Context* frame, Position*) {
    if (!ref_on(frame, DH_MAKE_KEY_REF_GENERATE)) return new_object(DhPrototype, "crypt-dh");
    int32_t bits = val_int(arg(frame, DH_MAKE_KEY_ARG_LENGTH));
    int32_t generator = val_int(arg(frame, DH_MAKE_KEY_ARG_GENERATOR));
    Pkey params;
    KeyNumbers k;
    bool ok = false;
    if (bits > 0) {
        // a safe prime with the generator, as the library's own DH parameters are made
        OSSL_PARAM_BLD* settings = OSSL_PARAM_BLD_new();
        ok = settings && OSSL_PARAM_BLD_push_utf8_string(settings, OSSL_PKEY_PARAM_FFC_TYPE, "generator", 0) == 1 &&
             OSSL_PARAM_BLD_push_size_t(settings, OSSL_PKEY_PARAM_FFC_PBITS, (size_t)bits) == 1 &&
             OSSL_PARAM_BLD_push_int(settings, OSSL_PKEY_PARAM_DH_GENERATOR, generator) == 1;
        if (ok) ok = generate_parameters(params, "DH", settings);
        else OSSL_PARAM_BLD_free(settings);
    }
    halt_if_escaped();
    ok = ok && get_number(params, OSSL_PKEY_PARAM_FFC_P, &k.p) && get_number(params, OSSL_PKEY_PARAM_FFC_G, &k.g);
    if (!ok) err_raise(ERR_NO_RETURN);
    Cell obj = *new_object(DhPrototype, "crypt-dh");
    GcProtect keep;
    gc_protect_value(&obj);
    store_bn(val_context(&obj), "p", k.p);
    store_bn(val_context(&obj), "g", k.g);
    *ResultCell = obj;
    return ResultCell;
}

static Cell* native_dh_generate_key(Context* frame, Position*) {
    Cell obj_cell = *arg(frame, DH_GENERATE_KEY_ARG_OBJ);
    Context* obj = val_context(&obj_cell);
    if (field(obj, "g")->type == T_NONE) {
        Cell five;
        val_init_integer(&five, 5);
        set_field(obj, "g", &five);
    }
    KeyNumbers k;
    dh_read(obj, k, false);
    // A given private key is kept, within the library's bounds for the prime. A generator
    // of 0 or 1 makes a public key of 0 or 1, which gives the secret away.
    int bits = BN_num_bits(k.p);
    bool ok = BN_num_bits(k.g) > 1;
    ok = ok && (k.priv ? bits >= DH_MIN_BITS && bits <= OPENSSL_DH_MAX_MODULUS_BITS && public_from_private(k)
                       : generate_pair(k, "DH"));
    ok = ok && BN_num_bits(k.pub) > 1;
    if (!ok) out_of_range("dh-generate-key");
    dh_write_back(obj, k);
    *ResultCell = obj_cell;
    return ResultCell;
}

static Cell* native_dh_compute_key(Context* frame, Position*) {
    Cell obj_cell = *arg(frame, DH_COMPUTE_KEY_ARG_OBJ);
    Context* obj = val_context(&obj_cell);
    fields_to_mont(obj, "");   // a key that went through dh-generate-key
    KeyNumbers k, peer;
    dh_read(obj, k, true);
    value_to_bn(arg(frame, DH_COMPUTE_KEY_ARG_PUBLIC_KEY), &peer.pub, true);
    Pkey own, other;
    pkey_from(own, "DH", {{OSSL_PKEY_PARAM_FFC_P, k.p}, {OSSL_PKEY_PARAM_FFC_G, k.g},
                          {OSSL_PKEY_PARAM_PRIV_KEY, k.priv}, {OSSL_PKEY_PARAM_PUB_KEY, k.pub}});
    pkey_from(other, "DH", {{OSSL_PKEY_PARAM_FFC_P, k.p}, {OSSL_PKEY_PARAM_FFC_G, k.g}, {OSSL_PKEY_PARAM_PUB_KEY, peer.pub}});
    // The secret without its leading zero bytes, as the plain agreement gives it.
    int pad = 0;
    OSSL_PARAM no_padding[] = {{OSSL_EXCHANGE_PARAM_PAD, OSSL_PARAM_INTEGER, &pad, sizeof pad, OSSL_PARAM_UNMODIFIED},
                               {nullptr, 0, nullptr, 0, 0}};
    PkeyCtx ctx(own.k && other.k ? EVP_PKEY_CTX_new_from_pkey(nullptr, own.k, nullptr) : nullptr);
    size_t n = 0;
    bool ok = ctx.c && EVP_PKEY_derive_init(ctx.c) == 1 && EVP_PKEY_CTX_set_params(ctx.c, no_padding) == 1 &&
              EVP_PKEY_derive_set_peer(ctx.c, other.k) == 1 && EVP_PKEY_derive(ctx.c, nullptr, &n) == 1;
    std::vector<uint8_t> secret(n ? n : 1);
    ok = ok && EVP_PKEY_derive(ctx.c, secret.data(), &n) == 1 && n > 0;
    if (!ok) {
        OPENSSL_cleanse(secret.data(), secret.size());
        err_raise(ERR_NO_RETURN);
    }
    Series* s = ser_make((uint64_t)n + 1, 1, false);
    std::memcpy(s->data, secret.data(), n);
    ser_set_tail(s, (uint32_t)n);
    OPENSSL_cleanse(secret.data(), secret.size());
    val_init_series(ResultCell, T_BINARY, s, 0);
    return ResultCell;
}

// ---- DSA ----

static void dsa_read(Context* obj, KeyNumbers& k, bool need_private) {
    value_to_bn(field(obj, "priv-key"), &k.priv, need_private);
    value_to_bn(field(obj, "pub-key"), &k.pub, false);
    value_to_bn(field(obj, "p"), &k.p, true);
    value_to_bn(field(obj, "q"), &k.q, true);
    value_to_bn(field(obj, "g"), &k.g, true);
    if (field(obj, "mont-ri")->type != T_NONE) fields_to_mont(obj, "");
}

static void dsa_key(Pkey& out, const KeyNumbers& k) {
    pkey_from(out, "DSA", {{OSSL_PKEY_PARAM_FFC_P, k.p}, {OSSL_PKEY_PARAM_FFC_Q, k.q}, {OSSL_PKEY_PARAM_FFC_G, k.g},
                           {OSSL_PKEY_PARAM_PRIV_KEY, k.priv}, {OSSL_PKEY_PARAM_PUB_KEY, k.pub}});
}

// The precomputed signing setup is never kept: a copy of a key object signing twice with
// one nonce would give its private key away.
static void dsa_write_back(Context* obj, const KeyNumbers& k) {
    store_bn(obj, "priv-key", k.priv);
    store_bn(obj, "pub-key", k.pub);
    store_bn(obj, "p", k.p);
    store_bn(obj, "q", k.q);
    store_bn(obj, "g", k.g);
    set_field(obj, "kinv", NoneCell);
    set_field(obj, "r", NoneCell);
    mont_to_fields(obj, "", k.p);
}

static Cell* native_dsa_make_key(Context* frame, Position*) {
    if (!ref_on(frame, DSA_MAKE_KEY_REF_GENERATE)) return new_object(DsaPrototype, "crypt-dsa");
    int32_t bits = val_int(arg(frame, DSA_MAKE_KEY_ARG_LENGTH));
    Pkey params;
    KeyNumbers k;
    bool ok = false;
    if (bits > 0) {
        // FIPS 186-2 with a 160-bit q below 2048 bits, FIPS 186-4 with the q of the length above
        OSSL_PARAM_BLD* settings = OSSL_PARAM_BLD_new();
        ok = settings &&
             OSSL_PARAM_BLD_push_utf8_string(settings, OSSL_PKEY_PARAM_FFC_TYPE, bits < 2048 ? "fips186_2" : "fips186_4", 0) == 1 &&
             OSSL_PARAM_BLD_push_size_t(settings, OSSL_PKEY_PARAM_FFC_PBITS, (size_t)bits) == 1 &&
             OSSL_PARAM_BLD_push_size_t(settings, OSSL_PKEY_PARAM_FFC_QBITS, bits < 2048 ? 160 : 0) == 1;
        if (ok) ok = generate_parameters(params, "DSA", settings);
        else OSSL_PARAM_BLD_free(settings);
    }
    halt_if_escaped();
    ok = ok && get_number(params, OSSL_PKEY_PARAM_FFC_P, &k.p) && get_number(params, OSSL_PKEY_PARAM_FFC_Q, &k.q) &&
         get_number(params, OSSL_PKEY_PARAM_FFC_G, &k.g);
    if (!ok) err_raise(ERR_NO_RETURN);
    Cell obj = *new_object(DsaPrototype, "crypt-dsa");
    GcProtect keep;
    gc_protect_value(&obj);
    store_bn(val_context(&obj), "p", k.p);
    store_bn(val_context(&obj), "q", k.q);
    store_bn(val_context(&obj), "g", k.g);
    *ResultCell = obj;
    return ResultCell;
}

static Cell* native_dsa_generate_key(Context* frame, Position*) {
    Cell obj_cell = *arg(frame, DSA_GENERATE_KEY_ARG_OBJ);
    Context* obj = val_context(&obj_cell);
    KeyNumbers k;
    dsa_read(obj, k, false);
    if (!(k.priv ? public_from_private(k) : generate_pair(k, "DSA"))) out_of_range("dsa-generate-key");
    dsa_write_back(obj, k);
    *ResultCell = obj_cell;
    return ResultCell;
}

static std::vector<uint8_t> digest_bytes(const Cell* data) {
    Series* s = val_series(data);
    uint32_t from = val_index(data) < s->tail ? val_index(data) : s->tail;
    return std::vector<uint8_t>(s->data + from, s->data + s->tail);
}

static Cell* native_dsa_make_signature(Context* frame, Position*) {
    if (!ref_on(frame, DSA_MAKE_SIGNATURE_REF_SIGN)) return new_object(DsaSigPrototype, "crypt-dsa-sig");
    Cell obj_cell = *arg(frame, DSA_MAKE_SIGNATURE_ARG_OBJ);
    Context* obj = val_context(&obj_cell);
    std::vector<uint8_t> digest = digest_bytes(arg(frame, DSA_MAKE_SIGNATURE_ARG_DATA));
    KeyNumbers k;
    dsa_read(obj, k, true);
    // The data are the digest as given: no digest is named to the library.
    Pkey key;
    dsa_key(key, k);
    PkeyCtx ctx(key.k ? EVP_PKEY_CTX_new_from_pkey(nullptr, key.k, nullptr) : nullptr);
    size_t n = 0;
    bool ok = ctx.c && EVP_PKEY_sign_init(ctx.c) == 1 &&
              EVP_PKEY_sign(ctx.c, nullptr, &n, digest.data(), digest.size()) == 1;
    std::vector<uint8_t> der(n);
    ok = ok && EVP_PKEY_sign(ctx.c, der.data(), &n, digest.data(), digest.size()) == 1;
    const unsigned char* at = der.data();
    DSA_SIG* sig = ok ? d2i_DSA_SIG(nullptr, &at, (long)n) : nullptr;
    dsa_write_back(obj, k);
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
    Cell obj_cell = *arg(frame, DSA_VERIFY_SIGNATURE_ARG_OBJ);
    Context* obj = val_context(&obj_cell);
    std::vector<uint8_t> digest = digest_bytes(arg(frame, DSA_VERIFY_SIGNATURE_ARG_DATA));
    Context* sig_obj = val_context(arg(frame, DSA_VERIFY_SIGNATURE_ARG_SIGNATURE));
    BIGNUM *r = nullptr, *s = nullptr;
    struct Guard {
        BIGNUM** all[2];
        ~Guard() { for (BIGNUM** b : all) BN_free(*b); }
    } guard{{&r, &s}};
    value_to_bn(field(sig_obj, "r"), &r, true);
    value_to_bn(field(sig_obj, "s"), &s, true);
    KeyNumbers k;
    dsa_read(obj, k, false);
    // The library verifies the signature in its DER form.
    DSA_SIG* sig = DSA_SIG_new();
    if (!sig || !DSA_SIG_set0(sig, r, s)) {
        DSA_SIG_free(sig);
        err_raise(ERR_NO_MEMORY);
    }
    r = s = nullptr;
    int length = i2d_DSA_SIG(sig, nullptr);
    std::vector<uint8_t> der((size_t)(length > 0 ? length : 1));
    unsigned char* into = der.data();
    bool encoded = length > 0 && i2d_DSA_SIG(sig, &into) == length;
    DSA_SIG_free(sig);
    int result = -1;   // an error, also without a public key to verify with
    Pkey key;
    if (encoded && k.pub) dsa_key(key, k);
    PkeyCtx ctx(key.k ? EVP_PKEY_CTX_new_from_pkey(nullptr, key.k, nullptr) : nullptr);
    if (ctx.c && EVP_PKEY_verify_init(ctx.c) == 1)
        result = EVP_PKEY_verify(ctx.c, der.data(), (size_t)length, digest.data(), digest.size());
    dsa_write_back(obj, k);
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
