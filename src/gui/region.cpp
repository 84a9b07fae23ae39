// Clip regions: union, subtraction, intersection and clipping of rectangles on banded span
// lists. Nodes and headers come from free lists refilled ten at a time and never given back.
// Relies on the error system only for no-memory when a refill fails.
#include "gui/region.h"
#include <algorithm>
#include <cstdlib>
#include "interp/error.h"
#include "interp/boot_tables.h"

// One node type serves two levels: a region's list holds bands (low to high are rows), and each
// band's first leads to its spans (low to high are columns). Both ends are inclusive and both
// lists run upwards without overlap, which lets the walks below stop early. The pools have no
// lock, so regions belong to one thread.
static RegionNode* NodePool;
static Region* HeaderPool;     // chained through their first word

static void rgn_node_refill() {
    RegionNode* block = (RegionNode*)malloc(10 * sizeof(RegionNode));
    if (!block) err_raise(ERR_NO_MEMORY);
    for (int i = 0; i < 10; i++) block[i].next = i < 9 ? &block[i + 1] : NodePool;
    NodePool = block;
}

static RegionNode* rgn_node(RegionNode* first, RegionNode* next, int32_t low, int32_t high) {
    if (!NodePool) rgn_node_refill();
    RegionNode* n = NodePool;
    NodePool = n->next;
    n->first = first; n->next = next; n->low = low; n->high = high;
    return n;
}

// This overwrites next, so the caller must have unlinked the node or saved its successor first.
static void rgn_node_release(RegionNode* n) {
    n->first = nullptr;
    n->next = NodePool;
    NodePool = n;
}

static void rgn_release_spans(RegionNode* span) {
    while (span) { RegionNode* next = span->next; rgn_node_release(span); span = next; }
}

static void rgn_release_band(RegionNode* band) {
    rgn_release_spans(band->first);
    rgn_node_release(band);
}

Region* rgn_new() {
    if (!HeaderPool) {
        Region* block = (Region*)malloc(10 * sizeof(Region));
        if (!block) err_raise(ERR_NO_MEMORY);
        // A free header's first field holds the next free header, hence the casts; rgn_new clears
        // it before handing the header out.
        for (int i = 0; i < 10; i++) block[i].first = (RegionNode*)(i < 9 ? &block[i + 1] : HeaderPool);
        HeaderPool = block;
    }
    Region* r = HeaderPool;
    HeaderPool = (Region*)r->first;
    r->first = nullptr;
    return r;
}

// Nodes go back to the pool but the header stays valid, so the region can be filled again.
void rgn_empty(Region* region) {
    RegionNode* band = region->first;
    while (band) { RegionNode* next = band->next; rgn_release_band(band); band = next; }
    region->first = nullptr;
}

// Null is accepted. The header returns to the pool and may be handed out by the next rgn_new, so
// the caller must drop its pointer.
void rgn_free(Region* region) {
    if (!region) return;
    rgn_empty(region);
    region->first = (RegionNode*)HeaderPool;
    HeaderPool = region;
}

static RegionNode* rgn_copy_spans(const RegionNode* span) {
    RegionNode* first = nullptr;
    RegionNode** link = &first;
    for (; span; span = span->next) {
        *link = rgn_node(nullptr, nullptr, span->low, span->high);
        link = &(*link)->next;
    }
    return first;
}

void rgn_copy(Region* destination, const Region* source) {
    // Copying a region onto itself would empty the source before it is read.
    if (destination == source) return;
    rgn_empty(destination);
    RegionNode** link = &destination->first;
    for (RegionNode* band = source->first; band; band = band->next) {
        // The new band is linked before its spans are copied, so a failed refill leaks nothing.
        *link = rgn_node(nullptr, nullptr, band->low, band->high);
        (*link)->first = rgn_copy_spans(band->first);
        link = &(*link)->next;
    }
}

static bool rgn_same_spans(const RegionNode* a, const RegionNode* b) {
    for (; a && b; a = a->next, b = b->next)
        if (a->low != b->low || a->high != b->high) return false;
    // Both lists must end together; one that is merely the start of the other is different.
    return !a && !b;
}

// Joins bands that touch and have identical spans: rows 0-9 and 10-19, both with columns 5-8,
// become rows 0-19. The editing functions split bands freely and rely on this pass to rejoin them.
void rgn_coalesce(Region* region) {
    RegionNode** link = &region->first;
    while (*link && (*link)->next) {
        RegionNode* band = *link;
        RegionNode* next = band->next;
        if (next->low == band->high + 1 && rgn_same_spans(band->first, next->first)) {
            // The lower band takes over the rows and link stays put, so the joined band is
            // compared with the one after it and a whole run collapses.
            next->low = band->low;
            *link = next;
            rgn_release_band(band);
        } else {
            link = &band->next;
        }
    }
}

// Adds columns a to b to one band, swallowing the spans they reach. With spans 0-4, 10-14 and
// 20-24, adding 12-19 grows the second to 10-19, which touches 20 and so becomes 10-24.
static void rgn_add_span(RegionNode* band, int32_t a, int32_t b) {
    RegionNode** link = &band->first;
    while (*link && (*link)->high < a) link = &(*link)->next;
    RegionNode* span = *link;
    if (!span || span->low > b + 1) {   // a span ending at a - 1 stays apart
        *link = rgn_node(nullptr, span, a, b);
        return;
    }
    if (a < span->low) span->low = a;
    if (b > span->high) span->high = b;
    while (span->next && span->next->low <= span->high + 1) {
        RegionNode* gone = span->next;
        if (gone->high > span->high) span->high = gone->high;
        span->next = gone->next;
        rgn_node_release(gone);
    }
}

// Splits the rows of *link's band above top and below bottom into bands of their own (with
// copies of the spans); the band in hand then lies within [top, bottom]. Returns its link.
static RegionNode** rgn_split_band(RegionNode** link, int32_t top, int32_t bottom) {
    RegionNode* band = *link;
    if (band->low < top) {
        RegionNode* above = rgn_node(nullptr, band, band->low, top - 1);
        *link = above;
        above->first = rgn_copy_spans(band->first);
        band->low = top;
        // The new band now precedes the one in hand, so the link to it has moved into the new
        // band.
        link = &above->next;
    }
    if (band->high > bottom) {
        RegionNode* below = rgn_node(nullptr, band->next, bottom + 1, band->high);
        band->next = below;
        below->first = rgn_copy_spans(band->first);
        band->high = bottom;
    }
    return link;
}

// Regions hold no pixel beyond +-2^29 (twice the faces' reach), so that a bound plus or minus
// one, a span's width and a corner plus a width stay ints: a rectangle is cut to that in 64
// bits, false when nothing of it is left.
static bool rgn_bounds(int32_t* x, int32_t* y, int32_t width, int32_t height, int32_t* right, int32_t* bottom) {
    // The ends are worked out in 64 bits before the cut, so an x near the int limit plus a large
    // width cannot wrap. Right and bottom come out inclusive.
    const int64_t limit = 1 << 29;
    if (width <= 0 || height <= 0) return false;
    int64_t x0 = std::max<int64_t>(*x, -limit), y0 = std::max<int64_t>(*y, -limit);
    int64_t x1 = std::min<int64_t>((int64_t)*x + width - 1, limit), y1 = std::min<int64_t>((int64_t)*y + height - 1, limit);
    if (x0 > x1 || y0 > y1) return false;
    *x = (int32_t)x0; *y = (int32_t)y0; *right = (int32_t)x1; *bottom = (int32_t)y1;
    return true;
}

// Walks down the bands with f as the first row not yet handled. Adding x 5, y 5, 10 by 10 to a
// region of rows 0-9 and columns 0-9 leaves rows 0-4 with columns 0-9, rows 5-9 with 0-14 and rows
// 10-14 with 5-14. An empty rectangle changes nothing.
void rgn_add_rect(Region* region, int32_t x, int32_t y, int32_t width, int32_t height) {
    int32_t c, e;
    if (!rgn_bounds(&x, &y, width, height, &c, &e)) return;
    int32_t f = y;
    RegionNode** link = &region->first;
    while (*link && f <= e) {
        RegionNode* band = *link;
        if (band->high < f) { link = &band->next; continue; }
        if (band->low > e) break;
        // Rows between two bands get a band of their own holding just the new columns; the band in
        // hand is then treated from its first row.
        if (f < band->low) {
            RegionNode* gap = rgn_node(nullptr, band, f, band->low - 1);
            *link = gap;
            gap->first = rgn_node(nullptr, nullptr, x, c);
            link = &gap->next;
            f = band->low;
        }
        RegionNode* span = band->first;
        while (span && span->high < x) span = span->next;
        // Skipping a covered band avoids a split that rgn_coalesce would only undo.
        if (span && span->low <= x && span->high >= c) {   // the band covers these columns
            f = band->high + 1;
            link = &band->next;
            continue;
        }
        link = rgn_split_band(link, f, e);
        band = *link;
        rgn_add_span(band, x, c);
        f = band->high + 1;
        link = &band->next;
    }
    // Rows left below the last band met go in before *link, which keeps the bands in order.
    if (f <= e) {
        RegionNode* band = rgn_node(nullptr, *link, f, e);
        *link = band;
        band->first = rgn_node(nullptr, nullptr, x, c);
    }
    rgn_coalesce(region);
}

void rgn_subtract_rect(Region* region, int32_t x, int32_t y, int32_t width, int32_t height) {
    int32_t f, h;
    if (!rgn_bounds(&x, &y, width, height, &h, &f)) return;
    RegionNode** link = &region->first;
    while (*link) {
        RegionNode* band = *link;
        if (band->high < y) { link = &band->next; continue; }
        if (band->low > f) break;
        // The split comes before it is known whether a span is hit; pieces that stay equal are
        // rejoined at the end.
        link = rgn_split_band(link, y, f);
        band = *link;
        RegionNode** span_link = &band->first;
        while (*span_link) {
            RegionNode* span = *span_link;
            if (span->high < x) { span_link = &span->next; continue; }
            if (span->low > h) break;
            // The part left of the cut becomes a new span, and the old one is then cut from its
            // left end. Taking columns 3-5 out of 0-9 first gives 0-2 and 3-9, then 0-2 and 6-9.
            if (span->low < x) {
                *span_link = rgn_node(nullptr, span, span->low, x - 1);
                span_link = &(*span_link)->next;
                span->low = x;
            }
            if (span->high <= h) {
                *span_link = span->next;
                rgn_node_release(span);
            } else {
                span->low = h + 1;
                break;
            }
        }
        // A band without spans must not stay, as each band stands for rows that hold pixels. Its
        // span list is already empty, so releasing the node alone is enough.
        if (!band->first) {
            *link = band->next;
            rgn_node_release(band);
        } else {
            link = &band->next;
        }
    }
    rgn_coalesce(region);
}

void rgn_union(Region* region, const Region* other) {
    // Joining a region with itself changes nothing, and the test keeps the list from being edited
    // while it is walked.
    if (region == other) return;
    rgn_each_rect(other, [&](int32_t x, int32_t y, int32_t w, int32_t h) { rgn_add_rect(region, x, y, w, h); });
}

void rgn_subtract(Region* region, const Region* other) {
    if (region == other) { rgn_empty(region); return; }
    rgn_each_rect(other, [&](int32_t x, int32_t y, int32_t w, int32_t h) { rgn_subtract_rect(region, x, y, w, h); });
}

// Gathers in s the parts of region that lie in each rectangle of other. The region itself is
// written only after the walk, so both arguments may be the same; an empty other leaves it empty.
void rgn_intersect(Region* region, const Region* other) {
    Region* t = rgn_new();
    Region* s = rgn_new();
    rgn_each_rect(other, [&](int32_t x, int32_t y, int32_t w, int32_t h) {
        rgn_copy(t, region);
        rgn_clip(t, x, y, w, h);
        rgn_union(s, t);
    });
    rgn_copy(region, s);
    rgn_free(s);
    rgn_free(t);
}

// Keeps only what lies inside the rectangle, so an empty one empties the region, whereas adding or
// subtracting an empty one does nothing. Nothing is allocated here, so this cannot fail for lack
// of memory.
void rgn_clip(Region* region, int32_t x, int32_t y, int32_t width, int32_t height) {
    int32_t bottom, right;
    if (!rgn_bounds(&x, &y, width, height, &right, &bottom)) { rgn_empty(region); return; }
    RegionNode** link = &region->first;
    while (*link) {
        RegionNode* band = *link;
        if (band->high < y || band->low > bottom) {
            *link = band->next;
            rgn_release_band(band);
            continue;
        }
        // Rows outside are thrown away, so the band is trimmed in place with no need to split it.
        if (band->low < y) band->low = y;
        if (band->high > bottom) band->high = bottom;
        RegionNode** span_link = &band->first;
        while (*span_link) {
            RegionNode* span = *span_link;
            if (span->high < x || span->low > right) {
                *span_link = span->next;
                rgn_node_release(span);
                continue;
            }
            if (span->low < x) span->low = x;
            if (span->high > right) span->high = right;
            span_link = &span->next;
        }
        if (!band->first) {
            *link = band->next;
            rgn_node_release(band);
        } else {
            link = &band->next;
        }
    }
    // Trimming can make neighbours equal: rows 0-4 with columns 0-9 and rows 5-9 with 0-14,
    // clipped to columns 0-7, become one band.
    rgn_coalesce(region);
}

// A common shift keeps order and gaps, so nothing has to be sorted or joined. No limit is applied
// here; the caller's shift must keep the bounds in range.
void rgn_translate(Region* region, int32_t dx, int32_t dy) {
    for (RegionNode* band = region->first; band; band = band->next) {
        band->low += dy; band->high += dy;
        for (RegionNode* span = band->first; span; span = span->next) { span->low += dx; span->high += dx; }
    }
}

int rgn_hits_rect(const Region* region, int32_t x, int32_t y, int32_t width, int32_t height) {
    int32_t bottom, right;
    if (!rgn_bounds(&x, &y, width, height, &right, &bottom)) return 0;
    for (RegionNode* band = region->first; band; band = band->next) {
        if (band->high < y) continue;
        if (band->low > bottom) break;
        RegionNode* span = band->first;
        while (span && span->high < x) span = span->next;
        // The first span that reaches x settles the band: if it starts beyond the right edge, so
        // do all after it.
        if (span && span->low <= right) return 1;
    }
    return 0;
}

// Turns the list round in place, so the old head becomes the tail and the caller must go on with
// the returned one. Spans inside reversed bands keep their order. The other functions expect
// rising order, so a region's list must be turned back before they use it.
RegionNode* rgn_reverse(RegionNode* first) {
    RegionNode* reversed = nullptr;
    while (first) { RegionNode* next = first->next; first->next = reversed; reversed = first; first = next; }
    return reversed;
}
