// Symbol table: interned spellings, case variants sharing one canonical id, aliases, CRC-24.
// Relies on series.h.
#pragma once
#include <array>
#include "series.h"

extern Series* SymbolEntries;   // block of symbol! cells indexed by id
extern Series* SymbolIndex;     // 32-bit ids, prime-sized, at most half full
extern Series* GlobalSlotMap;   // integer! per id: its global slot or -1
extern const std::array<uint8_t, 256> fold_table;    // upper-case table: string data
extern const std::array<uint8_t, 256> lower_table;   // lower-case table: symbols and NUL-terminated texts
extern uint32_t Crc24Table[256];

extern const uint32_t sym_primes[];
extern const int sym_prime_count;
extern int SymbolPrimePosition;
extern uint32_t SymbolCanonicalCount;

void sym_init();
uint32_t sym_intern(const char* text, uint64_t len);
// The same with the spelling's sym_hash already known (the boot image carries it); len > 0.
uint32_t sym_intern_hashed(const char* text, uint64_t len, uint32_t hash);
// A list of spellings in one go, as sym_intern_hashed one after another would intern them (the
// same ids, the hook told each in order): the boot image's symbols of a section.
struct SymSpelling {
    const char* text;
    uint64_t len;   // > 0
    uint32_t hash;  // its sym_hash
};
void sym_intern_list(const SymSpelling* list, uint64_t count, uint32_t* ids);
// Told every id sym_intern answers, found or new; null but in the build-time image maker,
// which records the order in which a scan meets its words.
uint32_t sym_alias(uint32_t id, const char* spelling, uint64_t len);
uint32_t sym_hash(const uint8_t* text, uint64_t len);
uint32_t sym_crc24(const uint8_t* bytes, uint64_t len);
uint32_t sym_count();
inline uint32_t sym_canon(uint32_t id) { return ((const Cell*)SymbolEntries->data)[id].p.sym.canon; }
Series* sym_spelling(uint32_t id);           // string series of the spelling
const char* sym_name(uint32_t id);          // NUL-terminated spelling
inline uint32_t sym_index_size() { return SymbolIndex->tail; }
inline bool sym_same(uint32_t a, uint32_t b) { return a == b || sym_canon(a) == sym_canon(b); }   // same canonical symbol

void val_init_word(Cell* c, uint32_t id);
void val_init_word_type(Cell* c, int type, uint32_t id);
void val_init_key(Cell* c, const Cell* word);

int sym_list_find(const uint32_t* list, uint32_t id);
