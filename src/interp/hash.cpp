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

static uint32_t hash_raw(const Cell* v, uint32_t buckets) {
    int t = v->type;
    if (type_is_any_word(t)) {
        const char* name = sym_name(sym_canon(val_word_sym(v)));
        return hash_jenkins((const uint8_t*)name, std::strlen(name));
    }
    if (type_is_any_string(t) || t == T_IMAGE) {
        Series* s = val_series(v);
        uint64_t i = series_index(v);
        return hash_jenkins(ser_at(s, i), (s->tail - i) * s->width);
    }
    switch (t) {
    case T_TUPLE: {
        int n = v->p.tuple.length;
        while (n > 0 && v->p.tuple.bytes[n - 1] == 0) n--;   // missing bytes compare as 0
        return hash_jenkins(v->p.tuple.bytes, (uint64_t)n);
    }
    case T_INTEGER: return (uint32_t)val_int(v);
    case T_CHAR: return fold_table[val_int(v) & 0xFF];      // chars compare case-folded
    case T_DECIMAL: case T_MONEY: return key_hash(decimal_key(val_decimal(v)));
    case T_PAIR: return (uint32_t)v->p.pair.x ^ (uint32_t)v->p.pair.y;
    case T_DATE: return date_to_utc(v) & ~(0x7Fu << 9);     // the UTC day: times and zones may differ
    case T_LOGIC: return val_logic(v) ? buckets / 5 : 2 * buckets / 5;
    case T_OBJECT: return (uint32_t)((uintptr_t)val_context(v) / 16);
    default: return 3 * (buckets / 5);                      // time! too: a missing time equals any time
    }
}

uint32_t hash_value(const Cell* v, uint32_t buckets) { return bucket_of(hash_raw(v, buckets), buckets); }

// The buckets a lookup of v walks; returns how many (1 to 3).
static int hash_probe_buckets(const Cell* v, uint32_t buckets, uint32_t out[3]) {
    out[0] = hash_value(v, buckets);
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

static inline HashEntry* entries_of(Series* index) { return (HashEntry*)ser_data(index); }
static inline uint32_t bucket_count(Series* index) { return (uint32_t)entries_of(index)[0].element; }

// Makes sure the index holds at least n entries.
static void index_room(Series* index, uint64_t n) {
    if (index->tail >= n) return;
    ser_expand(index, index->tail, (int64_t)(n - index->tail));
}

static int32_t take_overflow(Series* index) {
    HashEntry* e = entries_of(index);
    int32_t free = e[0].next;
    if ((uint32_t)free >= index->tail) {
        uint64_t more = index->tail / 2 > 16 ? index->tail / 2 : 16;
        index_room(index, index->tail + more);
        e = entries_of(index);
    }
    e[0].next = free + 1;
    return free;
}

static void enter(Series* index, uint32_t bucket, int32_t element) {
    HashEntry* e = entries_of(index);
    if (e[bucket].element == -1) {
        e[bucket].element = element;
        return;
    }
    int32_t o = take_overflow(index);
    e = entries_of(index);
    e[o].next = e[bucket].next;
    e[o].element = element;
    e[bucket].next = o;
}

void hash_rebuild(Cell* hash, uint32_t buckets) {
    Series* s = val_series(hash);
    Series* index = hash->p.ser.extra;
    if (buckets == 0) buckets = hash_index_size(s->tail);
    index_room(index, (uint64_t)buckets + 1 + s->tail);
    if (index->tail < (uint64_t)buckets + 1) dbg_panic(PANIC_HASH2);
    HashEntry* e = entries_of(index);
    for (uint32_t i = 0; i <= buckets; i++) e[i] = HashEntry{-1, -1};
    e[0] = HashEntry{(int32_t)buckets + 1, (int32_t)buckets};
    for (uint32_t i = 0; i < s->tail; i++) enter(index, hash_value(ser_cell(s, i), buckets), (int32_t)i);
}

void hash_make(Cell* value) {
    GcHold hold;
    Series* s = val_series(value);
    uint32_t buckets = hash_index_size(s->tail);
    Series* index = ser_make((uint64_t)buckets + 2 + s->tail, sizeof(HashEntry), false);
    index->tail = buckets + 1 + s->tail;
    value->type = T_HASH;
    value->p.ser.extra = index;
    hash_rebuild(value, buckets);
}

void hash_shift(Cell* hash, uint64_t position, int64_t delta) {
    Series* s = val_series(hash);
    Series* index = hash->p.ser.extra;
    if (!index || position >= s->tail || delta == 0) return;
    uint64_t from = delta > 0 ? position : position + (uint64_t)(-delta);
    HashEntry* e = entries_of(index);
    int32_t used = e[0].next;
    for (int32_t i = 1; i < used; i++)
        if (e[i].element >= 0 && (uint64_t)e[i].element >= from) e[i].element += (int32_t)delta;
}

int hash_delete(Cell* hash, uint64_t position, uint32_t bucket, bool compact) {
    Series* s = val_series(hash);
    Series* index = hash->p.ser.extra;
    uint32_t buckets = bucket_count(index);
    if (bucket == 0) {
        if (position >= s->tail) return 1;
        bucket = hash_value(ser_cell(s, position), buckets);
    }
    HashEntry* e = entries_of(index);
    int32_t element = (int32_t)position;
    int32_t freed;
    if (e[bucket].element == element) {
        freed = e[bucket].next;
        if (freed == -1) {
            e[bucket].element = -1;
            return 0;
        }
        e[bucket] = e[freed];   // the first overflow entry moves into the head
    } else {
        int32_t previous = (int32_t)bucket;
        freed = e[bucket].next;
        uint32_t steps = 0;
        while (freed != -1 && e[freed].element != element) {
            previous = freed;
            freed = e[freed].next;
            if (++steps > index->tail) return 1;
        }
        if (freed == -1) return 1;
        e[previous].next = e[freed].next;
    }
    int32_t last = e[0].next - 1;
    if (compact && freed != last && last > (int32_t)buckets) {
        // The last overflow entry fills the hole; whoever linked to it links to the hole.
        e[freed] = e[last];
        int32_t moved = e[freed].element;
        if (moved < 0 || (uint64_t)moved >= s->tail) return 1;
        uint32_t b = hash_value(ser_cell(s, (uint64_t)moved), buckets);
        int32_t link = (int32_t)b;
        uint32_t steps = 0;
        while (e[link].next != last) {
            link = e[link].next;
            if (link == -1 || ++steps > index->tail) return 1;
        }
        e[link].next = freed;
        e[0].next = last;
    } else if (compact && freed == last) {
        e[0].next = last;
    }
    return 0;
}

int hash_update(Cell* hash, uint64_t position, uint32_t old_bucket) {
    Series* s = val_series(hash);
    Series* index = hash->p.ser.extra;
    uint32_t buckets = bucket_count(index);
    uint32_t bucket = hash_value(ser_cell(s, position), buckets);
    if (old_bucket == bucket) return 0;
    if (old_bucket && hash_delete(hash, position, old_bucket, true)) return 1;
    enter(index, bucket, (int32_t)position);
    return 0;
}

int hash_grow(Cell* hash) {
    Series* s = val_series(hash);
    Series* index = hash->p.ser.extra;
    if (s->tail / 2 < bucket_count(index)) return 0;
    hash_rebuild(hash, hash_index_size(s->tail));
    return 1;
}

uint64_t hash_find(const Cell* hash, uint64_t start, uint64_t span, const Cell* values, uint64_t count,
                   bool case_sensitive, int direction, uint64_t skip) {
    Series* s = val_series(hash);
    Series* index = hash->p.ser.extra;
    uint64_t none = start + span;
    if (count == 0 || count > span) return none;
    if (skip < 1) skip = 1;
    bool by_type = false;   // datatype values match by type, as in a plain block
    for (uint64_t k = 0; k < count; k++) by_type |= values[k].type == T_DATATYPE;
    if (!index || by_type)
        return ser_find_value(hash, (uint32_t)start, (uint32_t)span, values, (uint32_t)count, case_sensitive, direction < 0,
                              (uint32_t)skip);
    uint64_t last = start + span - count;
    auto matches = [&](int32_t element) {
        if (element < 0) return false;
        uint64_t p = (uint64_t)element;
        if (p < start || p > last || p + count > s->tail || (p - start) % skip) return false;
        const Cell* cells = ser_cell(s, p);
        if (cells[0].type != values[0].type) return false;
        for (uint64_t k = 0; k < count; k++)
            if (!find_values_match(&values[k], &cells[k], case_sensitive)) return false;
        return true;
    };
    uint32_t buckets[3];
    int probes = hash_probe_buckets(&values[0], bucket_count(index), buckets);
    HashEntry* e = entries_of(index);
    uint64_t best = none;
    for (int b = 0; b < probes; b++) {
        uint32_t steps = 0;
        for (int32_t i = (int32_t)buckets[b]; i != -1; i = e[i].next) {
            if (matches(e[i].element)) {
                uint64_t p = (uint64_t)e[i].element;
                if (direction == 0) return p;
                if (best == none || (direction > 0 ? p < best : p > best)) best = p;
            }
            if (++steps > index->tail) break;
        }
    }
    return best;
}

// ---- upkeep for the series engine ----

void hash_before_insert(Cell* hash, uint64_t position, uint64_t count) {
    if (hash->p.ser.extra) hash_shift(hash, position, (int64_t)count);
}

// Above this many elements a run leaves the index by a rebuild once the change is made:
// deleting each from a chain of many equal values would walk that chain every time.
static const uint64_t FORGET_LIMIT = 16;

// Entries of the elements at position .. position + count leave the index.
static void hash_forget(Cell* hash, uint64_t position, uint64_t count) {
    Series* index = hash->p.ser.extra;
    if (!index) return;
    bool rebuilt = false;
    for (uint64_t i = position; i < position + count; i++) {
        if (hash_delete(hash, i, 0, true)) {
            if (rebuilt) dbg_panic(PANIC_HASH2);
            hash_rebuild(hash, bucket_count(index));   // elements are still in place here
            rebuilt = true;
            i = position - 1;
        }
    }
}

bool hash_before_remove(Cell* hash, uint64_t position, uint64_t count) {
    if (!hash->p.ser.extra) return false;
    Series* s = val_series(hash);
    if (position >= s->tail) return false;
    if (position + count > s->tail) count = s->tail - position;
    if (count > FORGET_LIMIT) return true;
    hash_forget(hash, position, count);
    hash_shift(hash, position, -(int64_t)count);
    return false;
}

void hash_after_write(Cell* hash, uint64_t position, uint64_t count) {
    Series* index = hash->p.ser.extra;
    if (!index) return;
    for (uint64_t i = position; i < position + count; i++) {
        if (hash_update(hash, i, 0)) {
            hash_rebuild(hash, bucket_count(index));
            break;
        }
    }
    hash_grow(hash);
}

// Overwritten elements leave the index before the engine writes over them.
bool hash_before_overwrite(Cell* hash, uint64_t position, uint64_t count) {
    Series* s = val_series(hash);
    if (!hash->p.ser.extra || position >= s->tail) return false;
    if (position + count > s->tail) count = s->tail - position;
    if (count > FORGET_LIMIT) return true;
    hash_forget(hash, position, count);
    return false;
}

void hash_reindex(Cell* hash) {
    Series* index = hash->p.ser.extra;
    if (!index) return;
    hash_rebuild(hash, bucket_count(index));
    hash_grow(hash);
}

Cell* type_hash(Context* frame, int action) {
    Cell* r = type_series(frame, action);
    if ((action == A_MAKE || action == A_TO || action == A_COPY) && type_is_block_like(r->type)) {
        if (r != ResultCell) *ResultCell = *r;
        hash_make(ResultCell);
        return ResultCell;
    }
    return r;
}
