// hash!: a block whose elements are also entered in a bucket index kept current by every
// change, plus the byte hash the index and checksum/hash use.
// Relies on series.h and the value comparison of find.h.
#pragma once
#include "types.h"

// One index entry: bucket heads use {first overflow entry, element}; overflow entries
// {next entry, element}; entry 0 holds {first free overflow entry, bucket count}. -1: none.
struct HashEntry {
    int32_t next;
    int32_t element;
};

uint32_t hash_jenkins(const uint8_t* bytes, uint64_t length);
// Bucket 1..buckets of a value; values that compare equal share it (decimals and money may
// also sit in the two neighbouring buckets: see hash_probe_buckets).
uint32_t hash_value(const Cell* value, uint32_t buckets);
uint32_t hash_index_size(uint64_t count);

void hash_make(Cell* block_value);                     // the value becomes a hash! with its index
void hash_rebuild(Cell* hash, uint32_t buckets);       // 0: buckets for the current count
void hash_shift(Cell* hash, uint64_t position, int64_t delta);
int hash_delete(Cell* hash, uint64_t position, uint32_t bucket, bool compact);   // 1: not found
int hash_update(Cell* hash, uint64_t position, uint32_t old_bucket);             // 1: rebuild
int hash_grow(Cell* hash);                                                         // 1: rebuilt
// Element position or start + span. direction 0: first hit of the chain; > 0 lowest; < 0 highest.
uint64_t hash_find(const Cell* hash, uint64_t start, uint64_t span, const Cell* values, uint64_t count,
                   bool case_sensitive, int direction, uint64_t skip);

// Upkeep around changes made by the series engine; each rebuilds the index when it finds it
// out of step with the elements. The two that answer true leave the index alone (a long run):
// the caller then skips the other upkeep and calls hash_reindex once the change is made.
void hash_before_insert(Cell* hash, uint64_t position, uint64_t count);  // before the gap opens
bool hash_before_remove(Cell* hash, uint64_t position, uint64_t count);  // before the units go
bool hash_before_overwrite(Cell* hash, uint64_t position, uint64_t count);  // units about to be replaced
void hash_after_write(Cell* hash, uint64_t position, uint64_t count);    // written units enter the index
void hash_reindex(Cell* hash);

Cell* type_hash(Context* frame, int action);
