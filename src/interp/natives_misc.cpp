// Word aliases, the cloak scrambler, the browser path, and the natives this platform lacks.
// Relies on symbol.h for aliases, the SHA-1 row of checksum.h for cloak keys and the file
// device for local path forms.
#include "natives_misc.h"
#include <vector>
#include "checksum.h"
#include "collector.h"
#include "series_actions.h"
#include "host.h"
#include "interp/boot_slots_core.h"

Cell* BrowserPathCell = nullptr;

void natives_misc_init() {
    BrowserPathCell = mem_root_cell();
    val_init_none(BrowserPathCell);
}

static inline const uint8_t* text_at(const Cell* c) { return ser_at(val_series(c), series_index(c)); }
static inline uint64_t text_length(const Cell* c) { return val_series(c)->tail - series_index(c); }

Cell* native_alias(Context* frame, Position*) {
    Cell* word = arg(frame, ALIAS_ARG_WORD);
    Cell* name = arg(frame, ALIAS_ARG_NAME);
    uint64_t n = text_length(name);
    if (n == 0) err_raise_invalid_arg(name);   // an empty spelling can never be read back
    uint32_t id = sym_alias(val_word_sym(word), (const char*)text_at(name), n);
    if (!id) err_raise_arg1(ERR_ALREADY_USED, name);
    val_init_word(ResultCell, id);
    return ResultCell;
}

// ---- cloak ----
// Obfuscation, not encryption: byte 0 depends only on the other bytes, never on the key.

enum : uint8_t { CLOAK_START = 0xA7 };   // first value of the check byte, both directions

static uint8_t cloak_check(const uint8_t* p, uint64_t n) {
    uint8_t c = CLOAK_START;
    for (uint64_t i = 1; i < n; i++) c = (uint8_t)(c + p[i]);
    return c;
}

// The key bytes from the key's index: as given under /with, else the SHA-1 digest of the key
// repeated to 20 bytes (a longer key is hashed whole).
static std::vector<uint8_t> cloak_key(const Cell* key, bool with) {
    const uint8_t* k = text_at(key);
    uint64_t n = text_length(key);
    if (n == 0) err_raise_invalid_arg(key);   // no built-in key: an empty key protects nothing
    if (with) return std::vector<uint8_t>(k, k + n);
    uint64_t m = n < 20 ? 20 : n;
    std::vector<uint8_t> repeated(m);
    for (uint64_t i = 0; i < m; i++) repeated[i] = k[i % n];
    std::vector<uint8_t> digest(20);
    HashMethodTable[HASH_SHA1].digest(repeated.data(), m, digest.data());
    return digest;
}

static Cell* cloak(Context* frame, bool encode) {
    Cell* data = arg(frame, ENCLOAK_ARG_DATA);
    std::vector<uint8_t> key = cloak_key(arg(frame, ENCLOAK_ARG_KEY), ref_on(frame, ENCLOAK_REF_WITH));   // copied: data may be the key
    uint64_t n = text_length(data), k = key.size();
    if (n == 0) return data;
    uint8_t* p = ser_at(val_series(data), series_index(data));
    if (encode) {
        p[0] ^= cloak_check(p, n);
        for (uint64_t i = 1; i < n; i++) p[i] ^= p[i - 1] ^ key[i % k];
    } else {
        for (uint64_t i = n - 1; i >= 1; i--) p[i] ^= p[i - 1] ^ key[i % k];
        p[0] ^= cloak_check(p, n);
    }
    return data;
}

Cell* native_encloak(Context* frame, Position*) { return cloak(frame, true); }
Cell* native_decloak(Context* frame, Position*) { return cloak(frame, false); }

// ---- browser path ----

Cell* native_set_browser_path(Context* frame, Position*) {
    Cell path = *arg(frame, SET_BROWSER_PATH_ARG_PATH);
    GcHold hold;
    Cell prior;
    if (BrowserPathCell->type == T_STRING) {   // kept in the local form; answered in ours
        Series* s = val_series(BrowserPathCell);
        val_init_series(&prior, T_FILE, ser_make_string((const char*)ser_data(s), s->tail), 0);
    } else {
        val_init_none(&prior);
    }
    if ((path.type == T_FILE || path.type == T_STRING) && text_length(&path) > 0) {
        Series* local = path.type == T_FILE ? Ports.file_local_path(&path)
                                            : ser_make_string((const char*)text_at(&path), text_length(&path));
        val_init_series(BrowserPathCell, T_STRING, local, 0);
    } else {
        val_init_none(BrowserPathCell);
    }
    *ResultCell = prior;
    return ResultCell;
}

Cell* native_do_browser(Context*, Position*) { return NoneCell; }   // no browser scripting here

// ---- not on this platform ----

Cell* native_run(Context*, Position*) { err_raise(ERR_FEATURE_NA); }
Cell* native_create_link(Context*, Position*) { err_raise(ERR_FEATURE_NA); }

// Functions serving several natives or actions read the slots of the first.
static_assert(DECLOAK_ARG_DATA == ENCLOAK_ARG_DATA, "decloak is read through the slots of encloak");
static_assert(DECLOAK_ARG_KEY == ENCLOAK_ARG_KEY, "decloak is read through the slots of encloak");
static_assert(DECLOAK_REF_WITH == ENCLOAK_REF_WITH, "decloak is read through the slots of encloak");
