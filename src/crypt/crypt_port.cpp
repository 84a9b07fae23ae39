// The crypt scheme: bytes written to the port are enciphered or deciphered as whole blocks
// arrive, update finishes the last block, copy or read takes the output so far. The key state
// lives in a record the port owns, out of reach of scripts, and is wiped when the port closes.
// Relies on the port layer and the cipher table of src/crypt.
#include "crypt.h"
#include <vector>
#include <openssl/crypto.h>
#include "crypt/cipher.h"
#include "ports/port.h"

enum { OUTPUT_START = 256, MAX_BLOCK = 16 };

// One per open crypt port; found by the port object it belongs to.
struct CryptRecord {
    Context* owner;
    CipherState cipher;
    uint32_t block;                 // 0: a stream cipher
    bool padding;
    uint8_t held[MAX_BLOCK];        // a partial block waiting for more bytes
    uint32_t held_count;
    uint8_t last[MAX_BLOCK];        // deciphering with padding: the last whole block, which may
    bool last_held;                 // carry the padding, waits for update
};

static std::vector<CryptRecord*> Records;
static Cell* CryptPrototype;

static CryptRecord* record_of(const Cell* port) {
    for (CryptRecord* r : Records)
        if (r->owner == port_ctx(port)) return r;
    return nullptr;
}

static void record_release(const Cell* port) {
    for (size_t i = 0; i < Records.size(); i++)
        if (Records[i]->owner == port_ctx(port)) {
            CryptRecord* r = Records[i];
            cipher_release(&r->cipher);
            OPENSSL_cleanse(r, sizeof *r);
            delete r;
            Records.erase(Records.begin() + (long)i);
            return;
        }
}

// ---- the locals object ----


static void set_local(const Cell* port, const char* name, const Cell* value) {
    if (Cell* f = port_local_field(port, name)) *f = *value;
}

static void set_local_bytes(const Cell* port, const char* name, const uint8_t* bytes, uint32_t n, uint32_t room) {
    GcHold hold;   // reachable from nowhere until stored
    Series* s = ser_make((room > n ? room : n) + 1, 1, false);
    ser_set_tail(s, 0);
    ser_append(s, bytes, n);
    Cell v;
    val_init_series(&v, T_BINARY, s, 0);
    set_local(port, name, &v);
}

static void set_local_int(const Cell* port, const char* name, int32_t n) {
    Cell v;
    val_init_integer(&v, n);
    set_local(port, name, &v);
}

static Cell* fresh_output(const Cell* port) {
    Series* s = ser_make(OUTPUT_START, 1, true);
    ser_set_tail(s, 0);
    Cell v;
    val_init_series(&v, T_BINARY, s, 0);
    set_local(port, "inbuf", &v);
    return port_local_field(port, "inbuf");
}

// The waiting output; its index is how far it has been read. A script that replaced it gets
// a fresh one rather than a crash.
static Cell* output(const Cell* port) {
    Cell* f = port_local_field(port, "inbuf");
    if (!f) err_raise_arg1(ERR_INVALID_SPEC, NoneCell);
    if (!type_is_any_string(f->type) || val_series(f)->width != 1) return fresh_output(port);
    if (val_index(f) > val_series(f)->tail) f->p.ser.index = val_series(f)->tail;
    return f;
}

static void emit(const Cell* port, const uint8_t* bytes, uint64_t n) {
    if (n) ser_append(val_series(output(port)), bytes, n);
}

// What a script may look at: the partial block's bytes and the chaining vector.
static void mirror(const Cell* port, CryptRecord* r) {
    if (!r->block) return;
    set_local_bytes(port, "blockbuf", r->held, r->held_count, r->block);
    set_local_bytes(port, "init-vector", r->cipher.iv, r->block, r->block);
}

// ---- init and open ----

static bool word_is(const Cell* c, const char* name) {
    return type_is_any_word(c->type) && sym_same(val_word_sym(c), sym_intern(name, 0));
}

[[noreturn]] static void bad_spec() { err_raise_arg1(ERR_INVALID_SPEC, NoneCell); }

static int algorithm_row(const Cell* port) {
    Cell* a = port_field(port, PO_ALGORITHM);
    if (!type_is_any_word(a->type)) return CIPHER_BLOWFISH;
    for (int row = 0; row < CIPHER_COUNT; row++)
        if (word_is(a, CipherTable[row].name)) return row;
    bad_spec();
}

// The key's bytes from its index; a binary or another byte string.
static bool key_bytes(const Cell* port, const uint8_t** bytes, uint32_t* length) {
    Cell* k = port_field(port, PO_KEY);
    if (!type_is_any_string(k->type) || val_series(k)->width != 1) return false;
    Series* s = val_series(k);
    uint32_t from = val_index(k) < s->tail ? val_index(k) : s->tail;
    *bytes = s->data + from;
    *length = s->tail - from;
    return true;
}

// The accepted key length in bits for the port's key and strength; 0 when refused.
static uint32_t accepted_bits(const Cell* port, int row) {
    const uint8_t* bytes;
    uint32_t length;
    if (!key_bytes(port, &bytes, &length)) return 0;
    int64_t bits = 8 * (int64_t)length;
    Cell* strength = port_field(port, PO_STRENGTH);
    if (strength->type == T_INTEGER && val_int(strength) < bits) bits = val_int(strength);
    bool exported = word_is(strength, "export");
    uint32_t accepted = CipherTable[row].key_policy(bits, exported);
    // A key shorter than the accepted size is completed with zero bytes (rijndael rounds
    // up); every other row takes only bytes the key has.
    if (row != CIPHER_RIJNDAEL && accepted / 8 > length) return 0;
    return accepted;
}

static void crypt_init(const Cell* port, const Cell* spec) {
    val_init_none(port_field(port, PO_HOST));
    if (spec->type == T_URL) bad_spec();
    Cell* dir = port_field(port, PO_DIRECTION);
    bool encrypt = word_is(dir, "encrypt");
    if (!encrypt && !word_is(dir, "decrypt")) bad_spec();
    int row = algorithm_row(port);
    const char* problem = cipher_problem(row);
    if (*problem) err_raise_text(ERR_INVALID_SPEC, problem);   // never another cipher instead
    Cell* proto = CryptPrototype && CryptPrototype->type == T_OBJECT ? CryptPrototype : port_system_field("standard", "crypt");
    if (!proto || proto->type != T_OBJECT) err_feature_na("crypt");
    Context* locals = ctx_copy(val_context(proto), false);
    val_init_object(ctx_value(locals, 0), T_OBJECT, locals);
    val_init_object(port_field(port, PO_LOCALS), T_OBJECT, locals);
    uint32_t bits = accepted_bits(port, row);
    if (!bits) bad_spec();
    val_init_integer(port_field(port, PO_STRENGTH), (int32_t)bits);
    const CipherEntry& c = CipherTable[row];
    Cell v;
    val_init_logic(&v, encrypt);
    set_local(port, "encrypt", &v);
    set_local(port, "keystate", NoneCell);   // the key state stays in the port's own record
    set_local_int(port, "algorithm", row);
    set_local_int(port, "keystatesize", (int32_t)c.state_size);
    set_local_int(port, "blocksize", (int32_t)c.block_size);
    set_local_bytes(port, "blockbuf", nullptr, 0, c.block_size);
    fresh_output(port);
    uint8_t iv[MAX_BLOCK] = {0};
    Cell* given = port_field(port, PO_INIT_VECTOR);
    if (c.block_size && given->type == T_BINARY) {
        Series* s = val_series(given);
        uint32_t from = val_index(given) < s->tail ? val_index(given) : s->tail;
        uint32_t n = s->tail - from < c.block_size ? s->tail - from : c.block_size;
        std::memcpy(iv, s->data + from, n);
    }
    if (c.block_size) set_local_bytes(port, "init-vector", iv, c.block_size, c.block_size);
    else set_local(port, "init-vector", NoneCell);
    bool ecb = c.block_size && word_is(port_field(port, PO_BLOCK_CHAINING), "ecb");
    set_local_int(port, "block-chaining", ecb ? 0 : 1);
    Cell* pad = port_field(port, PO_PADDING);
    val_init_logic(&v, pad->type == T_LOGIC && val_logic(pad));
    set_local(port, "padding", &v);
}

static int32_t local_int(const Cell* port, const char* name) {
    Cell* f = port_local_field(port, name);
    if (!f || f->type != T_INTEGER) bad_spec();
    return val_int(f);
}

static void crypt_open(const Cell* port, Context* st) {
    record_release(port);   // a record left by an earlier port at this address
    int row = local_int(port, "algorithm");
    if (row < 0 || row >= CIPHER_COUNT) bad_spec();
    uint32_t bits = accepted_bits(port, row);
    Cell* strength = port_field(port, PO_STRENGTH);
    if (!bits || strength->type != T_INTEGER || (uint32_t)val_int(strength) != bits) bad_spec();
    const CipherEntry& c = CipherTable[row];
    auto* r = new CryptRecord{};
    r->owner = port_ctx(port);
    r->block = c.block_size;
    r->cipher.row = row;
    Cell* e = port_local_field(port, "encrypt");
    r->cipher.encrypt = e && e->type == T_LOGIC && val_logic(e);
    r->cipher.chained = local_int(port, "block-chaining") != 0 || !c.block_size;
    Cell* p = port_local_field(port, "padding");
    r->padding = p && p->type == T_LOGIC && val_logic(p);
    Cell* iv = port_local_field(port, "init-vector");
    if (c.block_size && iv && iv->type == T_BINARY) {
        Series* s = val_series(iv);
        std::memcpy(r->cipher.iv, s->data, s->tail < c.block_size ? s->tail : c.block_size);
    }
    const uint8_t* bytes;
    uint32_t length;
    key_bytes(port, &bytes, &length);
    uint32_t want = bits / 8;
    std::vector<uint8_t> key(want, 0);
    std::memcpy(key.data(), bytes, length < want ? length : want);
    int result = c.set_key(&r->cipher, want, key.data());
    OPENSSL_cleanse(key.data(), key.size());
    if (result != CIPHER_OK) {
        cipher_release(&r->cipher);
        delete r;
        if (result == CIPHER_UNAVAILABLE) err_raise_text(ERR_INVALID_SPEC, cipher_problem(row));
        bad_spec();
    }
    Records.push_back(r);
    ps_set_flags(st, (ps_flags(st) | PF_DIRECT | PF_BINARY) & ~(PF_LINES | PF_WITH));
    val_init_integer(ps_field(st, PS_TAIL), 0);
}

static CryptRecord* open_record(const Cell* port) {
    CryptRecord* r = record_of(port);
    if (!r) port_raise_not_open(port);
    return r;
}

// ---- the work ----

// Ciphers whole blocks (or a stream) into out.
static void feed_blocks(CryptRecord* r, const uint8_t* in, uint8_t* out, uint64_t n) {
    const CipherEntry& c = CipherTable[r->cipher.row];
    if (!r->block || r->cipher.chained) {
        c.cbc_or_stream(in, out, n, &r->cipher);
        return;
    }
    for (uint64_t at = 0; at < n; at += r->block) c.ecb(in + at, out + at, &r->cipher);
}

// Hands deciphered blocks out, except that with padding the last block waits for update.
static void emit_blocks(const Cell* port, CryptRecord* r, std::vector<uint8_t>& out) {
    bool hold_back = r->block && r->padding && !r->cipher.encrypt;
    if (hold_back && !out.empty()) {
        if (r->last_held) out.insert(out.begin(), r->last, r->last + r->block);
        std::memcpy(r->last, out.data() + out.size() - r->block, r->block);
        r->last_held = true;
        out.resize(out.size() - r->block);
    }
    emit(port, out.data(), out.size());
    OPENSSL_cleanse(out.data(), out.size());
}

static void crypt_write(const Cell* port, CryptRecord* r, std::vector<uint8_t>& in) {
    uint64_t n = in.size();
    std::vector<uint8_t> out;
    if (!r->block) {
        out.resize(n);
        feed_blocks(r, in.data(), out.data(), n);
        emit_blocks(port, r, out);
        return;
    }
    uint32_t b = r->block;
    if (r->held_count + n < b) {
        std::memcpy(r->held + r->held_count, in.data(), n);
        r->held_count += (uint32_t)n;
        return;
    }
    uint64_t at = 0;
    out.resize(((r->held_count + n) / b) * b);
    uint64_t produced = 0;
    if (r->held_count) {
        at = b - r->held_count;
        std::memcpy(r->held + r->held_count, in.data(), at);
        feed_blocks(r, r->held, out.data(), b);
        produced = b;
        r->held_count = 0;
    }
    uint64_t whole = ((n - at) / b) * b;
    feed_blocks(r, in.data() + at, out.data() + produced, whole);
    at += whole;
    std::memcpy(r->held, in.data() + at, n - at);
    r->held_count = (uint32_t)(n - at);
    emit_blocks(port, r, out);
}

static void crypt_update(const Cell* port, CryptRecord* r) {
    if (!r->block) return;
    uint32_t b = r->block;
    bool encrypt = r->cipher.encrypt;
    std::vector<uint8_t> out;
    if (r->held_count) {
        // Cipher text always comes in whole blocks: a partial one is a damaged message.
        if (!encrypt) err_raise_text(ERR_INVALID_ARG, "cipher text that ends in a partial block");
        uint8_t block[MAX_BLOCK] = {0};
        std::memcpy(block, r->held, r->held_count);
        if (r->padding) block[b - 1] = (uint8_t)(b - r->held_count);
        out.resize(b);
        feed_blocks(r, block, out.data(), b);
        OPENSSL_cleanse(block, sizeof block);
        r->held_count = 0;
    } else if (r->padding && encrypt) {
        uint8_t block[MAX_BLOCK] = {0};
        block[b - 1] = (uint8_t)b;
        out.resize(b);
        feed_blocks(r, block, out.data(), b);
    }
    if (!out.empty()) emit(port, out.data(), out.size());
    if (r->padding && !encrypt && r->last_held) {
        // The count byte ends the message; a count out of range drops nothing.
        uint32_t count = r->last[b - 1];
        uint32_t keep = count >= 1 && count <= b ? b - count : b;
        emit(port, r->last, keep);
        OPENSSL_cleanse(r->last, sizeof r->last);
        r->last_held = false;
    }
}

// ---- the scheme ----

static Cell* sch_crypt(Context* frame, int action) {
    Cell port = *arg(frame, 0);
    Context* st = port_state(&port);
    switch (action) {
    case A_INIT: crypt_init(&port, arg(frame, 1)); return UnsetCell;
    case A_OPEN: crypt_open(&port, st); return UnsetCell;
    case A_WRITE: {
        CryptRecord* r = open_record(&port);
        Cell v = *arg(frame, 1);
        if (!type_is_any_string(v.type) || val_series(&v)->width != 1) err_raise_invalid_arg(&v);
        Series* in = val_series(&v);
        uint64_t from = val_index(&v) > in->tail ? in->tail : val_index(&v);
        uint64_t n = in->tail - from;
        int64_t num = ps_int(st, PS_NUM);
        if (num >= 0 && (uint64_t)num < n) n = (uint64_t)num;
        // Output may grow series and collect; the input bytes are copied out of the way first.
        std::vector<uint8_t> bytes(in->data + from, in->data + from + n);
        crypt_write(&port, r, bytes);
        OPENSSL_cleanse(bytes.data(), bytes.size());
        mirror(&port, r);
        return port_count_result(n);
    }
    case A_UPDATE: {
        CryptRecord* r = open_record(&port);
        crypt_update(&port, r);
        mirror(&port, r);
        return UnsetCell;
    }
    case A_READ: {
        open_record(&port);
        Cell buffer = *arg(frame, 1);
        if (!type_is_any_string(buffer.type) || val_series(&buffer)->width != 1) err_raise_invalid_arg(&buffer);
        gc_protect_value(&buffer);
        int64_t num = ps_int(st, PS_NUM);
        Cell out = *output(&port);
        Series* o = val_series(&out);
        uint64_t left = o->tail - val_index(&out);
        uint64_t n = num > 0 && (uint64_t)num < left ? (uint64_t)num : left;
        if (num <= 0) n = 0;
        if (n) {
            std::vector<uint8_t> bytes(o->data + val_index(&out), o->data + val_index(&out) + n);
            ser_append(val_series(&buffer), bytes.data(), n);
            OPENSSL_cleanse(bytes.data(), bytes.size());
        }
        Cell* f = output(&port);
        f->p.ser.index = val_index(f) + n > val_series(f)->tail ? val_series(f)->tail : val_index(f) + n;
        if (val_index(f) == val_series(f)->tail) {
            // all taken: emptied, and a grown buffer goes back to the starting size
            if (val_series(f)->allocated > OUTPUT_START + 1) fresh_output(&port);
            else {
                ser_set_tail(val_series(f), 0);
                f->p.ser.index = 0;
            }
        }
        gc_unprotect(1);
        return port_count_result(n);
    }
    case A_CLOSE: record_release(&port); return UnsetCell;
    default: port_bad_action(action);
    }
}

// ---- the component ----

static Cell* native_crypt_strength_q(Context*, Position*) {
    val_init_word(ResultCell, sym_intern("full", 0));
    return ResultCell;
}

const NativeRow CryptNatives[1] = {{"crypt-strength?", native_crypt_strength_q}};

bool crypt_component_init() {
    Cell* proto = port_system_field("standard", "crypt");
    if (!CryptPrototype) CryptPrototype = mem_root_cell();
    if (proto) *CryptPrototype = *proto;
    port_register_scheme("crypt", sch_crypt, nullptr);
    return true;
}
