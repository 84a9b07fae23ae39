// The pre-scanned boot image: writer (run by the build-time image maker) and reader (run at
// every start). Relies on series.cpp for makers and symbol.cpp for interning.
//
// Layout: 8 bytes of magic, the body's length and its checksum (8 bytes each, little-endian),
// then the body: a header flag byte and one or two sections. A section is its symbol count and
// spellings (varint length, bytes), then its block. A block is its length, its cells and the
// markers of its end cell. A cell is its type, flags and markers bytes, then: a word its symbol
// position; a string its index, length and bytes; a block its index and block; a scalar its
// 24 payload bytes.
#include "bootimg.h"
#include <array>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <unordered_map>
#include <unordered_set>
#include "context.h"
#include "symbol.h"

static const uint8_t IMAGE_MAGIC[8] = {'V', 'N', 'I', 'M', 'G', 2, '\r', '\n'};   // 2: the eight-lane checksum
enum { IMAGE_HEAD = 24, IMAGE_DEPTH_MAX = 10000, IMAGE_SHORT_BLOCK = 7 };

// Scalars whose payload holds no pointer: stored as their bytes.
static constexpr bool plain_scalar(int t) {
    return t == T_UNSET || t == T_DATATYPE || (t >= T_NONE && t <= T_TUPLE && t != T_EVENT);
}

// A Fletcher sum over 8-byte words in eight lanes (word k of each 64 bytes in lane k): a
// changed, lost or moved word changes it. The lanes let the reader sum two words an instruction.
static uint64_t image_checksum(const uint8_t* p, size_t n) {
    enum { LANES = 8 };
    uint64_t a[LANES] = {0x9E3779B97F4A7C15ull ^ n}, b[LANES] = {};
    size_t i = 0;
#ifdef __SSE2__
    __m128i a0 = _mm_set_epi64x(0, (long long)a[0]), a1 = _mm_setzero_si128(), a2 = a1, a3 = a1;
    __m128i b0 = a1, b1 = a1, b2 = a1, b3 = a1;
    for (; i + 64 <= n; i += 64) {
        a0 = _mm_add_epi64(a0, _mm_loadu_si128((const __m128i*)(p + i)));
        a1 = _mm_add_epi64(a1, _mm_loadu_si128((const __m128i*)(p + i + 16)));
        a2 = _mm_add_epi64(a2, _mm_loadu_si128((const __m128i*)(p + i + 32)));
        a3 = _mm_add_epi64(a3, _mm_loadu_si128((const __m128i*)(p + i + 48)));
        b0 = _mm_add_epi64(b0, a0);
        b1 = _mm_add_epi64(b1, a1);
        b2 = _mm_add_epi64(b2, a2);
        b3 = _mm_add_epi64(b3, a3);
    }
    _mm_storeu_si128((__m128i*)a, a0);
    _mm_storeu_si128((__m128i*)(a + 2), a1);
    _mm_storeu_si128((__m128i*)(a + 4), a2);
    _mm_storeu_si128((__m128i*)(a + 6), a3);
    _mm_storeu_si128((__m128i*)b, b0);
    _mm_storeu_si128((__m128i*)(b + 2), b1);
    _mm_storeu_si128((__m128i*)(b + 4), b2);
    _mm_storeu_si128((__m128i*)(b + 6), b3);
#else
    for (; i + 64 <= n; i += 64)
        for (int k = 0; k < LANES; k++) {
            uint64_t w;
            std::memcpy(&w, p + i + 8 * k, 8);
            a[k] += w;
            b[k] += a[k];
        }
#endif
    // The words and bytes after the last 64 go to lane 0.
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        a[0] += w;
        b[0] += a[0];
    }
    for (; i < n; i++) {
        a[0] += p[i];
        b[0] += a[0];
    }
    uint64_t h = 0;
    for (int k = 0; k < LANES; k++) h = (h * 0x100000001B3ull) ^ a[k] ^ (b[k] * 0x100000001B3ull) ^ (b[k] >> 29);
    return h;
}

// ---- writer ----

struct ImageWriter {
    std::string out;
    std::unordered_map<uint32_t, uint32_t> local;   // symbol id -> position in the section
    std::unordered_set<const Series*> seen;
    std::string why;
};

static void put_varint(std::string& out, uint64_t n) {
    while (n >= 0x80) {
        out.push_back((char)(n | 0x80));
        n >>= 7;
    }
    out.push_back((char)n);
}

static void put_u64(std::string& out, size_t at, uint64_t n) {
    for (int k = 0; k < 8; k++) out[at + k] = (char)(n >> (8 * k));
}

static bool put_block(ImageWriter& w, const Series* s, int depth);

static bool put_series_use(ImageWriter& w, const Series* s) {
    if (!s || s->external || s->freed || !w.seen.insert(s).second) {
        w.why = "a series that is shared, foreign or missing";
        return false;
    }
    return true;
}

static bool put_cell(ImageWriter& w, const Cell* c, int depth) {
    int t = c->type;
    if (c->spare || c->extra) {
        w.why = "a cell with spare bits set";
        return false;
    }
    w.out.push_back((char)t);
    w.out.push_back((char)c->flags);
    w.out.push_back((char)c->markers);
    if (type_is_any_word(t)) {
        auto found = w.local.find(c->p.wrd.symbol);
        if (found == w.local.end() || c->p.wrd.spare || c->p.wrd.index || c->p.wrd.context) {
            w.why = "a bound word or one the scan did not intern";
            return false;
        }
        put_varint(w.out, found->second);
        return true;
    }
    if (type_is_any_string(t) || type_is_block_like(t)) {
        const Series* s = val_series(c);
        if (c->p.ser.extra || !put_series_use(w, s)) {
            if (w.why.empty()) w.why = "a series value with extra data";
            return false;
        }
        put_varint(w.out, c->p.ser.index);
        if (type_is_block_like(t)) return put_block(w, s, depth + 1);
        if (s->width != 1) {
            w.why = "a string of wide units";
            return false;
        }
        put_varint(w.out, s->tail);
        w.out.append((const char*)s->data, s->tail);
        return true;
    }
    if (!plain_scalar(t)) {
        w.why = std::string("a value of datatype ") + std::to_string(t);
        return false;
    }
    w.out.append((const char*)&c->p, sizeof c->p);
    return true;
}

static bool put_block(ImageWriter& w, const Series* s, int depth) {
    if (depth > IMAGE_DEPTH_MAX || s->width != sizeof(Cell)) {
        w.why = "a block nested too deep or of odd width";
        return false;
    }
    put_varint(w.out, s->tail);
    for (uint32_t i = 0; i < s->tail; i++)
        if (!put_cell(w, ser_cell(s, i), depth)) return false;
    w.out.push_back((char)ser_cell(s, s->tail)->markers);
    return true;
}

static bool put_section(ImageWriter& w, const ImageSection& section) {
    if (section.block->type != T_BLOCK || val_index(section.block) != 0) {
        w.why = "a section that is not a whole block";
        return false;
    }
    w.local.clear();
    std::vector<uint32_t> order;
    for (uint32_t id : section.symbols)
        if (w.local.emplace(id, (uint32_t)order.size()).second) order.push_back(id);
    put_varint(w.out, order.size());
    for (uint32_t id : order) {
        const Series* sp = sym_spelling(id);
        put_varint(w.out, sp->tail);
        w.out.append((const char*)sp->data, sp->tail);
        uint32_t h = sym_hash(sp->data, sp->tail);
        for (int k = 0; k < 3; k++) w.out.push_back((char)(h >> (8 * k)));
    }
    const Series* s = val_series(section.block);
    return put_series_use(w, s) && put_block(w, s, 0);
}

bool bootimg_write(const ImageSection* header, const ImageSection& body, std::string* out, std::string* why) {
    ImageWriter w;
    w.out.assign((const char*)IMAGE_MAGIC, sizeof IMAGE_MAGIC);
    w.out.append(16, '\0');
    w.out.push_back(header ? 1 : 0);
    bool ok = (!header || put_section(w, *header)) && put_section(w, body);
    if (!ok) {
        *why = w.why;
        return false;
    }
    *out = std::move(w.out);
    bootimg_seal(out);
    return true;
}

void bootimg_seal(std::string* image) {
    size_t n = image->size() - IMAGE_HEAD;
    put_u64(*image, 8, n);
    put_u64(*image, 16, image_checksum((const uint8_t*)image->data() + IMAGE_HEAD, n));
}

// ---- reader ----

bool bootimg_is_image(const uint8_t* data, size_t size) {
    return size >= IMAGE_HEAD && std::memcmp(data, IMAGE_MAGIC, sizeof IMAGE_MAGIC) == 0;
}

static uint64_t get_u64(const uint8_t* p) {
    uint64_t n = 0;
    for (int k = 0; k < 8; k++) n |= (uint64_t)p[k] << (8 * k);
    return n;
}

static bool get_varint_long(ImageReader* r, uint64_t* n) {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (r->at == r->end) return false;
        uint8_t b = *r->at++;
        v |= (uint64_t)(b & 0x7F) << shift;
        if (!(b & 0x80)) {
            *n = v;
            return true;
        }
    }
    return false;
}

// Most numbers in an image are below 128: one byte.
static inline bool get_varint(ImageReader* r, uint64_t* n) {
    if (r->at < r->end && *r->at < 0x80) {
        *n = *r->at++;
        return true;
    }
    return get_varint_long(r, n);
}

bool bootimg_open(ImageReader* r, const uint8_t* data, size_t size) {
    if (!bootimg_is_image(data, size)) return false;
    uint64_t n = get_u64(data + 8);
    if (n != size - IMAGE_HEAD || n < 1) return false;
    const uint8_t* body = data + IMAGE_HEAD;
    if (get_u64(data + 16) != image_checksum(body, (size_t)n)) return false;
    r->at = body + 1;
    r->end = body + n;
    r->has_header = body[0] == 1;
    r->bind_global = false;
    r->function_words = nullptr;
    return body[0] <= 1;
}

enum : uint8_t { KIND_NONE, KIND_WORD, KIND_STRING, KIND_BLOCK, KIND_SCALAR };

static constexpr std::array<uint8_t, 256> kind_table() {
    std::array<uint8_t, 256> k{};
    for (int t = 0; t < T_MAX; t++)
        k[t] = t >= T_WORD && t <= T_REFINEMENT ? KIND_WORD : t >= T_STRING && t <= T_TAG ? KIND_STRING
             : t >= T_BLOCK && t <= T_LIT_PATH ? KIND_BLOCK : plain_scalar(t) ? KIND_SCALAR : KIND_NONE;
    return k;
}
static constexpr std::array<uint8_t, 256> cell_kind = kind_table();

// The blocks of a section in one loop over the bytes, the blocks being read on a stack of
// levels rather than the C stack (each block costs a level, not a call). The position is kept in
// a local (the cells written cannot move it), and a number after a cell's header bytes is read
// in place when it is one or two bytes, as nearly all are. Words at and after a block's
// bind_from are bound to the global context (UINT64_MAX: none); Listed notes the bound words
// whose global value is a function.
template <bool Listed>
static bool get_blocks(ImageReader* r, Series** out, uint64_t bind_from) {
    // The levels' storage grows when a block nests deeper than any before it; depth counts the
    // blocks open.
    std::vector<ImageLevel>& storage = r->levels;
    if (storage.size() < 16) storage.resize(16);
    ImageLevel* levels = storage.data();
    size_t depth = 0;
    const uint32_t* const symbols = r->symbols.data();
    int64_t* const slots = r->slots.data();
    std::vector<Cell*>* const listed = r->function_words;
    uint8_t* const function_slot = r->function_slot.data();
    const uint64_t symbol_count = r->symbols.size();
    const uint8_t* at = r->at;
    const uint8_t* const end = r->end;
    auto number = [&](uint64_t* n) {   // at has at least one byte left
        if (*at < 0x80) {
            *n = *at++;
            return true;
        }
        if (end - at >= 2 && at[1] < 0x80) {   // the symbols of a large section: two bytes
            *n = (uint64_t)(at[0] & 0x7F) | (uint64_t)at[1] << 7;
            at += 2;
            return true;
        }
        r->at = at;
        bool ok = get_varint_long(r, n);
        at = r->at;
        return ok;
    };
    Series* s;
    Cell* cells;
    uint64_t i = 0, count;
    // A block's length, then its series: each cell takes at least 4 bytes, so a damaged length
    // cannot ask for a huge block.
    auto open = [&]() {
        if (depth >= IMAGE_DEPTH_MAX || at == end || !number(&count) || count > (uint64_t)(end - at) / 4) return false;
        s = ser_make_cells((uint32_t)count);
        cells = ser_cells(s);   // blocks made for the cells below do not move these
        i = 0;
        if (depth == storage.size()) {
            storage.resize(depth * 2);
            levels = storage.data();
        }
        ImageLevel& level = levels[depth++];
        level.s = s;
        level.count = count;
        level.bind_from = bind_from;
        return true;
    };
    if (!open()) goto damaged;
    for (;;) {
        for (; i < count; i++) {
            Cell* c = cells + i;
            if (end - at < 4) goto damaged;   // the header bytes and at least one more
            uint32_t head;
            std::memcpy(&head, at, sizeof head);
            uint8_t t = (uint8_t)head;
            uint64_t header = head & 0xFFFFFF;   // type, flags and markers
            at += 3;
            uint64_t n, index;
            uint8_t kind = cell_kind[t];
            if (kind == KIND_WORD) {
                if (!number(&n) || n >= symbol_count) goto damaged;
                if (i >= bind_from && t <= T_LIT_WORD) {   // refinements stay unbound
                    int64_t slot = slots[n];
                    if (slot < 0) {
                        slot = slots[n] = ctx_global_slot_add(symbols[n]);
                        if (Listed) function_slot[n] = type_is_any_function(ser_cell(GlobalValues, (uint64_t)slot)->type);
                    }
                    header &= ~((uint64_t)CELL_UNBOUND << 8);
                    val_write_words(c, header, symbols[n], (uint64_t)slot, (uint64_t)(uintptr_t)GlobalContext);
                    if (Listed && function_slot[n]) listed->push_back(c);
                } else {
                    val_write_words(c, header, symbols[n], 0, 0);
                }
            } else if (kind == KIND_STRING) {
                if (!number(&index) || at == end || !number(&n) || n > (uint64_t)(end - at) || index > n) goto damaged;
                Series* str = ser_make_string((const char*)at, n);
                at += n;
                val_write_words(c, header, (uint64_t)(uintptr_t)str, index, 0);
            } else if (kind == KIND_BLOCK) {
                if (!number(&index)) goto damaged;
                ImageLevel& level = levels[depth - 1];
                level.i = i;
                level.header = header;
                level.index = index;
                // Binding starts at the block's index, and only where the block itself is bound.
                bind_from = i >= bind_from ? index : UINT64_MAX;
                if (!open()) goto damaged;
                i = (uint64_t)-1;   // the loop's step makes it 0
            } else if (kind == KIND_SCALAR) {
                if ((size_t)(end - at) < sizeof c->p) goto damaged;
                uint64_t w[3];
                std::memcpy(w, at, sizeof w);
                at += sizeof w;
                val_write_words(c, header, w[0], w[1], w[2]);
                // Values other code uses as table positions stay in range.
                if (t == T_DATATYPE && c->p.dtype.number >= T_MAX) goto damaged;
                if (t == T_TUPLE && c->p.tuple.length > sizeof c->p.tuple.bytes) goto damaged;
            } else {
                goto damaged;
            }
        }
        // The block is whole: the markers of its end cell, then back to the block it sits in.
        if (at == end) goto damaged;
        cells[count].markers = *at++;
        Series* inner = s;
        if (--depth == 0) break;
        ImageLevel& level = levels[depth - 1];
        s = level.s;
        cells = ser_cells(s);
        i = level.i;
        count = level.count;
        bind_from = level.bind_from;
        if (level.index > inner->tail) goto damaged;
        val_write_words(cells + i, level.header, (uint64_t)(uintptr_t)inner, level.index, 0);
        i++;
    }
    r->at = at;
    *out = s;
    return true;
damaged:
    // Every block open keeps only the cells read whole, so that the collector can walk them.
    if (depth) levels[depth - 1].i = i;
    for (size_t k = 0; k < depth; k++) {
        levels[k].s->tail = (uint32_t)levels[k].i;
        ser_terminate(levels[k].s);
    }
    r->at = at;
    return false;
}

static bool get_block(ImageReader* r, Series** out, uint64_t bind_from) {
    return r->function_words ? get_blocks<true>(r, out, bind_from) : get_blocks<false>(r, out, bind_from);
}

bool bootimg_section(ImageReader* r, Cell* out) {
    uint64_t count;
    if (!get_varint(r, &count) || count > (uint64_t)(r->end - r->at)) return false;
    std::vector<SymSpelling>& spellings = r->spellings;
    spellings.clear();
    spellings.reserve(count);
    if (r->bind_global) r->slots.assign(count, -1);
    if (r->bind_global && r->function_words) r->function_slot.assign(count, 0);
    for (uint64_t i = 0; i < count; i++) {
        uint64_t len;
        // The spelling and the 3 bytes of its hash, which the build computed.
        if (!get_varint(r, &len) || len == 0 || len > (uint64_t)(r->end - r->at) || r->end - r->at - len < 3) return false;
        if (std::memchr(r->at, 0, len)) return false;
        const uint8_t* h = r->at + len;
        uint32_t hash = h[0] | (uint32_t)h[1] << 8 | (uint32_t)h[2] << 16;
        spellings.push_back(SymSpelling{(const char*)r->at, len, hash});
        r->at += len + 3;
    }
    // Interned once all are known to be whole, in their order, in one pass.
    r->symbols.resize(count);
    sym_intern_list(spellings.data(), count, r->symbols.data());
    Series* s;
    if (!get_block(r, &s, r->bind_global ? 0 : UINT64_MAX)) return false;
    val_init_series(out, T_BLOCK, s, 0);
    return true;
}
