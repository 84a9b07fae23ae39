// The face compositor: comp_render_face in its fixed order (redraw notice, edge, body, text, pane),
// clip regions of faces against their parents and the opaque faces drawn over them, fills,
// copies and blends scaled to device pixels, and the refresh that blits the update region.
// Relies on the faces and their windows (gui/face.h), regions, images, the effect pipeline and
// the text layout (gui/text.h).
#include "gui/comp.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include "gui/color.h"
#include "gui/effect.h"
#include "gui/region.h"
#include "gui/text.h"
#include "gui/face.h"
#include "interp/boot.h"
#include "interp/boot_tables.h"
#include "interp/collector.h"
#include "interp/error.h"
#include "interp/function.h"
#include "interp/image.h"
#include "interp/memory.h"
#include "interp/series.h"
#include "interp/symbol.h"

namespace {
// A region freed when the drawing step ends, also when an error unwinds through it.
struct RegionHold {
    Region* r;
    RegionHold() : r(rgn_new()) {}
    // Takes over a region made elsewhere, such as the result of comp_face_clip_region; the caller
    // must not free it as well.
    explicit RegionHold(Region* given) : r(given) {}
    ~RegionHold() { rgn_free(r); }
};
}

// Turns window units into device pixels by dividing by the scale, halves rounded away from zero: 3
// units at scale 2 give pixel 2.
static int dev(double v, double scale) { return (int)std::lround(v / scale); }
// Without a window, units and pixels are the same, so fills and copies between plain images can
// pass null.
static double sx_of(const ViduWindow* w) { return w ? w->scale_x : 1.0; }
static double sy_of(const ViduWindow* w) { return w ? w->scale_y : 1.0; }

// The type test comes first because the symbol is read from the cell as a word; a value of another
// type just gives false.
static bool word_is(const Cell* v, int bw) {
    return type_is_any_word(v->type) && sym_same(val_word_sym(v), BootWordTable[bw]);
}

// ---- colors ----

static int32_t half_value(int32_t color) {
    double h, s, v;
    if (color >= 0 && color_rgb_to_hsv(color, &h, &s, &v)) return color_hsv_to_rgb(h, s, v * 0.5);
    // Halves all three channels in one shift. The mask drops the bit each channel would push into
    // the top of the one below it: 0x808080 becomes 0x404040.
    return (color >> 1) & 0x7F7F7F;
}

// ---- fills, copies, blends ----

void comp_set_clip(ViduWindow* w, const Region* region, int x, int y, int width, int height) {
    // The window keeps its own copy of the region, cut to the rectangle, so the caller still owns
    // the one passed in. Without a region the rectangle alone is the clip.
    if (region) {
        rgn_copy(w->clip, region);
        rgn_clip(w->clip, x, y, width, height);
    } else {
        rgn_empty(w->clip);
        rgn_add_rect(w->clip, x, y, width, height);
    }
}

// Both edges are rounded, not the width, so rectangles that touch in window units also touch in
// pixels. At scale 2, units 3 to 6 fill column 2 and units 6 to 9 fill columns 3 and 4, with no
// gap or overlap.
static void span_to_device(const ViduWindow* w, int left, int top, int width, int height, int img_w, int img_h,
                           int* c0, int* c1, int* r0, int* r1) {
    *c0 = std::max(0, dev(left, sx_of(w)));
    *c1 = std::min(img_w, dev(left + width, sx_of(w)));    // one past the last column
    *r0 = std::max(0, dev(top, sy_of(w)));
    *r1 = std::min(img_h, dev(top + height, sy_of(w)));
}

void comp_fill_rect(ViduWindow* w, const Cell* image, int x, int y, int width, int height, int32_t color, bool use_clip) {
    // A negative color means none and leaves the image as it is.
    if (color < 0 || image->type != T_IMAGE) return;
    RegionHold r;
    if (use_clip && w) {
        // The cut is made on a copy, because later fills of the same drawing step still need the
        // window's clip whole.
        rgn_copy(r.r, w->clip);
        rgn_clip(r.r, x, y, width, height);
    } else {
        rgn_add_rect(r.r, x, y, width, height);
    }
    const ImageHeader* h = img_header(image);
    uint32_t* px = img_pixels(image);
    // The loops below index by the header's width and height, so an image whose series covers
    // fewer pixels than that is not touched.
    if (img_covered(image) < (uint64_t)h->width * h->height) return;
    rgn_each_rect(r.r, [&](int32_t rx, int32_t ry, int32_t rw, int32_t rh) {
        int c0, c1, r0, r1;
        span_to_device(w, rx, ry, rw, rh, h->width, h->height, &c0, &c1, &r0, &r1);
        for (int row = r0; row < r1; row++)
            for (int col = c0; col < c1; col++) px[(size_t)row * h->width + col] = (uint32_t)color;
    });
}

// Writes one source pixel over a target pixel as the mode asks, and returns false when the target
// was left alone. The level is the key color in mode 0 and the brightness limit in mode 1; the
// default mode ignores it.
bool comp_blend_pixel(uint32_t s, uint32_t* t, int mode, int32_t level) {
    switch (mode) {
    case 0:
        if ((s & 0xFFFFFF) == (uint32_t)level) return false;
        *t = s;
        return true;
    case 1: {
        // Integer brightness from 0 to 255, weighted by channel: pure green gives 59 * 255 / 100 =
        // 150, so it is copied at level 149 and skipped at level 150.
        int lum = (59 * ((s >> 8) & 0xFF) + 30 * ((s >> 16) & 0xFF) + 11 * (s & 0xFF)) / 100;
        if (lum <= level) return false;
        *t = s;
        return true;
    }
    default: {
        // The top byte counts transparency: 0 replaces the target, 255 leaves it, and values
        // between mix the two. With 64, a source channel of 255 over 0 gives 191.
        uint32_t a = s >> 24;
        if (a == 0) { *t = s; return true; }
        if (a == 255) return false;
        // The target keeps its own top byte through a mix; in the case of 0 above, it takes the
        // source's.
        uint32_t out = *t & 0xFF000000;
        for (int shift = 0; shift <= 16; shift += 8) {
            uint32_t sc = (s >> shift) & 0xFF, tc = (*t >> shift) & 0xFF;
            out |= ((sc * (255 - a) + tc * a) / 255) << shift;
        }
        *t = out;
        return true;
    }
    }
}

// Each rectangle of the region within (x, y, width, height), in device pixels of the target
// and of the source, clipped to both images: fn(dx, dy, sx, sy, dw, dh).
template <class F>
static void each_device_rect(ViduWindow* w, const Region* r, int x, int y, int width, int height, int sx, int sy,
                             int target_w, int target_h, int source_w, int source_h, F&& fn) {
    rgn_each_rect(r, [&](int32_t rx, int32_t ry, int32_t rw, int32_t rh) {
        // The region may reach beyond the requested rectangle, so each piece is cut to it here.
        // comp_blend_rect relies on this when it passes the window's whole clip.
        int x0 = std::max(rx, x), y0 = std::max(ry, y);
        int x1 = std::min(rx + rw, x + width), y1 = std::min(ry + rh, y + height);
        if (x0 >= x1 || y0 >= y1) return;
        // As in span_to_device, the size is the difference of two rounded edges, which keeps
        // neighbouring pieces of the region joined.
        int dx = dev(x0, sx_of(w)), dy = dev(y0, sy_of(w));
        int dw = dev(x1, sx_of(w)) - dx, dh = dev(y1, sy_of(w)) - dy;
        // The source start moves along with the cut: a piece starting 6 units right of x at scale
        // 2 reads from 3 pixels further into the source.
        int ssx = dev(sx + (x0 - x), sx_of(w)), ssy = dev(sy + (y0 - y), sy_of(w));
        // Clip to the source, then to the target.
        if (ssx < 0) { dx -= ssx; dw += ssx; ssx = 0; }
        // A negative source start moves the target by the same amount and shortens the piece:
        // start -3, target 10, size 20 becomes start 0, target 13, size 17.
        if (ssy < 0) { dy -= ssy; dh += ssy; ssy = 0; }
        if (dx < 0) { ssx -= dx; dw += dx; dx = 0; }
        if (dy < 0) { ssy -= dy; dh += dy; dy = 0; }
        // The far ends are limited last, since the steps above may have moved both starts. A start
        // beyond an image makes the size negative, and the test below drops the piece.
        dw = std::min({dw, source_w - ssx, target_w - dx});
        dh = std::min({dh, source_h - ssy, target_h - dy});
        if (dw > 0 && dh > 0) fn(dx, dy, ssx, ssy, dw, dh);
    });
}

void comp_copy_rect(ViduWindow* w, const Cell* target, int x, int y, int width, int height,
                    const Cell* source, int sx, int sy, bool use_clip) {
    if (source->type != T_IMAGE) return;
    RegionHold r;
    // With the clip in use the region is not cut to the rectangle here; each_device_rect does
    // that.
    if (use_clip && w) rgn_copy(r.r, w->clip);
    else rgn_add_rect(r.r, x, y, width, height);
    const ImageHeader* sh = img_header(source);
    if (img_covered(source) < (uint64_t)sh->width * sh->height) return;
    // A target image receives the pixels directly; a null target means the window on screen, which
    // is how comp_refresh shows the backing image.
    if (target) {
        const ImageHeader* th = img_header(target);
        if (img_covered(target) < (uint64_t)th->width * th->height) return;
        each_device_rect(w, r.r, x, y, width, height, sx, sy, th->width, th->height, sh->width, sh->height,
                         [&](int dx, int dy, int ssx, int ssy, int dw, int dh) { img_copy_rect(target, dx, dy, dw, dh, source, ssx, ssy); });
        return;
    }
    if (!w || !w->record) return;
    WindowRecord* rec = w->record;
    each_device_rect(w, r.r, x, y, width, height, sx, sy, rec->width, rec->height, sh->width, sh->height,
                     [&](int dx, int dy, int ssx, int ssy, int dw, int dh) {
                         win_blit(rec, dx, dy, dw, dh, img_pixels(source), sh->width, sh->height, ssx, ssy);
                     });
}

void comp_blend_rect(ViduWindow* w, const Cell* target, int x, int y, int width, int height,
                     const Cell* source, int sx, int sy, int mode, int32_t level, bool clip_only) {
    if (source->type != T_IMAGE || target->type != T_IMAGE) return;
    RegionHold r;
    if (w) rgn_copy(r.r, w->clip);
    // Unless clip_only is set, the full rectangle is added to the clip, so the clip no longer
    // limits the blend. With clip_only and no window the region stays empty and nothing is drawn.
    if (!clip_only) rgn_add_rect(r.r, x, y, width, height);
    const ImageHeader* sh = img_header(source);
    const ImageHeader* th = img_header(target);
    if (img_covered(source) < (uint64_t)sh->width * sh->height || img_covered(target) < (uint64_t)th->width * th->height) return;
    uint32_t* tp = img_pixels(target);
    const uint32_t* sp = img_pixels(source);
    each_device_rect(w, r.r, x, y, width, height, sx, sy, th->width, th->height, sh->width, sh->height,
                     [&](int dx, int dy, int ssx, int ssy, int dw, int dh) {
                         for (int row = 0; row < dh; row++)
                             for (int col = 0; col < dw; col++)
                                 comp_blend_pixel(sp[(size_t)(ssy + row) * sh->width + ssx + col],
                                                  &tp[(size_t)(dy + row) * th->width + dx + col], mode, level);
                     });
}

// ---- faces ----

// Whether a face's image, after its effect, covers the whole face: fit and tile make it the
// face's size, and without them an image as large as the face covers it; aspect, rotate, crop,
// clip, extend and shadow after them may leave a part that must show what lies behind.
static bool image_covers_face(const Cell* face, const Cell* image, const Cell* effect) {
    // Three states: -1 undecided, 0 no, 1 yes. The last deciding word wins, so fit followed by
    // rotate ends at 0 and rotate followed by fit ends at 1. Other cells in the block change
    // nothing.
    int covers = -1;   // by the image's own size
    auto step = [&](const Cell* v) {
        if (word_is(v, BW_FIT) || word_is(v, BW_TILE) || word_is(v, BW_TILE_VIDU)) covers = 1;
        else if (word_is(v, BW_ASPECT) || word_is(v, BW_ROTATE) || word_is(v, BW_CROP) || word_is(v, BW_CLIP) ||
                 word_is(v, BW_EXTEND) || word_is(v, BW_SHADOW))
            covers = 0;
    };
    if (effect->type == T_BLOCK) {
        Series* s = val_series(effect);
        for (uint32_t i = val_index(effect); i < s->tail; i++) step(ser_cell(s, i));
    } else {
        step(effect);
    }
    if (covers >= 0) return covers == 1;
    int width, height;
    if (!face_pair(face_field(face, FACE_SIZE), &width, &height)) return false;
    const ImageHeader* h = img_header(image);
    return h && h->width >= width && h->height >= height;
}

// True means that whatever lies behind the face's rectangle need not be drawn, so each doubtful
// case must answer false. A wrong true would leave stale pixels on screen, while a wrong false
// costs some extra drawing.
bool comp_face_opaque(const Cell* face) {
    Cell* edge = face_field(face, FACE_EDGE);
    if (edge->type == T_OBJECT) {
        if (face_sub(edge, EDGE_COLOR)->type == T_NONE) return false;
        // Nubs paint separate blocks and thin lines, and the background shows between them.
        if (word_is(face_sub(edge, EDGE_EFFECT), BW_NUBS)) return false;
    }
    Cell* image = face_field(face, FACE_IMAGE);
    // With neither a color nor an image, nothing fills the content area.
    if (face_field(face, FACE_COLOR)->type == T_NONE && image->type != T_IMAGE) return false;
    if (image->type == T_IMAGE && img_has_transparency(image, true)) return false;   // shows what lies behind
    if (face_field(face, FACE_COLOR)->type == T_NONE && image->type == T_IMAGE &&
        !image_covers_face(face, image, face_field(face, FACE_EFFECT)))
        return false;
    // Such an effect works on what is already drawn behind the face, so that has to be painted
    // first.
    if (effect_needs_backdrop(face_field(face, FACE_EFFECT))) return false;
    return true;
}

// What is left of a size inside two edges, at least nothing.
static int inside_edges(int size, int edge) {
    // Computed in 64 bits because doubling a huge edge would overflow an int. A size of 10 with
    // edges of 6 gives -2, returned as 0.
    int64_t n = (int64_t)size - 2 * (int64_t)edge;
    return n < 0 ? 0 : (int)n;
}

// Calls fn for each child of a block or object pane in drawing order.
template <class F> static void each_child(const Cell* face, F&& fn) {
    // A pane that is a function falls through both branches. Its faces are known only while
    // comp_render_face calls it, so they take no part in the region calculations.
    Cell pane = *face_field(face, FACE_PANE);
    if (pane.type == T_OBJECT) {
        if (face_is(&pane)) fn(&pane);
    } else if (pane.type == T_BLOCK) {
        Series* s = val_series(&pane);
        for (uint32_t k = val_index(&pane); k < s->tail; k++) {
            Cell child = *ser_cell(s, k);
            if (face_is(&child)) fn(&child);
        }
    }
}

// The field must hold a logic value that is true; a face with any other value there counts as
// hidden.
static bool face_shown(const Cell* face) {
    Cell* show = face_field(face, FACE_SHOW_Q);
    return show->type == T_LOGIC && val_logic(show);
}

// Removes from the region what the face at (x, y) hides of it within clip.
static void face_visible_region(ViduWindow* w, Region* region, const Cell* face, int x, int y,
                                int cx, int cy, int cw, int ch, bool force) {
    // A hidden face covers nothing, and neither do its children, so the walk stops here.
    if (!face_shown(face)) return;
    int width, height;
    face_size(w, face, &width, &height);
    if (!rgn_hits_rect(region, x, y, width, height)) return;
    int x0 = std::max(x, cx), y0 = std::max(y, cy);
    int x1 = std::min(x + width, cx + cw), y1 = std::min(y + height, cy + ch);
    if (x0 >= x1 || y0 >= y1) return;
    // An opaque face removes its whole visible rectangle, and its children need no visit since
    // they are confined to it. With force the rectangle goes without asking whether the face is
    // opaque.
    if (force || comp_face_opaque(face)) {
        rgn_subtract_rect(region, x0, y0, x1 - x0, y1 - y0);
        return;
    }
    int ex, ey;
    face_edge(face, width, height, &ex, &ey);
    int ix = x0 + 0, iy = y0;
    int iw = std::max(1, inside_edges(x1 - x0, ex)), ih = std::max(1, inside_edges(y1 - y0, ey));
    ix = std::max(x0, x + ex);
    iy = std::max(y0, y + ey);
    // The face itself shows what is behind it, but an opaque child may still hide part of that.
    // The children are searched within the content box and judged on their own, so force is not
    // handed down.
    each_child(face, [&](const Cell* child) {
        int ox = 0, oy = 0;
        face_pair(face_field(child, FACE_OFFSET), &ox, &oy);
        // Positions are added in 64 bits and then clamped, because offsets come from script values
        // and may be huge.
        face_visible_region(w, region, child, face_clamp((int64_t)x + ex + ox), face_clamp((int64_t)y + ey + oy), ix, iy,
                            iw, ih, false);
    });
}

// Returns the part of the face that can be seen, in window coordinates; the caller owns the
// region. With keep_children the areas under opaque children stay in, and with override the
// siblings drawn later count as covering whatever their looks.
Region* comp_face_clip_region(ViduWindow* w, const Cell* face_in, bool keep_children, bool override) {
    Cell face = *face_in;
    Region* region = rgn_new();
    int x, y, width, height;
    face_window_offset(&face, &x, &y);
    Cell* window_face = face_window_cell(w, VW_FACE);
    // The window's own face is the origin of the coordinates, so its offset is not applied. Faces
    // are compared by context, since the cells here are copies.
    if (val_context(&face) == val_context(window_face)) x = y = 0;
    face_size(w, &face, &width, &height);
    rgn_add_rect(region, x, y, width, height);
    int ex, ey;
    face_edge(&face, width, height, &ex, &ey);
    // When drawing, pixels that an opaque child will paint anyway are left out. comp_damage_face
    // keeps them in, because the children must be redrawn too.
    if (!keep_children)
        each_child(&face, [&](const Cell* child) {
            int ox = 0, oy = 0;
            face_pair(face_field(child, FACE_OFFSET), &ox, &oy);
            face_visible_region(w, region, child, face_clamp((int64_t)x + ex + ox), face_clamp((int64_t)y + ey + oy),
                                x + ex, y + ey, inside_edges(width, ex), inside_edges(height, ey), false);
        });
    // Up the parents: their content rectangles, and the siblings drawn later on top.
    for (int depth = 0; depth < 64 && region->first; depth++) {
        if (val_context(&face) == val_context(window_face)) break;
        Cell parent = *face_field(&face, FACE_PARENT_FACE);
        if (!face_is(&parent)) break;
        int px, py, pw, ph, pex, pey;
        face_window_offset(&parent, &px, &py);
        if (val_context(&parent) == val_context(window_face)) px = py = 0;
        face_size(w, &parent, &pw, &ph);
        face_edge(&parent, pw, ph, &pex, &pey);
        // A child shows only inside its parent's edges, and repeating this at each level applies
        // all the ancestors' limits.
        rgn_clip(region, px + pex, py + pey, inside_edges(pw, pex), inside_edges(ph, pey));
        bool after = false;
        each_child(&parent, [&](const Cell* sibling) {
            if (after) {
                int ox = 0, oy = 0;
                face_pair(face_field(sibling, FACE_OFFSET), &ox, &oy);
                face_visible_region(w, region, sibling, face_clamp((int64_t)px + pex + ox),
                                    face_clamp((int64_t)py + pey + oy), px + pex, py + pey, inside_edges(pw, pex),
                                    inside_edges(ph, pey), override);
            }
            // Set after the test above, so neither the face itself nor the siblings before it are
            // subtracted; those lie underneath.
            if (val_context(sibling) == val_context(&face)) after = true;
        });
        // One level up the parent takes the face's role, so the siblings drawn after the parent
        // are subtracted next.
        face = parent;
    }
    return region;
}

// Marks for redrawing both where the face is now and where it was last drawn. A face moved from
// 10x10 to 50x10 adds two rectangles, the old one so that what was behind it appears again.
void comp_damage_face(ViduWindow* w, const Cell* face) {
    if (!face_shown(face)) return;
    RegionHold now(comp_face_clip_region(w, face, true, false));
    rgn_union(w->update, now.r);
    // The old place: the same walk with the old offset and size in the face for a moment.
    Cell* offset = face_field(face, FACE_OFFSET);
    Cell* size = face_field(face, FACE_SIZE);
    Cell old_offset = *face_field(face, FACE_OLD_OFFSET), old_size = *face_field(face, FACE_OLD_SIZE);
    // The eight bytes are both coordinates of the pair. An old value that is not a pair, as on a
    // face not yet drawn, counts as unchanged.
    if ((old_offset.type == T_PAIR && std::memcmp(&old_offset.p.pair, &offset->p.pair, 8)) ||
        (old_size.type == T_PAIR && std::memcmp(&old_size.p.pair, &size->p.pair, 8))) {
        Cell keep_offset = *offset, keep_size = *size;
        if (old_offset.type == T_PAIR) *offset = old_offset;
        if (old_size.type == T_PAIR) *size = old_size;
        // The region walk reads offset and size from the face itself, so the old values have to be
        // in place during this call and the present ones go back straight after it.
        Region* before = comp_face_clip_region(w, face, true, false);
        *offset = keep_offset;
        *size = keep_size;
        RegionHold hold(before);
        rgn_union(w->update, before);
    }
}

static void call_redraw(const Cell* face, int x, int y) {
    Cell* feel = face_field(face, FACE_FEEL);
    if (feel->type != T_OBJECT) return;
    // Copied out, so the call goes on with this value even if the script puts another one into the
    // field meanwhile.
    Cell redraw = *face_sub(feel, FEEL_REDRAW);
    if (redraw.type == T_BLOCK) {
        // A block is simply evaluated; a function instead receives the face, the word draw and the
        // face's position as a pair.
        eval_do_cells(&redraw);
    } else if (type_is_any_function(redraw.type)) {
        Cell f = *face, word, at;
        val_init_word(&word, BootWordTable[BW_DRAW]);
        val_clear(&at, T_PAIR);
        at.p.pair.x = x;
        at.p.pair.y = y;
        func_call(&redraw, 3, &f, &word, &at);
    }
}

// Draws into the window's backing image within the window's clip, so draw_edge must set that clip
// before its first band. A negative color draws nothing.
static void fill_band(ViduWindow* w, int x, int y, int width, int height, int32_t color) {
    comp_fill_rect(w, face_window_cell(w, VW_IMAGE), x, y, width, height, color, true);
}

static void draw_edge(ViduWindow* w, const Cell* face, Region* c, int x, int y, int width, int height, int ex, int ey) {
    Cell* edge = face_field(face, FACE_EDGE);
    int32_t color = color_from(face_sub(edge, EDGE_COLOR));
    Cell* effect = face_sub(edge, EDGE_EFFECT);
    comp_set_clip(w, c, x, y, width, height);
    double sx = w->scale_x, sy = w->scale_y;
    auto rnd = [](double v) { return face_clamp_real(v); };
    // The steps i whose band at start + step * i (one step wide) can meet the window, a few
    // more on each side: a huge edge is drawn in as many steps as the window shows of it.
    auto steps = [](double start, double step, int limit, int n, int* from, int* to) {
        // Solves start + step * i for both ends of the window; a negative step swaps the two,
        // hence min and max. With start 0, step 1, limit 100 and 100000 steps, only 0 to 101 are
        // run.
        double p = (-start - std::abs(step)) / step, q = (limit - start) / step;
        double a = std::min(p, q) - 2, b = std::max(p, q) + 2;
        *from = (int)std::clamp<double>(std::floor(a), 0, n);
        *to = (int)std::clamp<double>(std::ceil(b), 0, n);
    };
    if (word_is(effect, BW_BEVEL) || word_is(effect, BW_IBEVEL)) {
        int32_t light, dark;
        color_bevel(color, &light, &dark);
        // Swapping the shades makes the same drawing look sunken instead of raised.
        if (word_is(effect, BW_IBEVEL)) std::swap(light, dark);
        fill_band(w, x, y, width, ey, light);
        fill_band(w, x, y + height - ey, width, ey, dark);
        fill_band(w, x, y, ex, height, light);
        fill_band(w, x + width - ex, y, ex, height, dark);
        if (ex && ey) {
            // The bands above leave the bottom left corner light and the top right corner dark.
            // These loops split both diagonally: for an edge of 3 at scale 1, dark rows of 3, 2
            // and 1 rise from the bottom, and light rows of 2, 1 and 0 descend from the top.
            int n = rnd(ex / sx), from, to;
            steps((double)y + height - sy, -sy, w->backing_height, n, &from, &to);
            for (int i = from; i < to; i++)
                fill_band(w, x + rnd(sx * i), y + height - rnd(sy * (i + 1)), ex - rnd(sx * i), rnd(sy), dark);
            steps(y, sy, w->backing_height, n, &from, &to);
            for (int i = from; i < to; i++)
                fill_band(w, x + width - ex, y + rnd(sy * i), ex - rnd(sx * (i + 1)), rnd(sy), light);
        }
    } else if (word_is(effect, BW_BEZEL) || word_is(effect, BW_IBEZEL)) {
        int32_t first = color, second = half_value(color);
        if (word_is(effect, BW_IBEZEL)) std::swap(first, second);
        // Bezel paints the whole frame in one shade, then lays a wedge of the second shade over
        // the left and right sides.
        fill_band(w, x, y, width, ey, first);
        fill_band(w, x, y + height - ey, width, ey, first);
        fill_band(w, x, y, ex, height, first);
        fill_band(w, x + width - ex, y, ex, height, first);
        if (ex) {
            int n = rnd(ex / sx);
            auto band = [&](int i, bool left) {
                int v = rnd(sx * (n - i - 1));
                // Columns grow towards the content. With height 44 and edges of 4 at scale 1, the
                // outermost has v = 3 and top = 36 * 3 / 8 + 4 = 17, so it is 10 high; the
                // innermost has v = 0 and top = 4, so it is 36 high.
                int top = (int)((int64_t)inside_edges(height, ey) * v / (2 * (int64_t)ex) + ey);
                int at = left ? x + rnd(sx * i) : x + width - rnd(sx * (i + 1));
                fill_band(w, at, y + top, rnd(sx), inside_edges(height, top), second);
            };
            int from, to;
            steps(x, sx, w->backing_width, n, &from, &to);
            for (int i = from; i < to; i++) band(i, true);
            steps((double)x + width - sx, -sx, w->backing_width, n, &from, &to);
            for (int i = from; i < to; i++) band(i, false);
        }
    } else if (word_is(effect, BW_NUBS)) {
        if (!ex || !ey) return;
        // The thin lines along the content are an eighth of the edge, but at least one unit so
        // that narrow edges still show them.
        int nx = std::max(1, ex / 8), ny = std::max(1, ey / 8);
        fill_band(w, x, y + ey - ny, width, ny, color);
        fill_band(w, x, y + height - ey, width, ny, color);
        fill_band(w, x + ex - nx, y, nx, height, color);
        fill_band(w, x + width - ex, y, nx, height, color);
        fill_band(w, x, y, ex, ey, color);
        fill_band(w, x + width - ex, y, ex, ey, color);
        fill_band(w, x, y + height - ey, ex, ey, color);
        fill_band(w, x + width - ex, y + height - ey, ex, ey, color);
        // The middle blocks get the same parity as the side they sit on, so they centre exactly:
        // an edge of 8 on a width of 101 becomes 9, with 46 units on either side.
        int cw = (ex % 2) != (width % 2) ? ex + 1 : ex, ch = (ey % 2) != (height % 2) ? ey + 1 : ey;
        fill_band(w, x + (width - cw) / 2, y, cw, ey, color);
        fill_band(w, x + (width - cw) / 2, y + height - ey, cw, ey, color);
        fill_band(w, x, y + (height - ch) / 2, ex, ch, color);
        fill_band(w, x + width - ex, y + (height - ch) / 2, ex, ch, color);
    } else {
        RegionHold band;
        // Works on a copy, since the caller goes on using c for the content. What remains after
        // the subtraction is the frame alone, and the effect pipeline paints it like a small face
        // of its own.
        rgn_copy(band.r, c);
        rgn_subtract_rect(band.r, x + ex, y + ey, inside_edges(width, ex), inside_edges(height, ey));
        Cell color_value = *face_sub(edge, EDGE_COLOR), image = *face_sub(edge, EDGE_IMAGE), fx = *effect;
        effect_run(w, &color_value, &image, &fx, NoneCell, band.r, x, y, width, height, color);
    }
}

// The position passed in is the origin of the parent's content area. The offset is added only for
// a face with a parent, so the window's face stays at the origin comp_refresh gives it.
void comp_render_face(ViduWindow* w, const Cell* face_in, int x, int y) {
    if (!face_is(face_in)) return;
    Cell face = *face_in;
    GcProtect keep;
    // The redraw and pane functions run script code, which may start a collection while this copy
    // is still needed.
    gc_protect_value(&face);
    int ox, oy;
    if (face_field(&face, FACE_PARENT_FACE)->type == T_OBJECT && face_pair(face_field(&face, FACE_OFFSET), &ox, &oy)) {
        x = face_clamp((int64_t)x + ox);
        y = face_clamp((int64_t)y + oy);
    }
    int width, height;
    face_size(w, &face, &width, &height);
    // Notes the place the face has now, for comp_damage_face to compare with later. It runs on the
    // early return too, so faces that are hidden or need no drawing stay up to date.
    auto finish = [&]() {
        *face_field(&face, FACE_OLD_OFFSET) = *face_field(&face, FACE_OFFSET);
        *face_field(&face, FACE_OLD_SIZE) = *face_field(&face, FACE_SIZE);
    };
    if (!face_shown(&face) || !rgn_hits_rect(w->update, x, y, width, height)) {
        finish();
        return;
    }
    int cx = x, cy = y;
    {
        RegionHold c(comp_face_clip_region(w, &face, false, false));
        // Only the damaged part is drawn, and the redraw notice is sent only if some of it is
        // visible.
        rgn_intersect(c.r, w->update);
        if (c.r->first) call_redraw(&face, x, y);
        face_size(w, &face, &width, &height);   // the redraw may have changed the face
        int ex, ey;
        // An edge that would leave no content is skipped altogether, and the content then fills
        // the face: with height 20 an edge of 10 fails the test and one of 9 passes.
        if (face_edge(&face, width, height, &ex, &ey) && (ex || ey) && 2 * (int64_t)ey < height &&
            2 * (int64_t)ex < width) {
            if (c.r->first) {
                rgn_clip(c.r, 0, 0, w->backing_width, w->backing_height);
                draw_edge(w, &face, c.r, x, y, width, height, ex, ey);
            }
            cx = x + ex;
            cy = y + ey;
            width -= 2 * ex;
            height -= 2 * ey;
            // From here on the region covers the content area, so body and text cannot paint over
            // the edge just drawn.
            rgn_clip(c.r, cx, cy, width, height);
        }
        Cell color = *face_field(&face, FACE_COLOR), image = *face_field(&face, FACE_IMAGE);
        Cell effect = *face_field(&face, FACE_EFFECT), saved = *face_field(&face, FACE_SAVED_AREA);
        if (c.r->first && (color.type != T_NONE || image.type != T_NONE || effect.type != T_NONE || saved.type != T_NONE)) {
            Cell* edge = face_field(&face, FACE_EDGE);
            // Without an edge object, -1 tells the effect pipeline that there is no edge color.
            int32_t edge_color = edge->type == T_OBJECT ? color_from(face_sub(edge, EDGE_COLOR)) : -1;
            effect_run(w, &color, &image, &effect, &saved, c.r, cx, cy, width, height, edge_color);
        }
        // A face without a parent draws its text only if its window has WIN_NO_TITLE set.
        if (c.r->first && (face_field(&face, FACE_PARENT_FACE)->type == T_OBJECT || (w->flags & WIN_NO_TITLE)))
            text_draw_face(w, &face, c.r, cx, cy);
    }
    Cell pane = *face_field(&face, FACE_PANE);
    gc_protect_value(&pane);
    if (pane.type == T_OBJECT) {
        comp_render_face(w, &pane, cx, cy);
    } else if (pane.type == T_BLOCK) {
        // The tail is read again on every round, because a child's redraw code may lengthen or
        // shorten this very block.
        for (uint32_t k = val_index(&pane); k < val_series(&pane)->tail; k++) {
            Cell child = *ser_cell(val_series(&pane), k);
            comp_render_face(w, &child, cx, cy);
        }
    } else if (type_is_any_function(pane.type)) {
        // The function is asked for child 1, 2, 3 and so on until it returns something other than
        // an object. The upper limit ends the loop for a function that never does.
        for (int32_t k = 1; k < 100000; k++) {
            Cell index;
            val_init_integer(&index, k);
            Cell child = *func_call(&pane, 2, &face, &index);
            if (child.type != T_OBJECT) break;
            comp_render_face(w, &child, cx, cy);
        }
    }
    finish();
}

// ---- window level ----

void comp_window_image(ViduWindow* w, const Cell* face) {
    int width = 640, height = 400;
    Cell* size = face_field(face, FACE_SIZE);
    if (!face_pair(size, &width, &height)) {
        // A face without a usable size gets the default written into it, so later reads of the
        // field agree with the window.
        val_clear(size, T_PAIR);
        size->p.pair.x = width;
        size->p.pair.y = height;
    }
    int spanx, spany;
    w->width = width;
    w->height = height;
    // A span at least as large as the size becomes the coordinate space, while the image keeps the
    // face's size. A size of 640x400 with a span of 1280x800 gives scale 2, and 1280 units map to
    // 640 pixels.
    if (face_pair(face_field(face, FACE_SPAN), &spanx, &spany) && spanx >= width && spany >= height && width > 0 && height > 0) {
        w->backing_width = spanx;
        w->backing_height = spany;
        w->scale_x = (double)spanx / width;
        w->scale_y = (double)spany / height;
    } else {
        w->backing_width = width;
        w->backing_height = height;
        w->scale_x = w->scale_y = 1.0;
    }
    Cell image = *img_make(nullptr, std::lround(w->backing_width / w->scale_x), std::lround(w->backing_height / w->scale_y));
    *face_window_cell(w, VW_IMAGE) = image;
    img_clear(&image);
    comp_set_clip(w, nullptr, 0, 0, w->backing_width, w->backing_height);
    rgn_empty(w->update);
    // The whole window counts as damaged, so the next comp_refresh draws everything.
    rgn_add_rect(w->update, 0, 0, w->backing_width, w->backing_height);
}

void comp_refresh(ViduWindow* w) {
    if (!w || !w->update->first) return;
    Cell face = *face_window_cell(w, VW_FACE);
    comp_render_face(w, &face, 0, 0);
    // Rendering leaves the clip of the last thing drawn in the window, so it is set anew to the
    // damaged area before the copy to the screen.
    comp_set_clip(w, w->update, 0, 0, w->backing_width, w->backing_height);
    Cell image = *face_window_cell(w, VW_IMAGE);
    comp_copy_rect(w, nullptr, 0, 0, w->backing_width, w->backing_height, &image, 0, 0, true);
    // Emptied last, because both the rendering and the copy read it.
    rgn_empty(w->update);
}

// ---- the effect pipeline's drawing services, on this compositor's windows ----

static Cell* fx_backing(void* window) {
    Cell* c = face_window_cell((ViduWindow*)window, VW_IMAGE);
    return c->type == T_IMAGE ? c : nullptr;
}
static double fx_scale(void* window, int axis) {
    auto* w = (ViduWindow*)window;
    // Axis 0 is horizontal; anything else is vertical.
    return axis ? w->scale_y : w->scale_x;
}
static Cell* fx_make_image(void* window, int width, int height) {
    auto* w = (ViduWindow*)window;
    // The sizes arrive in window units, and the image is made in device pixels to match the
    // backing image.
    return img_make(nullptr, std::lround(width / w->scale_x), std::lround(height / w->scale_y));
}
// A null region means no limit, so it is not empty here and covers everything in fx_region_covers.
static bool fx_region_empty(Region* region) { return region && !region->first; }
static bool fx_region_covers(Region* region, int x, int y, int width, int height) {
    if (!region) return true;
    Region* rest = rgn_new();
    rgn_add_rect(rest, x, y, width, height);
    // The rectangle is covered exactly when nothing of it is left after the region is taken away.
    rgn_subtract(rest, region);
    bool covered = !rest->first;
    rgn_free(rest);
    return covered;
}
static void fx_set_clip(void* window, Region* region, int x, int y, int width, int height) {
    comp_set_clip((ViduWindow*)window, region, x, y, width, height);
}
static void fx_fill_rect(void* window, const Cell* image, int x, int y, int width, int height, int32_t color,
                         bool use_clip) {
    comp_fill_rect((ViduWindow*)window, image, x, y, width, height, color, use_clip);
}
static void fx_copy_rect(void* window, const Cell* target, int x, int y, int width, int height, const Cell* source,
                         int sx, int sy, bool use_clip) {
    comp_copy_rect((ViduWindow*)window, target, x, y, width, height, source, sx, sy, use_clip);
}
static void fx_blend_rect(void* window, const Cell* target, int x, int y, int width, int height, const Cell* source,
                          int sx, int sy, int mode, int32_t level, bool clip_only) {
    comp_blend_rect((ViduWindow*)window, target, x, y, width, height, source, sx, sy, mode, level, clip_only);
}

// The entries are matched by position, so their order must follow the members of EffectCompositor.
static const EffectCompositor CompEffectServices = {
    fx_backing, fx_scale, fx_make_image, fx_region_empty, fx_region_covers,
    fx_set_clip, fx_fill_rect, fx_copy_rect, fx_blend_rect,
};

// The table is static, so the pointer stays valid for as long as the pipeline keeps it.
void comp_install_effect_services() { effect_set_compositor(&CompEffectServices); }
