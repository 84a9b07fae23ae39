// Faces and their windows' cells: fields by position, the face test, a face's place in its
// window and its size. Relies on the core's objects, series and boot words.
#include "gui/face.h"
#include "interp/boot.h"
#include "interp/boot_tables.h"
#include "interp/context.h"
#include "interp/series.h"
#include "interp/symbol.h"
#include <algorithm>
#include <cmath>

Cell* face_field(const Cell* face, int field) { return ctx_value(val_context(face), field); }

Cell* face_sub(const Cell* object, int field) {
    static Cell none;
    val_init_none(&none);
    if (object->type != T_OBJECT || ctx_slots(val_context(object)) <= (uint32_t)field) return &none;
    return ctx_value(val_context(object), field);
}

int face_clamp(int64_t v) { return (int)std::clamp<int64_t>(v, -FACE_REACH, FACE_REACH); }

int face_clamp_real(double v) {
    if (!(v == v)) return 0;
    return (int)std::lround(std::clamp<double>(v, -FACE_REACH, FACE_REACH));
}

bool face_pair(const Cell* v, int* x, int* y) {
    if (v->type != T_PAIR) return false;
    *x = face_clamp(v->p.pair.x);
    *y = face_clamp(v->p.pair.y);
    return true;
}

bool face_is(const Cell* v) {
    if (v->type != T_OBJECT) return false;
    Context* c = val_context(v);
    if (ctx_slots(c) <= FACE_ACTION) return false;
    if (!sym_same(ctx_key(c, FACE_PANE)->p.key.symbol, BootWordTable[BW_PANE])) return false;
    return ctx_value(c, FACE_OFFSET)->type == T_PAIR && ctx_value(c, FACE_SIZE)->type == T_PAIR;
}

bool face_same(const Cell* a, const Cell* b) {
    return a->type == T_OBJECT && b->type == T_OBJECT && val_context(a) == val_context(b);
}

Cell* face_window_cell(const ViduWindow* w, int k) { return ser_cell(w->cells, k); }

// The edge's size clamped to the face once, where it is read: never below nothing nor beyond
// the face, so twice it (in 64 bits) and the room it leaves stay in range.
bool face_edge(const Cell* face, int width, int height, int* ex, int* ey) {
    Cell* edge = face_field(face, FACE_EDGE);
    *ex = *ey = 0;
    if (edge->type != T_OBJECT || !face_pair(face_sub(edge, EDGE_SIZE), ex, ey)) return false;
    *ex = std::clamp(*ex, 0, std::max(width, 0));
    *ey = std::clamp(*ey, 0, std::max(height, 0));
    return true;
}

// Summed in 64 bits: a place beyond the reach is off every window, as its clamped one is.
void face_window_offset(const Cell* face_in, int* x, int* y) {
    int64_t sx = 0, sy = 0;
    Cell face = *face_in;
    for (int depth = 0; depth < 64; depth++) {
        int ox, oy;
        Cell parent = *face_field(&face, FACE_PARENT_FACE);
        if (!face_is(&parent)) break;   // the window face's offset is its place on the screen
        if (face_pair(face_field(&face, FACE_OFFSET), &ox, &oy)) { sx += ox; sy += oy; }
        int pw, ph;
        face_size(nullptr, &parent, &pw, &ph);
        if (face_edge(&parent, pw, ph, &ox, &oy)) { sx += ox; sy += oy; }
        face = parent;
    }
    *x = face_clamp(sx);
    *y = face_clamp(sy);
}

void face_size(ViduWindow* w, const Cell* face, int* width, int* height) {
    if (w && face_same(face, face_window_cell(w, VW_FACE))) {
        *width = w->backing_width;
        *height = w->backing_height;
        return;
    }
    if (!face_pair(face_field(face, FACE_SIZE), width, height)) {
        *width = w ? w->backing_width : 0;
        *height = w ? w->backing_height : 0;
    }
}
