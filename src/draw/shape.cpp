// The shape sub-dialect: a path language of moves, lines, curves and elliptical arcs that
// appends to the outline of one shape; lit-word commands are relative to the current point.
// Relies on draw.cpp for word resolution and on AGG's path storage operations.
#include <cmath>
#include <vector>
#include "draw/draw.h"
#include "draw/gfx.h"
#include "interp/error.h"

using namespace draw;

// Every command of the list has its case in the shape switch: one left out stops the build.
#pragma GCC diagnostic error "-Wswitch"

struct ShapeArgs {
    std::vector<Cell> values;
};

// The last vertex of the current shape, when the path ends in one.
static bool current_point(GraphicsContext* g, double* x, double* y) {
    // A path whose last entry is not a vertex, such as the end-of-polygon mark a close leaves,
    // counts as having no current point, just like an empty path.
    agg::path_storage& p = g->path;
    if (p.total_vertices() == 0) return false;
    unsigned cmd = p.last_vertex(x, y);
    return agg::is_vertex(cmd);
}

// Turns a relative point into an absolute one in place. With no current point the values stay as
// given, so a relative command that opens a path acts as an absolute one.
static void offset(GraphicsContext* g, bool relative, double* x, double* y) {
    double cx, cy;
    if (relative && current_point(g, &cx, &cy)) { *x += cx; *y += cy; }
}

// Callers check type_is_number first, since whatever is not an integer is read as a decimal.
static double number_of(const Cell& c) { return c.type == T_INTEGER ? val_int(&c) : val_decimal(&c); }

// Arguments are sorted by type, not position: the first pair is the end point, up to three numbers
// are x radius, y radius and angle, and up to two logic values are the sweep and large flags.
// Extra values are ignored.
static void shape_arc(GraphicsContext* g, bool relative, const std::vector<Cell>& args) {
    double ex = 10, ey = 10;
    bool have_end = false;
    std::vector<double> numbers;
    std::vector<bool> logic;
    for (const Cell& c : args) {
        if (c.type == T_PAIR && !have_end) { ex = c.p.pair.x; ey = c.p.pair.y; have_end = true; }
        else if (type_is_number(c.type) && numbers.size() < 3) numbers.push_back(number_of(c));
        else if (c.type == T_LOGIC && logic.size() < 2) logic.push_back(val_logic(&c));
    }
    // The first logic value is inverted: true turns the sweep flag off, and leaving it out keeps
    // it on.
    bool sweep = !(logic.size() > 0 && logic[0]);
    bool large = logic.size() > 1 && logic[1];
    // Without a radius, the mean of the end pair's absolute coordinates serves, so 30x10 gives 20.
    // This reads the pair as written, so it has to come before offset() changes ex and ey.
    double rx = numbers.size() > 0 ? numbers[0] : args.empty() ? 10 : (std::fabs(ex) + std::fabs(ey)) / 2;
    double ry = numbers.size() > 1 ? numbers[1] : rx;
    double angle = numbers.size() > 2 ? numbers[2] : 0;
    // With no logic values, the sign of the radius picks the direction: -20 becomes radius 20 with
    // sweep off.
    if (rx < 0 && logic.empty()) { rx = -rx; sweep = false; }
    // ry may have copied rx while it was still negative, so it is taken again after the sign
    // change.
    if (numbers.size() < 2) ry = rx;
    offset(g, relative, &ex, &ey);
    g->path.arc_to(rx, ry, angle, large, sweep, ex, ey);
}

static void shape_command(int cmd, bool relative, const std::vector<Cell>& args, GraphicsContext* g) {
    agg::path_storage& p = g->path;
    std::vector<const Cell*> pairs;
    for (const Cell& c : args) if (c.type == T_PAIR) pairs.push_back(&c);
    auto pt = [&](const Cell* c, double* x, double* y) { *x = c->p.pair.x; *y = c->p.pair.y; };
    switch ((DrawCommand)cmd) {
    case DC_MOVE:
        // The first pair starts a subpath. Each later one draws a line and then moves to its end,
        // so every segment becomes a subpath of its own instead of one joined outline.
        for (size_t i = 0; i < pairs.size(); i++) {
            double x, y;
            pt(pairs[i], &x, &y);
            offset(g, relative, &x, &y);
            if (i == 0) { p.move_to(x, y); continue; }
            p.line_to(x, y);
            p.move_to(x, y);
        }
        break;
    case DC_LINE:
        for (const Cell* c : pairs) {
            double x, y;
            pt(c, &x, &y);
            offset(g, relative, &x, &y);   // per point: each from where the last ended
            p.line_to(x, y);
        }
        break;
    case DC_HLINE:
    case DC_VLINE:
        // The current point is read again for each number, so relative values add up: from 10x20,
        // a relative hline of 50 80 goes to x 60 and then 140, while an absolute one goes to 50
        // and then 80.
        for (const Cell& c : args) {
            if (!type_is_number(c.type)) continue;
            double cx = 0, cy = 0;
            bool have = current_point(g, &cx, &cy);
            double v = number_of(c);
            if (cmd == DC_HLINE) p.line_to(relative && have ? cx + v : v, cy);
            else p.line_to(cx, relative && have ? cy + v : v);
        }
        break;
    case DC_CURVE:
        // Points are taken in threes: two controls and an end. A group holding anything but pairs
        // is skipped whole, and a leftover of one or two is dropped.
        for (size_t i = 0; i + 2 < args.size() + 0 && i + 2 < args.size(); i += 3) {
            if (args[i].type != T_PAIR || args[i + 1].type != T_PAIR || args[i + 2].type != T_PAIR) continue;
            double x[3], y[3], cx = 0, cy = 0;
            bool have = relative && current_point(g, &cx, &cy);
            // All three points are offset from where the curve starts, not from one another.
            for (int k = 0; k < 3; k++) { pt(&args[i + k], &x[k], &y[k]); if (have) { x[k] += cx; y[k] += cy; } }
            p.curve4(x[0], y[0], x[1], y[1], x[2], y[2]);
        }
        break;
    case DC_CURV:
    case DC_QCURVE:
        for (size_t i = 0; i + 1 < args.size(); i += 2) {
            if (args[i].type != T_PAIR || args[i + 1].type != T_PAIR) continue;
            double x[2], y[2], cx = 0, cy = 0;
            bool have = relative && current_point(g, &cx, &cy);
            for (int k = 0; k < 2; k++) { pt(&args[i + k], &x[k], &y[k]); if (have) { x[k] += cx; y[k] += cy; } }
            // With nothing to curve from, the group only sets the start point, at its end pair.
            // Otherwise DC_CURV gives the second control and AGG derives the first from the
            // preceding curve, while DC_QCURVE gives its single control outright.
            if (!current_point(g, &cx, &cy)) p.move_to(x[1], y[1]);
            else if (cmd == DC_CURV) p.curve4(x[0], y[0], x[1], y[1]);
            else p.curve3(x[0], y[0], x[1], y[1]);
        }
        break;
    case DC_QCURV:
        // Each pair is an end point only; AGG reflects the previous control point to get the new
        // one.
        for (const Cell* c : pairs) {
            double x, y, cx, cy;
            pt(c, &x, &y);
            offset(g, relative, &x, &y);
            if (!current_point(g, &cx, &cy)) p.move_to(x, y);
            else p.curve3(x, y);
        }
        break;
    case DC_ARC: shape_arc(g, relative, args); break;
    // The draw commands take their arguments and change nothing here.
    case DC_ANTI_ALIAS: case DC_ARROW: case DC_BOX: case DC_SPLINE: case DC_CIRCLE: case DC_CLIP:
    case DC_ELLIPSE: case DC_FILL_PEN: case DC_FILL_RULE: case DC_FLOOD: case DC_FONT: case DC_GAMMA:
    case DC_TRIANGLE: case DC_IMAGE: case DC_IMAGE_FILTER: case DC_INVERT_MATRIX: case DC_LINE_CAP:
    case DC_LINE_JOIN: case DC_LINE_PATTERN: case DC_LINE_WIDTH: case DC_MATRIX: case DC_PEN:
    case DC_POLYGON: case DC_PUSH: case DC_RESET_MATRIX: case DC_ROTATE: case DC_SCALE: case DC_SHAPE:
    case DC_SKEW: case DC_TEXT: case DC_TRANSFORM: case DC_TRANSLATE: case DC_NONE: case DC_END:
        break;
    }
}

// Splits the block into commands, each with the values up to the next command, and runs them in
// order. Results are appended to g->path, which is not cleared here. A block with nothing at or
// after its index adds nothing.
void draw_parse_shape_block(const Cell* block, GraphicsContext* g) {
    Series* s = val_series(block);
    uint32_t index = val_index(block);
    if (index >= s->tail) return;
    const Cell* cells = ser_cell(s, index);
    int n = 0;
    while (cells[n].type != T_END) n++;
    int i = 0;
    while (i < n) {
        Cell v;
        int cmd = draw_resolve(&cells[i], &v);
        // Only the first item can fail here, because the argument loop below stops just at a
        // command or at the end.
        if (!cmd) err_raise_invalid_arg(&v);
        bool relative = v.type == T_LIT_WORD;
        std::vector<Cell> args;
        int j = i + 1;
        while (j < n) {
            Cell w;
            if (draw_resolve(&cells[j], &w)) break;
            // The resolved value is kept rather than the source cell, so the type tests in
            // shape_command see what draw_resolve produced.
            args.push_back(w);
            j++;
        }
        shape_command(cmd, relative, args, g);
        // j is at least i + 1, so the loop advances even when a command has no arguments.
        i = j;
    }
}
