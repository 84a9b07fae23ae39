// The face text layout: lines broken by newlines and wrapping, aligned by the face's font and
// para, drawn from the fonts' glyph strips into the window's backing image, and the line cache
// of long texts kept in the face's line-list. Relies on gui/face.h, fonts, regions, images.
#include "gui/text.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include "gui/color.h"
#include "gui/comp.h"
#include "gui/font.h"
#include "gui/region.h"
#include "gui/face.h"
#include "interp/boot.h"
#include "interp/boot_tables.h"
#include "interp/collector.h"
#include "interp/image.h"
#include "interp/memory.h"
#include "interp/mold.h"
#include "interp/series.h"
#include "interp/symbol.h"

// Turns a face's text into lines and then draws them, measures them or maps between points and
// character positions. text_layout does all of it: it copies the text to bytes, fills a TextSetup,
// gets the lines from the face's line-list or by breaking, then walks them in order for the mode
// asked, and text_draw_face enters it in draw mode. Pens and glyph metrics stay in unscaled font
// pixels, while line boxes and clip regions are in scaled window pixels. Drawing converts back to
// the backing image's pixels last. Measuring, drawing and hit testing share one advance function,
// so tabs and spacing agree between them.
enum { CACHE_MIN_TEXT = 200 };

namespace {
// What one layout reads from the face once.
struct TextSetup {
    // May be null when only measuring: the scales are then 1 and measured runs are left unscaled.
    ViduWindow* w;
    double sx, sy;
    FontRecord* font;
    const Cell* para;            // null without a para object
    int space_x, space_y;
    bool space_pair;
    int align;                   // 0 left, 1 center, 2 right
    bool underline;
    // Borrowed from the std::string in text_layout, which must stay alive and unchanged while this
    // setup is in use.
    const char* text;
    int length;
};

// A line's place in the text and its box. count moves the cursor and len is what is drawn:
// "ab\ncd" gives a first line with count 3 and len 2. x is an offset from the text origin, but y
// is only the extra gap above the line, which the caller adds to a running height.
struct Line {
    int start, count, len;       // first character, characters to the next line, characters shown
    int x, y, width, height, left, right;
};

// Owns a scratch region for one scope, so early returns and exceptions free it too. It must not be
// copied, since both copies would free the same region.
struct RegionHold {
    Region* r;
    RegionHold() : r(rgn_new()) {}
    ~RegionHold() { rgn_free(r); }
};
}

static bool text_word_is(const Cell* v, int bw) {
    return type_is_any_word(v->type) && sym_same(val_word_sym(v), BootWordTable[bw]);
}

static int text_round(double v) { return face_clamp_real(v); }
// Pens and running heights go on over a whole text: each step is added in 64 bits and clamped.
static int text_add(int a, int64_t b) { return face_clamp(a + b); }

// ---- measuring ----

static int text_char_advance(const TextSetup& s, int pen, uint8_t c) {
    if (c == '\t') {
        const Cell* tabs = s.para ? face_sub(s.para, PARA_TABS) : nullptr;
        // An integer sets evenly spaced stops, and the tab goes to the next one strictly after the
        // pen. With 40, a pen at 45 advances 35 to reach 80, and a pen already at 40 advances a
        // full 40. Zero is refused here because it is the divisor.
        if (tabs && tabs->type == T_INTEGER && val_int(tabs) != 0) {
            int n = face_clamp(val_int(tabs));
            return n * (pen / n + 1) - pen;
        }
        if (tabs && tabs->type == T_BLOCK) {
            Series* b = val_series(tabs);
            // A block lists stops in pen units, and the first one beyond the pen wins in list
            // order, so the stops need to ascend. Once the pen has passed them all, the fixed
            // advance below applies.
            for (uint32_t k = val_index(tabs); k < b->tail; k++) {
                const Cell* t = ser_cell(b, k);
                if (t->type == T_INTEGER && face_clamp(val_int(t)) > pen) return face_clamp(val_int(t)) - pen;
            }
        }
        return 40;
    }
    // left and right are signed side spaces around the glyph's cell, so an advance can be narrower
    // than the cell. space_x is added to letters but not to tabs.
    const FontGlyph& g = s.font->glyphs[c];
    return g.width + g.left + g.right + s.space_x;
}

// Font pixels of a run: the overhangs on both sides, the advances, less the last spacing.
static int text_run_pixels(const TextSetup& s, const char* t, int n) {
    // The pen starts at the overhang, as it does in text_draw_run. Tab advances depend on the pen,
    // so another start would make measured and drawn widths differ.
    int pen = s.font->left_overhang;
    for (int k = 0; k < n; k++) pen = text_add(pen, text_char_advance(s, pen, (uint8_t)t[k]));
    return pen - s.space_x + s.font->right_overhang;
}

// The height is one font line even for an empty run. Scaled values are clamped while still
// doubles, because converting an out-of-range double to int is undefined, and then they are
// truncated.
static void text_measure_run(const TextSetup& s, const char* t, int n, int* width, int* height) {
    *width = text_run_pixels(s, t, n);
    *height = s.font->line_height;
    if (s.w) {
        *width = (int)std::clamp<double>(*width * s.sx, -FACE_REACH, FACE_REACH);
        *height = (int)std::clamp<double>(*height * s.sy, -FACE_REACH, FACE_REACH);
    }
}

static bool text_blank(char c) { return c == ' ' || c == '\t'; }

// One line from the cursor: to the newline or the wrap point; cached gives the record's geometry.
static Line text_break_line(const TextSetup& s, int at, int available, bool first, const Line* cached) {
    if (cached) {
        Line l = *cached;
        l.start = at;
        return l;
    }
    const char* t = s.text + at;
    // Finds the line's natural end first, a newline or the end of the text. Wrapping below can
    // only shorten it.
    int rest = s.length - at, len = 0;
    while (len < rest && t[len] != '\n') len++;
    Line l{};
    l.start = at;
    l.len = len;
    // The newline belongs to the line it ends, so the next line starts after it.
    l.count = len < rest ? len + 1 : len;
    l.left = s.font->left_overhang;
    l.right = s.font->right_overhang;
    text_measure_run(s, t, len, &l.width, &l.height);
    int ix = 0, iy = 0;
    const Cell* indent = s.para ? face_sub(s.para, PARA_INDENT) : nullptr;
    // The indent applies to the first line of a paragraph. It narrows the room here and moves x by
    // the same amount later, so the right limit stays put: 200 available with an indent of 20
    // leaves 180, starting at 20.
    bool indented = first && indent && face_pair(indent, &ix, &iy);
    if (indented) available = text_add(available, -(int64_t)ix);
    const Cell* wrap = s.para ? face_sub(s.para, PARA_WRAP_Q) : nullptr;
    // Without a logic true in the para's wrap field, a long line stays whole and is cut off by
    // clipping when drawn.
    if (l.width > available && wrap && wrap->type == T_LOGIC && val_logic(wrap)) {
        double scale = s.w ? s.sx : 1.0;
        int pen = s.font->left_overhang, over = len;
        for (int k = 0; k < len; k++) {
            pen = text_add(pen, text_char_advance(s, pen, (uint8_t)t[k]));
            // over is the first character whose right side passes the limit, but at least 1, so
            // that a very narrow area still makes progress. This test leaves out the right
            // overhang that l.width includes, so a line too wide by that overhang alone is not
            // broken.
            if ((double)(pen - s.space_x) * scale > available) { over = k > 0 ? k : 1; break; }
        }
        if (over < len) {
            int cut = -1;
            // The search goes back from the overflowing character, including it, since a blank
            // there may end the line without needing room. If character 8 of "hello world"
            // overflows, the blank at 5 is found: len and count become 6, and the width is that of
            // the first 5 letters.
            for (int k = over; k >= 0; k--)
                if (text_blank(t[k])) { cut = k; break; }
            int next;
            if (cut >= 0) {
                // The break blank ends the line but takes no room in its width.
                l.len = cut + 1;
                next = cut + 1;
                text_measure_run(s, t, cut, &l.width, &l.height);
            } else {
                // A word with no blank before the limit is split at the character that overflows,
                // and the line counts as filling the whole width.
                l.len = over;
                next = over;
                l.width = available;
            }
            while (next < len && text_blank(t[next])) next++;
            // Blanks after the break are counted in this line, so the next one doesn't begin with
            // them.
            l.count = next;
        }
    }
    // With 100 available and a width of 60, x is 20 centered and 40 to the right. An unwrapped
    // line wider than the area gets a negative x and sticks out on the left.
    l.x = s.align == 1 ? (available - l.width) / 2 : s.align == 2 ? available - l.width : 0;
    l.y = 0;
    if (indented) {
        l.x = text_add(l.x, ix);
        l.y = iy;
    }
    // The vertical spacing goes above each broken line, the first one included.
    if (s.space_pair) l.y = text_add(l.y, s.space_y);
    return l;
}

// ---- drawing ----

static void text_put(uint32_t* px, int32_t color) {
    *px = color < 0 ? (*px >> 1) & 0x7F7F7F : (uint32_t)color;
}

// Fills a rectangle given in window pixels, limited to the clip. A negative color halves each
// channel of the pixel already there, as 0xC08040 becomes 0x604020; the mask in text_put drops the
// bits shifted in from the neighboring channel.
static void text_fill(ViduWindow* w, const Cell* image, const Region* clip, int x, int y, int width, int height, int32_t color) {
    if (width <= 0 || height <= 0) return;
    const ImageHeader* h = img_header(image);
    uint32_t* pixels = img_pixels(image);
    RegionHold r;
    // Works on a copy, because rgn_clip changes its region and the caller uses the clip again.
    rgn_copy(r.r, clip);
    rgn_clip(r.r, x, y, width, height);
    rgn_each_rect(r.r, [&](int rx, int ry, int rw, int rh) {
        // Window columns become image columns, with the right end exclusive: at scale 2, x 10 with
        // width 4 covers columns 5 and 6. The bounds keep the writes inside the image.
        int c0 = std::max(0, text_round(rx / w->scale_x)), c1 = std::min(h->width, text_round((rx + rw) / w->scale_x));
        int r0 = std::max(0, text_round(ry / w->scale_y)), r1 = std::min(h->height, text_round((ry + rh) / w->scale_y));
        for (int row = r0; row < r1; row++)
            for (int col = c0; col < c1; col++) text_put(&pixels[(size_t)row * h->width + col], color);
    });
}

// One line's run: glyph cells sampled from the strip, selected characters in reverse.
static void text_draw_run(const TextSetup& s, const Cell* image, const Region* clip, const char* t, int n, int x, int y,
                          int32_t color, int sel_start, int sel_end, bool no_underline) {
    ViduWindow* w = s.w;
    FontRecord* f = s.font;
    if (n > 0 && t[n - 1] == '\n') n--;
    const ImageHeader* h = img_header(image);
    uint32_t* pixels = img_pixels(image);
    double sx = w->scale_x, sy = w->scale_y;
    int cell_h = text_round(f->line_height * sy);
    // The pen is kept unscaled and each position is scaled from it, so rounding errors don't add
    // up along the line.
    int pen = f->left_overhang;
    for (int k = 0; k < n; k++) {
        uint8_t c = (uint8_t)t[k];
        // The selection is relative to this run and may start below 0 or end past n, which this
        // test handles without clamping.
        bool selected = k >= sel_start && k < sel_end;
        int advance = text_char_advance(s, pen, c);
        if (c != '\t' && c != '\r') {
            const FontGlyph& g = f->glyphs[c];
            // The cell starts at the pen plus the glyph's left space. With scale 1.5, pen 10 and
            // left -2, it starts at x + 15 - 3.
            int cx = x + text_round(pen * sx) - text_round(-g.left * sx), cw = text_round(g.width * sx);
            RegionHold r;
            rgn_copy(r.r, clip);
            rgn_clip(r.r, cx, y, cw, cell_h);
            int strip_x = f->strip_x[c];
            rgn_each_rect(r.r, [&](int rx, int ry, int rw, int rh) {
                int c0 = std::max(0, text_round(rx / sx)), c1 = std::min(h->width, text_round((rx + rw) / sx));
                int r0 = std::max(0, text_round(ry / sy)), r1 = std::min(h->height, text_round((ry + rh) / sy));
                for (int row = r0; row < r1; row++) {
                    // Maps an image row back to a strip row: at scale 2 with y 10, row 6 gives (12
                    // - 10) / 2 = 1. Rounding at the edges can land just outside the cell, so such
                    // rows are skipped, and columns likewise.
                    int src_row = (int)((row * sy - y) / sy);
                    if (src_row < 0 || src_row >= f->line_height) continue;
                    const uint8_t* line = f->strip + (size_t)src_row * f->strip_bytes_per_line;
                    for (int col = c0; col < c1; col++) {
                        int src_col = (int)((col * sx - cx) / sx);
                        if (src_col < 0 || src_col >= g.width) continue;
                        int bit = strip_x + src_col;
                        // The strip holds one bit per pixel, leftmost in the high bit, and a clear
                        // bit is ink. Bit 10 is in byte 1 under mask 0x20.
                        bool glyph = !(line[bit >> 3] & (0x80 >> (bit & 7)));
                        // A selected character paints its background and leaves the ink untouched,
                        // which gives the reverse look with a single color.
                        if (glyph != selected) text_put(&pixels[(size_t)row * h->width + col], color);
                    }
                }
            });
        } else if (selected) {
            // A tab or carriage return has no glyph to draw, so when selected its whole advance is
            // filled to keep the highlight unbroken.
            text_fill(w, image, clip, x + text_round(pen * sx), y, text_round(advance * sx), cell_h, color);
        }
        pen = text_add(pen, advance);
    }
    // Drawn once under the whole run, from the first pen to the last, so tabs and spacing are
    // underlined too.
    if (s.underline && !no_underline)
        text_fill(w, image, clip, x + text_round(f->left_overhang * sx), y + cell_h - f->descent / 2,
                  text_round((pen - f->left_overhang) * sx), 1, color);
}

// ---- the face's text and setup ----

// The face's text as bytes; false when it has none.
static bool text_of_face(const Cell* face, std::string* out) {
    const Cell* v = face_field(face, FACE_TEXT);
    if (v->type == T_NONE) return false;
    if (type_is_any_string(v->type)) {
        Series* s = val_series(v);
        uint32_t i = val_index(v);
        // Only the part from the value's index on is taken. An index at or past the tail leaves
        // the text empty but still counts as having text.
        if (i < s->tail) out->assign((const char*)ser_at(s, i), s->tail - i);
        return true;
    }
    Cell value = *v;
    GcProtect keep;
    gc_protect_value(&value);
    Series* formed = nullptr;
    if (value.type == T_BLOCK) {
        formed = ser_make_string("", 0);
        // Keeps the new string reachable for the collector while the block's items are formed into
        // it.
        Cell hold;
        val_init_series(&hold, T_STRING, formed, 0);
        gc_protect_value(&hold);
        Series* b = val_series(&value);
        for (uint32_t k = val_index(&value); k < b->tail; k++) formed = mold_form_value(ser_cell(b, k), formed, nullptr);
        out->assign((const char*)ser_data(formed), formed->tail);
    } else {
        formed = mold_form_value(&value, nullptr, nullptr);
        out->assign((const char*)ser_data(formed), formed->tail);
    }
    return true;
}

// Takes a single word or a block of words and combines their flags; values that match none of the
// four words are ignored.
static uint32_t text_font_style(const Cell* style) {
    uint32_t flags = 0;
    auto one = [&](const Cell* v) {
        if (text_word_is(v, BW_BOLD)) flags |= FONT_BOLD;
        else if (text_word_is(v, BW_ITALIC)) flags |= FONT_ITALIC;
        else if (text_word_is(v, BW_UNDERLINE)) flags |= FONT_UNDERLINE;
        else if (text_word_is(v, BW_FIXED)) flags |= FONT_FIXED;
    };
    if (style->type == T_BLOCK) {
        Series* b = val_series(style);
        for (uint32_t k = val_index(style); k < b->tail; k++) one(ser_cell(b, k));
    } else {
        one(style);
    }
    return flags;
}

static FontRecord* text_font(ViduWindow* w, const Cell* font) {
    const Cell* name = face_sub(font, FONT_NAME);
    std::string family;
    if (type_is_any_string(name->type)) {
        Series* s = val_series(name);
        uint32_t i = val_index(name);
        if (i < s->tail) family.assign((const char*)ser_at(s, i), s->tail - i);
    }
    const Cell* size = face_sub(font, FONT_SIZE);
    // Decimals lose their fraction, so 12.7 asks for 12; any other type passes 0.
    int points = size->type == T_INTEGER ? val_int(size) : size->type == T_DECIMAL ? (int)val_decimal(size) : 0;
    return font_load(w ? w->record : nullptr, family.empty() ? nullptr : family.c_str(), points,
                     text_font_style(face_sub(font, FONT_STYLE)));
}

// Gives a zero-based position in the shown text: with the text at index 3, a caret at index 10 is
// position 7. Negative results, as for a value that is not a string, mean no position to the
// callers.
static int text_position(const Cell* v, const Cell* text) {
    if (!type_is_any_string(v->type)) return -1;
    int base = type_is_any_string(text->type) ? (int)val_index(text) : 0;
    return (int)val_index(v) - base;
}

// ---- the line cache ----

static bool text_cache_read(const Cell* face, int length, std::vector<Line>* lines) {
    // Each line is one none cell whose payload holds the packed fields, and the first cell of
    // another type ends the list.
    Cell* list = face_field(face, FACE_LINE_LIST);
    if (list->type != T_BLOCK) return false;
    Series* b = val_series(list);
    int sum = 0;
    for (uint32_t k = val_index(list); k < b->tail; k++) {
        const Cell* c = ser_cell(b, k);
        if (c->type != T_NONE) break;
        uint64_t words = c->p.dtype.number;
        uint32_t w1 = (uint32_t)words, w2 = (uint32_t)(words >> 32), w3 = (uint32_t)c->p.dtype.low;
        Line l{};
        l.count = w1 & 0xFFFF;
        l.left = (w1 >> 16) & 0xFF;
        l.right = (w1 >> 24) & 0xFF;
        // The casts through int16_t bring back the sign, as x and y can be negative.
        l.x = (int16_t)(w2 & 0xFFFF);
        l.y = (int16_t)(w2 >> 16);
        l.width = (int16_t)(w3 & 0xFFFF);
        l.height = (int16_t)(w3 >> 16);
        // The start is not stored but follows from the counts before it.
        l.start = sum;
        sum += l.count;
        lines->push_back(l);
    }
    // The total of the counts is the only check against the text. A new width or font, or an edit
    // that keeps the length, passes it, so those changes rely on the line-list being reset. A
    // failed check resets it here and makes the caller break the lines again.
    if (sum != length || lines->empty()) {
        lines->clear();
        val_init_none(list);
        return false;
    }
    return true;
}

// Records of the lines; none when a field would not fit its packed width.
static void text_cache_write(const Cell* face, const std::vector<Line>& lines) {
    Cell* list = face_field(face, FACE_LINE_LIST);
    std::vector<Cell> cells(lines.size());
    auto fits16 = [](int v) { return v >= -32768 && v <= 32767; };
    for (size_t k = 0; k < lines.size(); k++) {
        const Line& l = lines[k];
        if (l.count < 0 || l.count > 0xFFFF || l.left < 0 || l.left > 0xFF || l.right < 0 || l.right > 0xFF ||
            !fits16(l.x) || !fits16(l.y) || !fits16(l.width) || !fits16(l.height)) {
            val_init_none(list);
            return;
        }
        // count takes the low 16 bits and each overhang 8 bits: count 5, left 1 and right 2 pack
        // as 0x02010005. text_cache_read must be changed together with this layout.
        uint64_t w1 = (uint32_t)l.count | (uint32_t)l.left << 16 | (uint32_t)l.right << 24;
        // The masks stop a negative value's sign bits from running into its neighbor: -3 is stored
        // as 0xFFFD.
        uint64_t w2 = ((uint32_t)l.x & 0xFFFF) | ((uint32_t)l.y & 0xFFFF) << 16;
        uint64_t w3 = ((uint32_t)l.width & 0xFFFF) | ((uint32_t)l.height & 0xFFFF) << 16;
        val_write_words(&cells[k], T_NONE, w1 | w2 << 32, w3, 0);
    }
    Series* b = ser_make_block(cells.data(), cells.size());
    val_init_series(face_field(face, FACE_LINE_LIST), T_BLOCK, b, 0);
}

// ---- the layout ----

static const Cell* vidu_value(int k) {
    // Returns a none cell when the system context, the object or the slot is absent, so callers
    // test the type without a null check.
    if (!SystemContext) return NoneCell;
    Cell* vidu = ctx_value(SystemContext, SYS_VIDU);
    if (vidu->type != T_OBJECT || ctx_slots(val_context(vidu)) <= (uint32_t)k) return NoneCell;
    return ctx_value(val_context(vidu), k);
}

// Returns 1 when the mode was answered, and p and q change meaning with it. Size mode writes width
// and height; the two position modes swap a point and a zero-based character index; draw mode
// reads the content origin, with the clip region in extra; line info fills the object in extra.
// Points are measured from inside the face's edge.
int text_layout(ViduWindow* w, int mode, const Cell* face_in, int* p, int* q, void* extra) {
    if (!face_is(face_in)) return 0;
    Cell face = *face_in;
    GcProtect keep;
    gc_protect_value(&face);
    const Cell* show = face_field(&face, FACE_SHOW_Q);
    if (show->type == T_LOGIC && !val_logic(show)) return 0;
    const Cell* font = face_field(&face, FACE_FONT);
    if (font->type != T_OBJECT) return 0;
    std::string text;
    if (!text_of_face(&face, &text)) return 0;

    TextSetup s{};
    s.w = w;
    s.sx = w ? w->scale_x : 1.0;
    s.sy = w ? w->scale_y : 1.0;
    s.font = text_font(w, font);
    const Cell* para = face_field(&face, FACE_PARA);
    s.para = para->type == T_OBJECT ? para : nullptr;
    s.space_pair = face_pair(face_sub(font, FONT_SPACE), &s.space_x, &s.space_y);
    if (!s.space_pair) s.space_x = s.space_y = 0;
    const Cell* align = face_sub(font, FONT_ALIGN);
    s.align = text_word_is(align, BW_CENTER) ? 1 : text_word_is(align, BW_RIGHT) ? 2 : 0;
    s.underline = s.font->style & FONT_UNDERLINE;
    s.text = text.c_str();
    s.length = (int)text.size();

    // The text area, relative to the face's outer corner.
    int edge_x, edge_y;
    int ox = 0, oy = 0, mx = 0, my = 0, scx = 0, scy = 0;
    if (s.para) {
        if (!face_pair(face_sub(para, PARA_ORIGIN), &ox, &oy)) ox = oy = 0;
        if (!face_pair(face_sub(para, PARA_MARGIN), &mx, &my)) mx = my = 0;
        if (!face_pair(face_sub(para, PARA_SCROLL), &scx, &scy)) scx = scy = 0;
    }
    int face_w, face_h;
    face_size(w, &face, &face_w, &face_h);
    face_edge(&face, face_w, face_h, &edge_x, &edge_y);
    // Scroll moves the origin but not the available size, so scrolling never changes where lines
    // break.
    int origin_x = face_clamp((int64_t)edge_x + ox + scx), origin_y = face_clamp((int64_t)edge_y + oy + scy);
    // The edge counts twice, once for each side: a width of 200 with edge 2, origin 4 and margin 4
    // leaves 188.
    int available_w = face_clamp((int64_t)face_w - edge_x - edge_x - ox - mx);
    int available_h = face_clamp((int64_t)face_h - edge_y - edge_y - oy - my);

    // All lines, from the cache when it still fits the text.
    std::vector<Line> lines;
    bool cached = s.length > CACHE_MIN_TEXT && text_cache_read(&face, s.length, &lines);
    if (!cached) {
        lines.clear();
        for (int at = 0; at < s.length;) {
            // True at a paragraph's start but not after a wrap, so the indent is not repeated on
            // wrapped lines.
            bool first = at == 0 || s.text[at - 1] == '\n';
            Line l = text_break_line(s, at, available_w, first, nullptr);
            if (l.count <= 0) l.count = 1;   // every line takes at least one character
            lines.push_back(l);
            at += l.count;
        }
        if (s.length > CACHE_MIN_TEXT) text_cache_write(&face, lines);
    } else {
        // Records hold no shown length, so it is rebuilt as the count less a closing newline.
        for (Line& l : lines) l.len = l.count > 0 && s.text[l.start + l.count - 1] == '\n' ? l.count - 1 : l.count;
    }
    if (s.length == 0) {
        if (mode == TEXT_SIZE || mode == TEXT_POINT_TO_POSITION) {
            *p = 0;
            if (mode == TEXT_SIZE) *q = 0;
            return 1;
        }
        Line l{};
        l.left = s.font->left_overhang;
        l.right = s.font->right_overhang;
        // Empty text has size 0, but drawing and line info get one line of zero width and normal
        // height, so that a caret has somewhere to stand.
        text_measure_run(s, "N", 1, &l.width, &l.height);
        l.width = 0;
        lines.push_back(l);
    } else if (s.text[s.length - 1] == '\n') {
        // Text ending in a newline gets one more empty line, where a caret after that newline is
        // placed. It adds to the total height as well.
        Line l{};
        l.start = s.length;
        l.left = s.font->left_overhang;
        l.right = s.font->right_overhang;
        l.height = lines.back().height;
        lines.push_back(l);
    }
    int total_h = 0, widest = 0;
    for (const Line& l : lines) {
        total_h = text_add(total_h, (int64_t)l.y + l.height);
        widest = std::max(widest, l.width);
    }
    if (mode == TEXT_SIZE) {
        *p = widest;
        *q = total_h;
        return 1;
    }

    int base_x = 0, base_y = 0;   // the face's outer corner in the window when drawing
    int32_t color = -1;
    int caret = -1, sel_start = 0, sel_end = 0;
    if (mode == TEXT_DRAW) {
        // The caller gives the point inside the edge, while line positions already include the
        // edge, so it is taken off here.
        base_x = *p - edge_x;
        base_y = *q - edge_y;
        const Cell* c = face_sub(font, FONT_COLOR);
        if (c->type == T_BLOCK) c = val_index(c) < val_series(c)->tail ? ser_cell(val_series(c), val_index(c)) : NoneCell;
        color = color_from(c);
        const Cell* focal = vidu_value(VIDU_FOCAL_FACE);
        // The caret and highlight are shared by all faces, so they apply only when this face is
        // the very object that has the focus.
        if (focal->type == T_OBJECT && val_context(focal) == val_context(&face)) {
            const Cell* text_value = face_field(&face, FACE_TEXT);
            caret = text_position(vidu_value(VIDU_CARET), text_value);
            int a = text_position(vidu_value(VIDU_HIGHLIGHT_START), text_value);
            int b = text_position(vidu_value(VIDU_HIGHLIGHT_END), text_value);
            if (a >= 0 && b >= 0 && a != b) {
                // The highlight may run backwards, so its ends are put in order.
                sel_start = std::min(a, b);
                sel_end = std::max(a, b);
            }
        }
    }
    const Cell* valign = face_sub(font, FONT_VALIGN);
    // Vertical alignment as an offset: with 100 available and 40 used, 30 for the middle and 60
    // for the bottom. Text taller than the area makes it negative.
    int down = 0;
    // The prototype's center is the middle of the two the layout knows.
    if (text_word_is(valign, BW_MIDDLE) || text_word_is(valign, BW_CENTER)) down = (available_h - total_h) / 2;
    else if (text_word_is(valign, BW_BOTTOM)) down = available_h - total_h;

    if (mode == TEXT_POINT_TO_POSITION && *q < origin_y - edge_y) {
        *p = 0;
        return 1;
    }
    // Counts down by each line's count until it falls inside a line. A negative value in draw mode
    // means no caret, so it starts as placed.
    int position = mode == TEXT_POSITION_TO_POINT ? *p : caret;
    bool placed = position < 0;
    int running = down;
    const Cell* image = (mode == TEXT_DRAW && w) ? face_window_cell(w, VW_IMAGE) : nullptr;
    if (mode == TEXT_DRAW && (!image || image->type != T_IMAGE)) return 0;
    for (size_t k = 0; k < lines.size(); k++) {
        const Line& l = lines[k];
        running = text_add(running, l.y);
        int line_x = text_add(origin_x, l.x), line_y = text_add(origin_y, running);
        running = text_add(running, l.height);
        const char* t = s.text + l.start;
        bool last = k + 1 == lines.size();
        if (mode == TEXT_DRAW) {
            Region* region = (Region*)extra;
            int sa = sel_start - l.start, sb = sel_end - l.start;
            int shadow_x, shadow_y;
            // The shadow goes first so that the letters cover it. Its color of -1 darkens what
            // lies beneath, and it has no underline.
            if (face_pair(face_sub(font, FONT_SHADOW), &shadow_x, &shadow_y)) {
                RegionHold r;
                rgn_copy(r.r, region);
                rgn_clip(r.r, base_x + line_x + shadow_x, base_y + line_y + shadow_y, l.width, l.height);
                if (r.r->first)
                    text_draw_run(s, image, r.r, t, l.len, base_x + line_x + shadow_x, base_y + line_y + shadow_y, -1, sa, sb, true);
            }
            RegionHold r;
            rgn_copy(r.r, region);
            rgn_clip(r.r, base_x + line_x, base_y + line_y, l.width, l.height);
            if (r.r->first) text_draw_run(s, image, r.r, t, l.len, base_x + line_x, base_y + line_y, color, sa, sb, false);
        }
        if ((mode == TEXT_DRAW || mode == TEXT_POSITION_TO_POINT) && !placed) {
            bool ends_newline = l.count > l.len && l.len < l.count && s.text[l.start + l.count - 1] == '\n';
            // The end of the text belongs to the last line. In "ab\ncd", position 5 passes the
            // first line with 2 left and lands after the "d"; in "ab\n", position 3 reaches the
            // added empty line with 0 left.
            bool at_end = last && position == l.count && !ends_newline;
            if (position >= l.count && !at_end) {
                position -= l.count;
            } else {
                int mw, mh;
                text_measure_run(s, t, position, &mw, &mh);
                if (mode == TEXT_DRAW) {
                    // At the pen after the letters before it: the run less its last spacing and
                    // its right overhang is where the next letter's cell begins.
                    int pen = text_round((text_run_pixels(s, t, position) + s.space_x - s.font->right_overhang) * s.sx);
                    int cx = base_x + line_x + pen;
                    RegionHold r;
                    rgn_copy(r.r, (Region*)extra);
                    rgn_clip(r.r, cx, base_y + line_y, 2, l.height);
                    if (r.r->first) text_fill(w, image, r.r, cx, base_y + line_y, 2, l.height, color);
                    placed = true;
                } else {
                    double sc = w ? s.sx : 1.0;
                    *p = line_x + mw - edge_x - (int)((l.left + l.right) * sc);
                    *q = line_y - edge_y;
                    return 1;
                }
            }
        }
        if (mode == TEXT_POINT_TO_POSITION) {
            int x = *p, y = *q;
            int top = line_y - edge_y;
            if (y >= top && y < top + l.height) {
                int left = line_x - edge_x;
                if (x < left) {
                    *p = l.start;
                    return 1;
                }
                double sc = w ? s.sx : 1.0;
                int pen = l.left;
                for (int j = 0; j < l.len; j++) {
                    int advance = text_char_advance(s, pen, (uint8_t)t[j]);
                    // The middle of each letter decides: with pen 20, advance 10 and scale 1, an
                    // offset below 25 gives the position before the letter and 25 or more moves
                    // on.
                    if (x - left < (pen + advance / 2.0) * sc) {
                        *p = l.start + j;
                        return 1;
                    }
                    pen = text_add(pen, advance);
                }
                // Right of the text, the closing blanks and newline are left out, so the position
                // stays on this line instead of reaching the start of the next.
                int end = l.len;
                while (end > 0 && (text_blank(t[end - 1]) || t[end - 1] == '\n')) end--;
                *p = l.start + end;
                return 1;
            }
        }
        if (mode == TEXT_LINE_INFO) {
            // A nonzero q makes p a character position; otherwise p is a zero-based line number.
            // The last line also accepts the position just past its end.
            bool by_position = q && *q;
            bool chosen = by_position ? (*p >= l.start && (*p < l.start + l.count || (last && *p == l.start + l.count)))
                                      : (int)k == *p;
            if (chosen) {
                Cell* info = (Cell*)extra;
                Context* c = val_context(info);
                if (ctx_slots(c) <= LINEINFO_SIZE) return 0;
                // For string text this cell refers to the face's own series with its index moved
                // to the line. Other text exists only in formed bytes, so a new string is made
                // from the line to the end.
                Cell start = *face_field(&face, FACE_TEXT);
                if (type_is_any_string(start.type)) val_set_index(&start, val_index(&start) + l.start);
                else val_init_series(&start, T_STRING, ser_make_string(s.text + l.start, s.length - l.start), 0);
                *ctx_value(c, LINEINFO_START) = start;
                val_init_integer(ctx_value(c, LINEINFO_NUM_CHARS), l.count);
                Cell* offset = ctx_value(c, LINEINFO_OFFSET);
                val_clear(offset, T_PAIR);
                offset->p.pair.x = line_x - edge_x;
                offset->p.pair.y = line_y - edge_y;
                Cell* size = ctx_value(c, LINEINFO_SIZE);
                val_clear(size, T_PAIR);
                size->p.pair.x = l.width;
                size->p.pair.y = l.height;
                return 1;
            }
        }
    }
    // No line took the point, so it maps to the end of the text.
    if (mode == TEXT_POINT_TO_POSITION) {
        *p = s.length;
        return 1;
    }
    // Reached without an answer when the position or line asked for lies outside the text.
    return mode == TEXT_DRAW ? 1 : 0;
}

// x and y are this call's own copies, so passing their addresses leaves the caller's values alone.
void text_draw_face(ViduWindow* w, const Cell* face, Region* region, int x, int y) {
    text_layout(w, TEXT_DRAW, face, &x, &y, region);
}
