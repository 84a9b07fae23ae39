// Clip regions: sets of pixels kept as bands of rows, each a sorted list of column spans, on
// nodes from a private pool. Pure integer code; relies only on the error system (no-memory).
#pragma once
#include <cstdint>

// One node serves as band (first = its spans, low/high = top/bottom rows) and as span
// (first unused, low/high = left/right columns); bounds are inclusive.
struct RegionNode {
    RegionNode* first;
    RegionNode* next;
    int32_t low;
    int32_t high;
};
struct Region { RegionNode* first; };   // the first band, null when empty

Region* rgn_new();
void rgn_free(Region* region);
void rgn_empty(Region* region);
void rgn_copy(Region* destination, const Region* source);
void rgn_add_rect(Region* region, int32_t x, int32_t y, int32_t width, int32_t height);
void rgn_subtract_rect(Region* region, int32_t x, int32_t y, int32_t width, int32_t height);
void rgn_union(Region* region, const Region* other);
void rgn_subtract(Region* region, const Region* other);
void rgn_intersect(Region* region, const Region* other);
void rgn_clip(Region* region, int32_t x, int32_t y, int32_t width, int32_t height);
void rgn_translate(Region* region, int32_t dx, int32_t dy);
int rgn_hits_rect(const Region* region, int32_t x, int32_t y, int32_t width, int32_t height);
RegionNode* rgn_reverse(RegionNode* first);   // walking order only: the chain is no longer canonical
void rgn_coalesce(Region* region);
// Calls fn for each rectangle (a span of a band) in band order.
template <class F> void rgn_each_rect(const Region* region, F&& fn) {
    for (RegionNode* band = region->first; band; band = band->next)
        for (RegionNode* span = band->first; span; span = span->next)
            fn(span->low, band->low, span->high - span->low + 1, band->high - band->low + 1);
}
