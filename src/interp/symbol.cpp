// Symbol table: open addressing with double hashing over a prime-sized index, case
// variants chained from their canonical entry, and the CRC-24 used for hashing.
// Relies on series.cpp; the global slot map is filled by context.cpp.
#include "symbol.h"
#include <array>
#include <utility>
#include "debug.h"
#include "error.h"
#include "hooks.h"

// Turns spellings into small integer ids and finds them again by a hash that ignores letter case.
// A lookup probes SymbolIndex, whose slots hold the first spelling met of each word; other case
// forms take no slot and hang from that entry through its next link. New ids are appended to
// SymbolEntries and GlobalSlotMap together, so one id indexes both. Id 0 is a placeholder, which
// lets zero mean an empty slot, the end of a chain or no symbol. sym_init must run before anything
// is interned.
Series* SymbolEntries;
Series* SymbolIndex;
Series* GlobalSlotMap;
// Built at compile time: the option parser compares texts before anything is initialised.
static constexpr std::array<uint8_t, 256> case_table_build(bool fold) {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; i++) t[i] = (uint8_t)i;
    auto pair = [&](int upper, int lower) {
        if (fold) t[lower] = (uint8_t)upper;
        else t[upper] = (uint8_t)lower;
    };
    for (int c = 'A'; c <= 'Z'; c++) pair(c, c + 32);
    // 0xD7 is left out so that it does not fold together with 0xF7. The four pairs after the loop
    // do not follow the distance of 32 and are entered singly.
    for (int c = 0xC0; c <= 0xDE; c++)
        if (c != 0xD7) pair(c, c + 32);
    pair(0x8A, 0x9A);
    pair(0x8D, 0x9D);
    pair(0x8E, 0x9E);
    pair(0x9F, 0xFF);
    return t;
}
constexpr std::array<uint8_t, 256> fold_table = case_table_build(true);
constexpr std::array<uint8_t, 256> lower_table = case_table_build(false);
uint32_t Crc24Table[256];

// Each size is prime, so a nonzero step below the size visits every slot before it repeats.
// sym_prime_count must match the length of this list.
const uint32_t sym_primes[] = {1021, 2039, 4093, 8191, 16381, 32749, 65521, 131071, 262139, 524287, 999983};
const int sym_prime_count = 11;
int SymbolPrimePosition;
uint32_t SymbolCanonicalCount;


// Works out, high bit first, what eight shifts do to each byte value. Byte 1 reaches the top bit
// only at the last shift, so its entry is the polynomial 0x864CFB itself.
static void crc_init() {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t a = 0, b = i << 16;
        for (int k = 0; k < 8; k++) {
            if ((a ^ b) & 0x800000) a = (a << 1) ^ 0x864CFB;
            else a <<= 1;
            b <<= 1;
        }
        Crc24Table[i] = a & 0xFFFFFF;
    }
}

// The start value mixes in the length and the first folded byte, so the result differs from a
// plain CRC-24 of the same bytes. Empty text gives 0.
static uint32_t crc(const uint8_t* text, uint64_t len, const uint8_t* fold) {
    uint32_t h = (uint32_t)len + (len ? fold[text[0]] : 0);
    for (uint64_t i = 0; i < len; i++) {
        uint8_t c = fold[text[i]];
        h = ((h << 8) & 0xFFFFFF) ^ Crc24Table[((h >> 16) & 0xFF) ^ c];
    }
    return h;
}

uint32_t sym_hash(const uint8_t* text, uint64_t len) { return crc(text, len, lower_table.data()); }

uint32_t sym_crc24(const uint8_t* bytes, uint64_t len) {
    static uint8_t identity[256];
    // Entry 1 tells whether the table is filled; entry 0 could not, since its final value is 0
    // too.
    if (!identity[1])
        for (int i = 0; i < 256; i++) identity[i] = (uint8_t)i;
    return crc(bytes, len, identity);
}

// Room for the symbols of the boot and its components (some 2,400), so that neither the index
// nor the entries grow while the boot interns them.
enum { SYM_BOOT_PRIME_POSITION = 3, SYM_BOOT_ENTRIES = 4096 };

void sym_init() {
    crc_init();
    SymbolPrimePosition = SYM_BOOT_PRIME_POSITION;
    SymbolCanonicalCount = 0;
    SymbolIndex = ser_make(sym_primes[SymbolPrimePosition] + 1, 4, false);
    ser_clear_data(SymbolIndex);
    // The tail is the prime itself, and the probes divide by it.
    SymbolIndex->tail = sym_primes[SymbolPrimePosition];
    SymbolEntries = ser_make(SYM_BOOT_ENTRIES, sizeof(Cell), false);
    SymbolEntries->tail = 0;
    val_init_none(ser_append_cell(SymbolEntries));
    GlobalSlotMap = ser_make(SYM_BOOT_ENTRIES, sizeof(Cell), false);
    GlobalSlotMap->tail = 0;
    val_init_none(ser_append_cell(GlobalSlotMap));
    mem_root_block(SymbolIndex)->type = T_IMAGE;   // width 4: marked by flag
    mem_root_block(SymbolEntries);
    mem_root_block(GlobalSlotMap);
}

// The pointer goes stale when the table grows, so take it again after any interning.
static inline Cell* entry(uint32_t id) { return ser_cell(SymbolEntries, id); }
Series* sym_spelling(uint32_t id) { return entry(id)->p.sym.spelling; }
const char* sym_name(uint32_t id) {
    if (id == 0 || id >= SymbolEntries->tail) return "?";
    return (const char*)sym_spelling(id)->data;
}
uint32_t sym_count() { return SymbolEntries->tail - 1; }

// Compares through the same table that sym_hash folds with, so texts that are equal here also
// share a hash and a probe path.
static bool folded_equal(const uint8_t* a, const uint8_t* b, uint64_t len) {
    for (uint64_t i = 0; i < len; i++)
        if (lower_table[a[i]] != lower_table[b[i]]) return false;
    return true;
}

// Does not look for duplicates and needs at least one free slot, or the loop would not end.
static void index_insert(uint32_t* slots, uint32_t size, uint32_t id) {
    Series* sp = sym_spelling(id);
    uint32_t h = sym_hash(sp->data, sp->tail);
    uint32_t step = (h & 0xFFFF) % size;
    // A zero step would test one slot forever. With size 1021, hash 0x3FD gives step 0, raised to
    // 1, and start 0x300, which is 768.
    if (!step) step = 1;
    uint32_t pos = (h & 0xFFFF00) % size;
    while (slots[pos]) {
        pos += step;
        // Position and step are both below the size, so one subtraction is enough to wrap.
        if (pos >= size) pos -= size;
    }
    slots[pos] = id;
}

static void index_grow() {
    if (SymbolPrimePosition + 1 >= sym_prime_count) {
        Cell arg;
        val_init_string(&arg, "symbols", 7);
        err_raise_arg1(ERR_LIMIT_HIT, &arg);
    }
    uint32_t old_size = SymbolIndex->tail;
    uint32_t size = sym_primes[SymbolPrimePosition + 1];
    GcHold hold;
    Series* fresh = ser_make(size + 1, 4, true);
    ser_clear_data(fresh);
    uint32_t* slots = (uint32_t*)fresh->data;
    uint32_t* old = (uint32_t*)SymbolIndex->data;
    // Only ids that had a slot are placed again; case variants stay reachable through their
    // chains.
    for (uint32_t i = 0; i < old_size; i++)
        if (old[i]) index_insert(slots, size, old[i]);
    // The new data replaces the old in the same record.
    std::swap(SymbolIndex->data, fresh->data);
    // Travels with the data pointer, so that each record still describes the block it holds.
    std::swap(SymbolIndex->allocated, fresh->allocated);
    SymbolIndex->tail = size;
    fresh->tail = 0;
    SymbolPrimePosition++;
}

// The room for the entry and its terminator is made beforehand (intern's reserve: the entries
// and the slot map are made alike, grown alike and appended to together, so both have it).
static inline __attribute__((always_inline)) Cell* append_entry(Series* s) {
    Cell* c = ser_cell(s, s->tail++);
    val_init_end(c + 1);
    return c;
}

// A canon of 0 makes the entry its own canonical symbol. The -1 put in the slot map under the same
// id means no global slot yet.
static uint32_t new_entry(const char* text, uint64_t len, uint32_t canon) {
    uint32_t id = SymbolEntries->tail;
    Series* spelling = ser_make_string(text, len);
    Cell* e = append_entry(SymbolEntries);
    val_clear(e, T_SYMBOL);
    e->p.sym.canon = canon ? canon : id;
    e->p.sym.next = 0;
    e->p.sym.spelling = spelling;
    val_init_integer(append_entry(GlobalSlotMap), -1);
    return id;
}

static inline __attribute__((always_inline)) uint32_t intern_inline(const char* text, uint64_t len, uint32_t h);
static uint32_t intern(const char* text, uint64_t len, uint32_t h) { return intern_inline(text, len, h); }

uint32_t sym_intern(const char* text, uint64_t len) {
    // Length 0 asks for the text to be measured, so the text must then end in NUL.
    if (len == 0) len = std::strlen(text);
    uint32_t id = intern(text, len, sym_hash((const uint8_t*)text, len));
    Hooks.symbol_interned(id);
    return id;
}

// The hash must be what sym_hash gives for this text; another value would search the wrong slots
// and could give the same spelling a second id.
uint32_t sym_intern_hashed(const char* text, uint64_t len, uint32_t hash) {
    uint32_t id = intern(text, len, hash);
    Hooks.symbol_interned(id);
    return id;
}

void sym_intern_list(const SymSpelling* list, uint64_t count, uint32_t* ids) {
    for (uint64_t i = 0; i < count; i++) {
        ids[i] = intern_inline(list[i].text, list[i].len, list[i].hash);
        Hooks.symbol_interned(ids[i]);
    }
}

static inline __attribute__((always_inline)) uint32_t intern_inline(const char* text, uint64_t len, uint32_t h) {
    // Variants use no slot, so only first spellings count. At size 8191 the index grows once 4096
    // are present. This must come before the start position is computed, because that depends on
    // the size.
    if (SymbolCanonicalCount > SymbolIndex->tail / 2) index_grow();
    if (SymbolEntries->tail + 2 >= ser_rest(SymbolEntries)) {
        // Room in proportion to the table: each move copies all of it.
        uint32_t more = SymbolEntries->tail / 2 > 256 ? SymbolEntries->tail / 2 : 256;
        GcHold hold;
        ser_reserve(SymbolEntries, more);
        ser_reserve(GlobalSlotMap, more);
    }
    GcHold hold;   // the entry's spelling is reachable only once appended
    const uint8_t* bytes = (const uint8_t*)text;
    uint32_t size = SymbolIndex->tail;
    uint32_t step = (h & 0xFFFF) % size;
    if (!step) step = 1;
    uint32_t pos = (h & 0xFFFF00) % size;
    uint32_t* slots = (uint32_t*)SymbolIndex->data;
    while (slots[pos]) {
        uint32_t id = slots[pos];
        Series* sp = sym_spelling(id);
        // The canonical spelling itself, the usual find, is the chain's first entry.
        if (sp->tail == len && std::memcmp(sp->data, bytes, len) == 0) return id;
        if (sp->tail == len && folded_equal(sp->data, bytes, len)) {
            uint32_t last = id;
            // The canonical text differs only in case, so the chain is searched for the exact
            // spelling; last ends up as the entry to link a new variant to.
            for (uint32_t v = id; v; v = (uint32_t)entry(v)->p.sym.next) {
                Series* vs = sym_spelling(v);
                if (vs->tail == len && std::memcmp(vs->data, bytes, len) == 0) return v;
                last = v;
            }
            // The entry found may itself be an alias, so its canonical id is passed on rather than
            // its own.
            uint32_t variant = new_entry(text, len, sym_canon(id));
            entry(last)->p.sym.next = variant;
            return variant;
        }
        pos += step;
        if (pos >= size) pos -= size;
    }
    uint32_t id = new_entry(text, len, 0);
    slots = (uint32_t*)SymbolIndex->data;
    slots[pos] = id;
    SymbolCanonicalCount++;
    return id;
}

// Answers 0 when the spelling cannot become an alias: it is already a variant of another symbol,
// already has a global slot, or is the symbol itself. Otherwise it is linked to the end of the
// canonical chain and keeps its own index slot.
uint32_t sym_alias(uint32_t id, const char* spelling, uint64_t len) {
    uint32_t alias = sym_intern(spelling, len);
    if (sym_canon(alias) != alias) return 0;
    if (val_int(ser_cell(GlobalSlotMap, alias)) >= 0) return 0;
    if (alias == id) return 0;
    uint32_t canon = sym_canon(id);
    entry(alias)->p.sym.canon = canon;
    uint32_t last = canon;
    while (entry(last)->p.sym.next) last = (uint32_t)entry(last)->p.sym.next;
    entry(last)->p.sym.next = alias;
    return alias;
}

void val_init_word(Cell* c, uint32_t id) { val_init_word_type(c, T_WORD, id); }

void val_init_word_type(Cell* c, int type, uint32_t id) {
    val_clear(c, type);
    c->flags = CELL_UNBOUND;
    c->p.wrd.symbol = id;
}

void val_init_key(Cell* c, const Cell* word) {
    // Read before the clear, so that c and word may be the same cell.
    uint32_t id = val_word_sym(word);
    val_clear(c, T_WORD);
    c->flags = CELL_UNBOUND;
    c->p.key.symbol = id;
    c->p.key.type_pos = 0;
    c->p.key.types = 0;
    c->p.key.canon = sym_canon(id);
}

// The list ends with 0 and the answer is a position from 1, or 0 when absent. Ids are compared
// exactly, so a case variant does not match.
int sym_list_find(const uint32_t* list, uint32_t id) {
    for (int i = 0; list[i]; i++)
        if (list[i] == id) return i + 1;
    return 0;
}
