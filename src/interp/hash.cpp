// hash!: the bucket index over a block's elements (built, grown, shifted and updated in step
// with every change), lookups through it, and the byte hash.
// Relies on find.cpp for matching elements, series_actions.cpp for everything else a hash! does.
#include "hash.h"
#include <cstring>
#include "date.h"
#include "debug.h"
#include "error.h"
#include "find.h"
#include "series_actions.h"

// ---- the byte hash: lookup2 over case-folded bytes ----

#define JENKINS_MIX(a, b, c)             \
    {                                    \
        a -= b; a -= c; a ^= (c >> 13);  \
        b -= c; b -= a; b ^= (a << 8);   \
        c -= a; c -= b; c ^= (b >> 13);  \
        a -= b; a -= c; a ^= (c >> 12);  \
        b -= c; b -= a; b ^= (a << 16);  \
        c -= a; c -= b; c ^= (b >> 5);   \
        a -= b; a -= c; a ^= (c >> 3);   \
        b -= c; b -= a; b ^= (a << 10);  \
        c -= a; c -= b; c ^= (b >> 15);  \
    }

uint32_t hash_jenkins(const uint8_t* k, uint64_t length) {
    uint32_t a = 0x9e3779b9u, b = 0x9e3779b9u, c = 0x9e3779b9u;
    uint64_t len = length;
    auto at = [&](uint64_t i) { return (uint32_t)fold_table[k[i]]; };
    while (len >= 12) {
        a += at(0) + (at(1) << 8) + (at(2) << 16) + (at(3) << 24);
        b += at(4) + (at(5) << 8) + (at(6) << 16) + (at(7) << 24);
        c += at(8) + (at(9) << 8) + (at(10) << 16) + (at(11) << 24);
        JENKINS_MIX(a, b, c);
        k += 12;
        len -= 12;
    }
    c += (uint32_t)length;
    switch (len) {   // the low byte of c holds the length
    case 11: c += at(10) << 24; [[fallthrough]];
    case 10: c += at(9) << 16; [[fallthrough]];
    case 9: c += at(8) << 8; [[fallthrough]];
    case 8: b += at(7) << 24; [[fallthrough]];
    case 7: b += at(6) << 16; [[fallthrough]];
    case 6: b += at(5) << 8; [[fallthrough]];
    case 5: b += at(4); [[fallthrough]];
    case 4: a += at(3) << 24; [[fallthrough]];
    case 3: a += at(2) << 16; [[fallthrough]];
    case 2: a += at(1) << 8; [[fallthrough]];
    case 1: a += at(0); break;
    default: break;
    }
    JENKINS_MIX(a, b, c);
    return c;
}

// ---- value hashes ----

// Decimals compare equal within a few units in the last place, so their key is the double's
// order-preserving integer image with the low bits dropped; equal values have keys at most
// one apart, and lookups probe the neighbouring keys too.
static int64_t decimal_key(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    int64_t m = (bits >> 63) ? -(int64_t)(bits & 0x7FFFFFFFFFFFFFFFull) : (int64_t)bits;
    return m >> 6;
}

static uint32_t key_hash(int64_t key) {
    uint64_t k = (uint64_t)key;
    return (uint32_t)((k ^ (k >> 32)) * 0x9E3779B1u);
}

static inline uint32_t bucket_of(uint32_t h, uint32_t buckets) { return (h & (buckets - 1)) + 1; }

// Up to eight bytes of text, case-folded as fold_table folds each: ASCII letters by bit
// arithmetic on the whole word, a word holding a byte past ASCII byte by byte.
static inline uint64_t fold_word(uint64_t w) {
    if (__builtin_expect(w & 0x8080808080808080ull, 0)) {
        uint64_t folded = 0;
        for (int b = 0; b < 64; b += 8) folded |= (uint64_t)fold_table[(w >> b) & 0xFF] << b;
        return folded;
    }
    // The high bit of each byte: at or past 'a', and past 'z' (no byte carries into the next).
    uint64_t lower = (w + 0x1F1F1F1F1F1F1F1Full) & ~(w + 0x0505050505050505ull) & 0x8080808080808080ull;
    return w ^ (lower >> 2);   // a lower-case letter loses its 0x20
}

static inline uint64_t load_word(const uint8_t* k) {
    uint64_t w;
    std::memcpy(&w, k, sizeof w);
    return w;
}

static inline uint64_t load_half(const uint8_t* k) {
    uint32_t w;
    std::memcpy(&w, k, sizeof w);
    return w;
}

static inline uint64_t text_mix(uint64_t h, uint64_t w) {
    h = (h ^ w) * 0x9FB21C651E98DF25ull;
    return h ^ (h >> 32);
}

// The index's own hash of case-folded bytes (checksum/hash keeps hash_jenkins): eight bytes a
// step, the last step's word ending at the last byte (overlapping the one before), shorter
// texts in one word of their first and last bytes; a final mix makes the low bits the buckets
// take depend on every byte. Equal texts but for case fold to the same bytes, so they hash alike.
static inline __attribute__((always_inline)) uint32_t text_hash(const uint8_t* k, uint64_t n) {
    uint64_t h = n * 0x9E3779B97F4A7C15ull;
    if (n >= 8) {
        const uint8_t* last = k + n - 8;
        for (; k < last; k += 8) h = text_mix(h, fold_word(load_word(k)));
        h = text_mix(h, fold_word(load_word(last)));
    } else if (n >= 4) {
        h = text_mix(h, fold_word(load_half(k) | load_half(k + n - 4) << 32));
    } else if (n > 0) {
        h = text_mix(h, fold_word((uint64_t)k[0] | (uint64_t)k[n / 2] << 8 | (uint64_t)k[n - 1] << 16));
    }
    // A product's bits depend only on the bits below them: the high ones brought down first,
    // the product's high half (the bits the buckets take) depends on every byte.
    h ^= h >> 29;
    h *= 0xFF51AFD7ED558CCDull;
    return (uint32_t)(h >> 32);
}

static inline uint32_t hash_raw(const Cell* v, uint32_t buckets) {
    int t = v->type;
    // Integers scattered: small counts and indexes, the common integer values, would otherwise
    // crowd the first buckets and lengthen the chains every other key shares with them.
    if (t == T_INTEGER) return (uint32_t)val_int(v) * 0x9E3779B1u;
    // Words equal but for case share their canonical symbol.
    if (type_is_any_word(t)) return key_hash(sym_canon(val_word_sym(v)));
    if (type_is_any_string(t) || t == T_IMAGE) {
        Series* s = val_series(v);
        uint64_t i = series_index(v);
        return text_hash(ser_at(s, i), (s->tail - i) * s->width);
    }
    switch (t) {
    case T_TUPLE: {
        int n = v->p.tuple.length;
        while (n > 0 && v->p.tuple.bytes[n - 1] == 0) n--;   // missing bytes compare as 0
        return hash_jenkins(v->p.tuple.bytes, (uint64_t)n);
    }
    case T_CHAR: return fold_table[val_int(v) & 0xFF];      // chars compare case-folded
    case T_DECIMAL: case T_MONEY: return key_hash(decimal_key(val_decimal(v)));
    case T_PAIR: return (uint32_t)v->p.pair.x ^ (uint32_t)v->p.pair.y;
    case T_DATE: return date_to_utc(v) & ~(0x7Fu << 9);     // the UTC day: times and zones may differ
    case T_LOGIC: return val_logic(v) ? buckets / 5 : 2 * buckets / 5;
    case T_OBJECT: return (uint32_t)((uintptr_t)val_context(v) / 16);
    default: return 3 * (buckets / 5);                      // time! too: a missing time equals any time
    }
}

static inline uint32_t bucket_of_value(const Cell* v, uint32_t buckets) {
    // Integers, the common counts beside keys, without the call.
    if (v->type == T_INTEGER) return bucket_of((uint32_t)val_int(v) * 0x9E3779B1u, buckets);
    return bucket_of(hash_raw(v, buckets), buckets);
}

uint32_t hash_value(const Cell* v, uint32_t buckets) { return bucket_of_value(v, buckets); }

// The buckets a lookup of v walks; returns how many (1 to 3).
static inline int hash_probe_buckets(const Cell* v, uint32_t buckets, uint32_t out[3]) {
    out[0] = bucket_of_value(v, buckets);
    if (v->type != T_DECIMAL && v->type != T_MONEY) return 1;
    int64_t key = decimal_key(val_decimal(v));
    int n = 1;
    for (int64_t k = key - 1; k <= key + 1; k += 2) {
        uint32_t b = bucket_of(key_hash(k), buckets);
        bool seen = false;
        for (int i = 0; i < n; i++) seen |= out[i] == b;
        if (!seen) out[n++] = b;
    }
    return n;
}

uint32_t hash_index_size(uint64_t count) {
    if (count <= 256) return 256;
    uint64_t size = 1024;
    while (size < count) {
        size *= 4;
        if (size > 0x80000000ull) dbg_panic(PANIC_HASH1);
    }
    return (uint32_t)size;
}

// ---- the index ----
// Entry 0 holds {bucket count B, head room R}; entries 1 .. B are the bucket heads {first
// entry, last entry}, pointing to themselves while empty; R unused entries follow, then entry
// B + 1 + R + p belongs to element p: {next entry, entry before it}, where the head's own
// number ends the chain both ways, or {-1, -1} while the element is not entered. An element's
// entry follows from its position and the chains are rings, so entering, moving or dropping
// one element costs the same however many equal values share its chain, and a lookup knows
// the last entry without reading it. Elements leaving or entering at the head take or give
// head room, so that no link needs renumbering: a hash! used at its head or as a queue costs
// what a block does.

static inline HashEntry* entries_of(Series* index) { return (HashEntry*)ser_data(index); }
static inline uint32_t bucket_count(Series* index) { return (uint32_t)entries_of(index)[0].next; }
static inline uint32_t head_room(Series* index) { return (uint32_t)entries_of(index)[0].prev; }
static inline int32_t first_element_entry(Series* index) { return (int32_t)(bucket_count(index) + 1 + head_room(index)); }
static inline int32_t entry_of(Series* index, uint64_t position) { return first_element_entry(index) + (int32_t)position; }

uint32_t hash_buckets(const Cell* hash) { return bucket_count(hash->p.ser.extra); }

// Elements the index has entries for (-1: not even its bucket heads).
static int64_t index_covers(Series* index) {
    if (index->tail < 1) return -1;
    return (int64_t)index->tail - (int64_t)bucket_count(index) - 1 - (int64_t)head_room(index);
}

static void index_grow(Series* index, uint64_t n) {
    if (n > 0x7FFFFFFFull) dbg_panic(PANIC_HASH1);
    uint64_t had = index->tail;
    uint64_t more = n - had > had / 2 ? n - had : had / 2;
    ser_expand(index, had, (int64_t)more);
    index->tail = (uint32_t)had;
}

// The index holds n entries; added ones are not entered. It grows by half when full, since
// appending to a hash! adds one entry at a time.
static inline void index_resize(Series* index, uint64_t n) {
    uint64_t had = index->tail;
    if (n > had) {
        if ((n + 1) * sizeof(HashEntry) > index->allocated) index_grow(index, n);
        HashEntry* e = entries_of(index);
        for (uint64_t i = had; i < n; i++) e[i] = HashEntry{-1, -1};
    }
    index->tail = (uint32_t)n;
}

// The entry joins its chain just after the head.
static inline void link_entry(HashEntry* e, uint32_t bucket, int32_t entry) {
    int32_t first = e[bucket].next;
    e[entry] = HashEntry{first, (int32_t)bucket};
    e[first].prev = entry;
    e[bucket].next = entry;
}

static inline bool unlink_entry(HashEntry* e, int32_t entry) {
    int32_t previous = e[entry].prev, next = e[entry].next;
    if (previous < 0) return false;
    e[previous].next = next;
    e[next].prev = previous;
    e[entry] = HashEntry{-1, -1};
    return true;
}

void hash_rebuild(Cell* hash, uint32_t buckets) {
    Series* s = val_series(hash);
    Series* index = hash->p.ser.extra;
    if (buckets == 0) buckets = hash_index_size(s->tail);
    uint64_t n = (uint64_t)buckets + 1 + s->tail;   // every entry is written below
    if ((n + 1) * sizeof(HashEntry) > index->allocated) index_grow(index, n);
    index->tail = (uint32_t)n;
    if (index->tail < (uint64_t)buckets + 1) dbg_panic(PANIC_HASH2);
    HashEntry* e = entries_of(index);
    e[0] = HashEntry{(int32_t)buckets, 0};
    // Each head {i, i}, four at a time in two vector words (bucket counts are multiples of
    // four): a grown index sets many.
    typedef int32_t Heads __attribute__((vector_size(16)));
    Heads low = {1, 1, 2, 2}, high = {3, 3, 4, 4};
    const Heads step = {4, 4, 4, 4};
    uint32_t b = 1;
    for (; b + 3 <= buckets; b += 4, low += step, high += step) {
        std::memcpy(&e[b], &low, sizeof low);
        std::memcpy(&e[b + 2], &high, sizeof high);
    }
    for (; b <= buckets; b++) e[b] = HashEntry{(int32_t)b, (int32_t)b};
    for (uint32_t i = 0; i < s->tail; i++)   // writes every element's entry
        link_entry(e, hash_value(ser_cell(s, i), buckets), entry_of(index, i));
}

void hash_make(Cell* value) {
    GcHold hold;
    Series* s = val_series(value);
    uint32_t buckets = hash_index_size(s->tail);
    Series* index = ser_make((uint64_t)buckets + 2 + s->tail, sizeof(HashEntry), false);
    index->tail = 0;
    value->type = T_HASH;
    value->p.ser.extra = index;
    hash_rebuild(value, buckets);
}

// Links at or past entry `from` move by delta.
static void renumber(HashEntry* e, uint64_t entries, int32_t from, int32_t delta) {
    for (uint64_t i = 1; i < entries; i++) {
        if (e[i].next >= from) e[i].next += delta;
        if (e[i].prev >= from) e[i].prev += delta;
    }
}

// The head room becomes `room` entries: entries open or close just after the bucket heads, and
// every link to an element moves by the difference.
static void set_head_room(Series* index, uint64_t room) {
    uint32_t had = head_room(index);
    if (room == had) return;
    int32_t at = (int32_t)bucket_count(index) + 1;
    if (room > had) {
        uint64_t more = room - had;
        if (index->tail + more > 0x7FFFFFFFull) dbg_panic(PANIC_HASH1);
        renumber(entries_of(index), index->tail, at, (int32_t)more);
        ser_expand(index, (uint64_t)at, (int64_t)more);
        HashEntry* e = entries_of(index);
        for (uint64_t i = 0; i < more; i++) e[at + i] = HashEntry{-1, -1};
    } else {
        uint64_t less = had - room;
        renumber(entries_of(index), index->tail, at + (int32_t)had, -(int32_t)less);
        ser_remove(index, (uint64_t)at, (int64_t)less);
    }
    entries_of(index)[0].prev = (int32_t)room;
}

// Room for about an eighth more elements, as a block makes at its head. Changing the room moves
// every link of the index, buckets included, and a hash that was once large keeps its buckets:
// the room is also an eighth of the whole index, so that the moves cost a constant per element.
static uint64_t room_for(uint64_t elements, const Series* index) { return std::max<uint64_t>(elements, index->tail) / 8 + 16; }

void hash_shift(Cell* hash, uint64_t position, int64_t delta) {
    Series* index = hash->p.ser.extra;
    if (!index || delta == 0) return;
    int64_t covers = index_covers(index);
    if (covers < 0) return;
    if (position > (uint64_t)covers) position = (uint64_t)covers;
    if (position == 0 && covers > 0) {   // at the head: the head room gives or takes the entries
        HashEntry* e = entries_of(index);
        uint32_t room = head_room(index);
        if (delta > 0) {
            if ((uint64_t)delta > room) {
                set_head_room(index, (uint64_t)delta + room_for((uint64_t)covers, index));
                e = entries_of(index);
                room = head_room(index);
            }
            room -= (uint32_t)delta;
            for (uint32_t i = room; i < room + (uint32_t)delta; i++) e[bucket_count(index) + 1 + i] = HashEntry{-1, -1};
            e[0].prev = (int32_t)room;
            return;
        }
        uint64_t count = (uint64_t)-delta;
        if (count > (uint64_t)covers) count = (uint64_t)covers;
        int32_t first = first_element_entry(index);
        for (uint64_t i = 0; i < count; i++) unlink_entry(e, first + (int32_t)i);
        e[0].prev = (int32_t)(room + count);
        // Room far beyond what the elements left need is given back.
        uint64_t left = (uint64_t)covers - count;
        if (head_room(index) > 2 * room_for(left, index)) set_head_room(index, room_for(left, index));
        return;
    }
    int32_t from = entry_of(index, position);
    if (delta > 0) {   // not-entered entries open at the position
        if (position == (uint64_t)covers) {
            index_resize(index, index->tail + (uint64_t)delta);
            return;
        }
        if (index->tail + (uint64_t)delta > 0x7FFFFFFFull) dbg_panic(PANIC_HASH1);
        renumber(entries_of(index), index->tail, from, (int32_t)delta);
        ser_expand(index, (uint64_t)from, delta);
        HashEntry* e = entries_of(index);
        for (int64_t i = 0; i < delta; i++) e[from + i] = HashEntry{-1, -1};
        return;
    }
    uint64_t count = (uint64_t)-delta;   // the entries there leave their chains and close up
    if (count > (uint64_t)covers - position) count = (uint64_t)covers - position;
    if (count == 0) return;
    HashEntry* e = entries_of(index);
    for (uint64_t i = 0; i < count; i++) unlink_entry(e, from + (int32_t)i);
    renumber(e, index->tail, from + (int32_t)count, -(int32_t)count);
    ser_remove(index, (uint64_t)from, (int64_t)count);
}

int hash_delete(Cell* hash, uint64_t position) {
    Series* index = hash->p.ser.extra;
    int64_t covers = index_covers(index);
    if (covers < 0 || position >= (uint64_t)covers) return 1;
    return unlink_entry(entries_of(index), entry_of(index, position)) ? 0 : 1;
}

// The element's entry joins bucket, leaving old_bucket's chain when that is another.
static inline __attribute__((always_inline)) void rebucket(Series* index, uint64_t position, uint32_t bucket, uint32_t old_bucket) {
    HashEntry* e = entries_of(index);
    int32_t entry = entry_of(index, position);
    if (e[entry].prev != -1) {
        if (old_bucket == bucket) return;
        unlink_entry(e, entry);   // from whichever chain holds it
    }
    link_entry(e, bucket, entry);
}

// The element's entry joins the bucket of its value, leaving the old bucket's chain if it is in
// another; 1 when the index is out of step and must be built again.
static inline int update_entry(Cell* hash, uint64_t position, uint32_t old_bucket) {
    Series* s = val_series(hash);
    Series* index = hash->p.ser.extra;
    if (index_covers(index) != (int64_t)s->tail || position >= s->tail) return 1;
    rebucket(index, position, bucket_of_value(ser_cell(s, position), bucket_count(index)), old_bucket);
    return 0;
}

int hash_update(Cell* hash, uint64_t position, uint32_t old_bucket) { return update_entry(hash, position, old_bucket); }

static void __attribute__((noinline)) poke_general(Cell* hash, uint64_t position, const Cell* value) {
    Series* s = val_series(hash);
    Series* index = hash->p.ser.extra;
    Cell* slot = ser_cell(s, position);
    uint32_t buckets = bucket_count(index);
    uint32_t old_bucket = bucket_of_value(slot, buckets);
    *slot = *value;
    slot->markers &= ~MARK_NEWLINE;
    if (index_covers(index) != (int64_t)s->tail || position >= s->tail) {
        hash_rebuild(hash, 0);
        return;
    }
    rebucket(index, position, bucket_of_value(slot, buckets), old_bucket);
}

// An integer over an integer (a count kept beside a key) moves between buckets with no call;
// anything else takes the general poke.
void hash_poke(Cell* hash, uint64_t position, const Cell* value) {
    Series* s = val_series(hash);
    Series* index = hash->p.ser.extra;
    if (position >= s->tail || value->type != T_INTEGER || ser_cell(s, position)->type != T_INTEGER ||
        index_covers(index) != (int64_t)s->tail)
        return poke_general(hash, position, value);
    Cell* slot = ser_cell(s, position);
    uint32_t buckets = bucket_count(index);
    uint32_t old_bucket = bucket_of_value(slot, buckets);
    *slot = *value;
    slot->markers &= ~MARK_NEWLINE;
    rebucket(index, position, bucket_of_value(slot, buckets), old_bucket);
}

// At most one element per bucket on average, so that a lookup walks about one entry besides
// its hits.
int hash_grow(Cell* hash) {
    Series* s = val_series(hash);
    Series* index = hash->p.ser.extra;
    if (s->tail <= bucket_count(index)) return 0;
    hash_rebuild(hash, hash_index_size(s->tail));
    return 1;
}

// Units of a text value from its index (clipped to its tail), as compare_equal_text reads them.
static inline const uint8_t* text_units(const Cell* v, uint64_t* count) {
    const Series* s = val_series(v);
    uint64_t i = series_index(v);
    *count = s->tail - i;
    return ser_at(s, i);
}

// The walk of the probed chains: candidates p in start .. last, at a multiple of skip from start,
// whose element has the sought datatype, confirmed by match(p). A candidate that could not
// better the match in hand is not compared.
template <class Match>
static inline __attribute__((always_inline)) uint64_t walk_chains(const HashEntry* e, const uint32_t* probe, int probes, int32_t base, uint64_t limit,
                                   const Cell* cells, int type, uint64_t start, uint64_t last, uint64_t skip,
                                   int direction, uint64_t none, Match match) {
    uint64_t best = none, range = last - start;
    for (int b = 0; b < probes; b++) {
        uint64_t steps = 0;
        // The ring closes at its head, numbered below every element's entry.
        for (int32_t i = e[probe[b]].next; i >= base; i = e[i].next) {
            if (++steps > limit) break;   // a broken ring
            uint64_t p = (uint64_t)(i - base);
            if (cells[p].type != type || p - start > range) continue;   // below start wraps past range
            if (skip > 1 && (p - start) % skip) continue;
            if (best != none && (direction > 0 ? p > best : p < best)) continue;
            if (!match(p)) continue;
            if (direction == 0) return p;
            best = p;
        }
    }
    return best;
}

// hash_find's body, inlined into the plain find and select of one value with their constants.
static inline __attribute__((always_inline)) uint64_t find_in(const Cell* hash, uint64_t start, uint64_t span,
                                                              const Cell* values, uint64_t count, bool case_sensitive,
                                                              int direction, uint64_t skip) {
    Series* s = val_series(hash);
    Series* index = hash->p.ser.extra;
    uint64_t none = start + span;
    if (count == 0 || count > span) return none;
    if (skip < 1) skip = 1;
    bool by_type = values[0].type == T_DATATYPE;   // datatype values match by type, as in a plain block
    for (uint64_t k = 1; k < count; k++) by_type |= values[k].type == T_DATATYPE;
    // An index that no longer covers every element (changed behind its back) is not trusted.
    if (!index || by_type || index_covers(index) != (int64_t)s->tail)
        return compare_find_value(hash, (uint32_t)start, (uint32_t)span, values, (uint32_t)count, case_sensitive, direction < 0,
                              (uint32_t)skip);
    if (count > s->tail) return none;
    uint64_t last = start + span - count;
    if (last > s->tail - count) last = s->tail - count;   // the run ends within the elements
    if (last < start) return none;
    uint32_t buckets = bucket_count(index);
    int32_t base = entry_of(index, 0);
    const Cell* cells = ser_cells(s);   // the index covers the elements: every entry's is there
    int type = values[0].type;
    uint32_t probe[3];
    int probes;
    uint64_t n;
    const uint8_t* text = nullptr;
    if (type_is_any_string(type)) {   // as hash_raw hashes it, the text at hand for the matcher
        text = text_units(&values[0], &n);
        probe[0] = bucket_of(text_hash(text, n * val_series(&values[0])->width), buckets);
        probes = 1;
    } else {
        probes = hash_probe_buckets(&values[0], buckets, probe);
    }
    const HashEntry* e = entries_of(index);
    uint64_t limit = index->tail;
    auto rest = [&](uint64_t p) {   // the values after the first
        for (uint64_t k = 1; k < count; k++)
            if (!find_values_match(&values[k], &cells[p + k], case_sensitive)) return false;
        return true;
    };
    // Keys of text and integers, the common ones, are matched here as find_values_match would.
    if (type_is_any_string(type) && type != T_BINARY) {
        return walk_chains(e, probe, probes, base, limit, cells, type, start, last, skip, direction, none,
                           [&](uint64_t p) __attribute__((always_inline)) {
            uint64_t m;
            const uint8_t* units = text_units(&cells[p], &m);
            return m == n && compare_equal_units(text, units, n, case_sensitive) && rest(p);
        });
    }
    if (type == T_INTEGER) {
        int32_t key = val_int(&values[0]);
        return walk_chains(e, probe, probes, base, limit, cells, type, start, last, skip, direction, none,
                           [&](uint64_t p) { return val_int(&cells[p]) == key && rest(p); });
    }
    return walk_chains(e, probe, probes, base, limit, cells, type, start, last, skip, direction, none, [&](uint64_t p) {
        return find_values_match(&values[0], &cells[p], case_sensitive) && rest(p);
    });
}

uint64_t hash_find(const Cell* hash, uint64_t start, uint64_t span, const Cell* values, uint64_t count,
                   bool case_sensitive, int direction, uint64_t skip) {
    return find_in(hash, start, span, values, count, case_sensitive, direction, skip);
}

// ---- upkeep for the series engine ----

// An index out of step with its elements (changed behind its back) is built again.
static void keep_in_step(Cell* hash) {
    Series* index = hash->p.ser.extra;
    if (index_covers(index) != (int64_t)val_series(hash)->tail) hash_rebuild(hash, bucket_count(index));
}

void hash_before_insert(Cell* hash, uint64_t position, uint64_t count) {
    Series* index = hash->p.ser.extra;
    if (!index) return;
    keep_in_step(hash);
    if (position >= val_series(hash)->tail) index_resize(index, index->tail + count);   // appended
    else hash_shift(hash, position, (int64_t)count);
}

void hash_before_remove(Cell* hash, uint64_t position, uint64_t count) {
    if (!hash->p.ser.extra) return;
    keep_in_step(hash);
    hash_shift(hash, position, -(int64_t)count);
}

// Overwritten elements leave the index before the engine writes over them.
void hash_before_overwrite(Cell* hash, uint64_t position, uint64_t count) {
    if (!hash->p.ser.extra) return;
    keep_in_step(hash);
    Series* s = val_series(hash);
    for (uint64_t i = position; i < position + count && i < s->tail; i++) hash_delete(hash, i);
}

void hash_after_write(Cell* hash, uint64_t position, uint64_t count) {
    Series* index = hash->p.ser.extra;
    if (!index) return;
    Series* s = val_series(hash);
    if (index_covers(index) != (int64_t)s->tail || position + count > s->tail) {
        hash_rebuild(hash, bucket_count(index));
    } else {
        uint32_t buckets = bucket_count(index);
        HashEntry* e = entries_of(index);
        for (uint64_t i = position; i < position + count; i++) {
            int32_t entry = entry_of(index, i);
            unlink_entry(e, entry);   // when the element was entered
            link_entry(e, hash_value(ser_cell(s, i), buckets), entry);
        }
    }
    hash_grow(hash);
}

// find_in for one text value (not binary), forward, at every position from start to the tail:
// the common lookup of a hash! of text keys, in a walk of its own that keeps few values live.
static uint64_t __attribute__((noinline)) find_text_plain(const Cell* hash, uint64_t start, const Cell* value) {
    Series* s = val_series(hash);
    Series* index = hash->p.ser.extra;
    uint64_t none = s->tail;
    if (start >= s->tail) return none;
    if (!index || index_covers(index) != (int64_t)s->tail)
        return compare_find_value(hash, (uint32_t)start, (uint32_t)(s->tail - start), value, 1, false, false, 1);
    uint64_t n;
    const uint8_t* text = text_units(value, &n);
    const HashEntry* e = entries_of(index);
    int32_t base = entry_of(index, 0);
    const Cell* cells = ser_cells(s);
    int type = value->type;
    uint64_t best = none, steps = 0, limit = index->tail;
    for (int32_t i = e[bucket_of(text_hash(text, n * val_series(value)->width), bucket_count(index))].next; i >= base;
         i = e[i].next) {
        if (++steps > limit) break;   // a broken ring
        uint64_t p = (uint64_t)(i - base);
        // Below start, or after the first match in hand (every element is below the tail).
        if (cells[p].type != type || p < start || p >= best) continue;
        uint64_t m;
        const uint8_t* units = text_units(&cells[p], &m);
        if (m == n && compare_equal_units(text, units, n, false)) best = p;
    }
    return best;
}

// find_in with the constants of a plain find or select of one value.
static uint64_t __attribute__((noinline)) find_value_plain(const Cell* hash, uint64_t start, uint64_t span, const Cell* value) {
    return find_in(hash, start, span, value, 1, false, 1, 1);
}

Cell* hash_find_plain(const Cell* hash, const Cell* value, bool find) {
    GcHold hold;   // as the handler's
    Series* s = val_series(hash);
    uint64_t N = series_index(hash);
    uint64_t span = s->tail - N;
    uint64_t found = type_is_any_string(value->type) && value->type != T_BINARY ? find_text_plain(hash, N, value)
                                                                               : find_value_plain(hash, N, span, value);
    if (found >= N + span) return NoneCell;
    if (find) {
        *ResultCell = *hash;
        ResultCell->markers = 0;
        val_set_index(ResultCell, found);
        return ResultCell;
    }
    if (found + 1 >= s->tail) return NoneCell;
    *ResultCell = *ser_cell(s, found + 1);
    ResultCell->markers &= ~MARK_NEWLINE;
    return ResultCell;
}

Cell* type_hash(Context* frame, int action) {
    // Lookups and writes go straight to the engine, as the series handler sends them.
    if (action == A_FIND || action == A_SELECT || action == A_INSERT || action == A_CHANGE) return series_modify(frame, action);
    Cell* r = type_series(frame, action);
    if ((action == A_MAKE || action == A_TO || action == A_COPY) && type_is_block_like(r->type)) {
        if (r != ResultCell) *ResultCell = *r;
        hash_make(ResultCell);
        return ResultCell;
    }
    return r;
}
