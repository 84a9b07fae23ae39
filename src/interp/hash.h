// hash!: a block whose elements are also entered in a bucket index kept current by every
// change, plus the byte hash the index and checksum/hash use.
// Relies on series.h and the value comparison of find.h.
#pragma once
#include "types.h"

// One index entry: entry 0 holds {bucket count, -1}; bucket heads {first entry, last entry},
// themselves while empty; entry buckets + 1 + p belongs to element p: {next entry, entry
// before it}, the head closing the ring, or {-1, -1} when not entered. One element enters and
// leaves in constant time however many equal values share its chain.
struct HashEntry {
    int32_t next;
    int32_t prev;
};

uint32_t hash_jenkins(const uint8_t* bytes, uint64_t length);
// Bucket 1..buckets of a value; values that compare equal share it (decimals and money may
// also sit in the two neighbouring buckets: see hash_probe_buckets).
uint32_t hash_value(const Cell* value, uint32_t buckets);
uint32_t hash_index_size(uint64_t count);

void hash_make(Cell* block_value);                     // the value becomes a hash! with its index
void hash_rebuild(Cell* hash, uint32_t buckets);       // 0: buckets for the current count
uint32_t hash_buckets(const Cell* hash);
// Entries open (delta > 0) or close (delta < 0, leaving their chains first) at the position.
void hash_shift(Cell* hash, uint64_t position, int64_t delta);
int hash_delete(Cell* hash, uint64_t position);                                   // 1: not entered
int hash_update(Cell* hash, uint64_t position, uint32_t old_bucket);             // 1: rebuild
// poke and set-path: the element becomes the value, its entry moved to the value's bucket.
void hash_poke(Cell* hash, uint64_t position, const Cell* value);
int hash_grow(Cell* hash);                                                         // 1: rebuilt
// Element position or start + span. direction 0: first hit of the chain; > 0 lowest; < 0 highest.
uint64_t hash_find(const Cell* hash, uint64_t start, uint64_t span, const Cell* values, uint64_t count,
                       bool case_sensitive, int direction, uint64_t skip);

// Upkeep around changes made by the series engine, each in time proportional to the elements
// it names (and the index's length where entries open or close before the tail); each builds
// the index again when it finds it out of step with the elements.
void hash_before_insert(Cell* hash, uint64_t position, uint64_t count);     // before the gap opens
void hash_before_remove(Cell* hash, uint64_t position, uint64_t count);     // before the units go
void hash_before_overwrite(Cell* hash, uint64_t position, uint64_t count);  // units about to be replaced
void hash_after_write(Cell* hash, uint64_t position, uint64_t count);       // written units enter the index

// find (true) or select of one value, not a block, with no refinement: the answer the series
// handler gives.
Cell* hash_find_plain(const Cell* hash, const Cell* value, bool find);

Cell* type_hash(Context* frame, int action);
