// Font loading: up to 16 XLFD patterns, each listing names that are scored against the screen
// resolution, slant, weight and size; the courier fallback; glyph strips read back from a
// pixmap. Relies on Xlib and the window layer's display; halts when no font loads at all.
#include "gui/font.h"
#include <X11/Xutil.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "gui/window.h"
#include "interp/error.h"
#include "interp/boot_tables.h"
#include "interp/boot_texts.h"
#include "gui/xlib.h"   // last: it routes the X calls below through its table

// The fields of an XLFD name (14, after the leading '-'); empty when it is not one.
static std::vector<std::string> font_fields(const char* name) {
    // Empty fields keep their place, so callers can index by XLFD position: 2 weight, 3 slant, 6
    // pixel size, 7 point size, 8 and 9 resolution, 11 average width, 12 character set registry.
    std::vector<std::string> f;
    if (!name || name[0] != '-') return f;
    const char* p = name + 1;
    for (;;) {
        const char* dash = strchr(p, '-');
        if (!dash) { f.emplace_back(p); break; }
        f.emplace_back(p, dash - p);
        p = dash + 1;
    }
    // A name with any other number of fields is dropped whole, so a result that is not empty can
    // be indexed up to 13.
    if (f.size() != 14) f.clear();
    return f;
}

// The bits of i loosen the pattern: bit 0 asks for a scalable font (zero sizes and average width),
// bit 1 frees the weight, bit 2 the slant, and from 8 on the resolution is free too. With i = 5,
// helvetica, bold and 96 by 96 the result is -*-helvetica-bold-*-normal--0-0-96-96-*-0-*-*.
std::string font_pattern(int i, const char* family, const char* weight, const char* slant, int size, int res_x, int res_y) {
    std::string sz = std::to_string(size), rx = std::to_string(res_x), ry = std::to_string(res_y);
    bool odd = i & 1;
    std::string s = "-*-";
    s += family; s += '-';
    s += (i & 2) ? "*" : weight; s += '-';
    s += (i & 4) ? "*" : slant; s += "-normal--";
    s += odd ? "0" : sz; s += '-';
    s += odd ? "0" : "*"; s += '-';
    s += i < 8 ? rx : "*"; s += '-';
    s += i < 8 ? ry : "*"; s += "-*-";
    s += odd ? "0" : "*"; s += "-*-*";
    return s;
}

// The weights 8, 4, 2 and 1 let each match outweigh all the later ones together: resolution alone
// (8) beats slant, weight and size combined (7). A name that is no XLFD gets 0, so font_search can
// still take it, unlike one with -1.
int font_score(const char* name, bool italic, bool bold, int size, int res_x, int res_y) {
    std::vector<std::string> f = font_fields(name);
    if (f.empty()) return 0;
    // Text is drawn a byte a character: a font of a two-byte set (jisx0208 and the like) has no
    // glyph for them and is never taken.
    if (f[12] != "iso8859" && f[12] != "iso10646" && f[12] != "ascii") return -1;
    int score = 0;
    if (f[8] == std::to_string(res_x) && f[9] == std::to_string(res_y)) score += 8;
    if (!f[3].empty() && f[3][0] == (italic ? 'i' : 'r')) score += 4;
    if (f[2] == (bold ? "bold" : "medium")) score += 2;
    if (f[6] == std::to_string(size)) score += 1;
    return score;
}

// A zero pixel size marks the scalable names; any other name comes back unchanged. Point size and
// average width turn into wildcards so that the pixel size alone decides the scaling.
std::string font_sized_name(const char* name, int size) {
    std::vector<std::string> f = font_fields(name);
    if (f.empty() || f[6] != "0") return name;
    f[6] = std::to_string(size);
    f[7] = "*";
    f[11] = "*";
    std::string s;
    for (const std::string& x : f) { s += '-'; s += x; }
    return s;
}

// Filled on first need. Entry 1 becomes 0x80, so a zero there means the table is still empty.
static uint8_t BitReverse[256];

static void font_build_strip(FontRecord* r) {
    Display* dp = WinDisplay.display;
    XFontStruct* fs = r->font;
    r->line_height = fs->ascent + fs->descent;
    r->descent = fs->descent;
    int x = 1;
    r->left_overhang = r->right_overhang = 0;
    for (int c = 0; c < 256; c++) {
        char ch = (char)c;
        int dir, ascent, descent;
        XCharStruct cs{};
        XTextExtents(fs, &ch, 1, &dir, &ascent, &descent, &cs);
        int width = cs.width, left = 0, right = 0;
        // Ink outside the advance width widens the cell, and the offsets are stored as zero or
        // negative numbers. With lbearing -1, rbearing 7 and width 6 the cell is 8 wide and both
        // offsets are -1.
        if (cs.lbearing < 0) { left = cs.lbearing; width -= cs.lbearing; }
        if (cs.rbearing > cs.width) { right = cs.width - cs.rbearing; width += cs.rbearing - cs.width; }
        r->glyphs[c] = {(int16_t)left, (int16_t)width, (int16_t)right};
        if (-left > r->left_overhang) r->left_overhang = -left;
        if (-right > r->right_overhang) r->right_overhang = -right;
        if (c > 0) x = r->strip_x[c - 1] + r->glyphs[c - 1].width + 2;
        r->strip_x[c] = x;
    }
    int width = r->strip_x[255] + r->glyphs[255].width + 2;
    // X refuses a pixmap of height zero.
    int height = r->line_height > 0 ? r->line_height : 1;
    r->strip_width = width;
    Pixmap pm = XCreatePixmap(dp, RootWindow(dp, WinDisplay.screen), width, height, 1);
    XGCValues gv{};
    gv.foreground = 1;
    gv.font = fs->fid;
    GC gc = XCreateGC(dp, pm, GCForeground | GCFont, &gv);
    XFillRectangle(dp, pm, gc, 0, 0, width, height);
    XSetForeground(dp, gc, 0);
    for (int c = 0; c < 256; c++) {
        char ch = (char)c;
        // Subtracting the negative left offset moves the origin right, so the leftmost ink falls
        // on the cell's first column and not in the gap before it.
        XDrawString(dp, pm, gc, r->strip_x[c] - r->glyphs[c].left, fs->ascent, &ch, 1);
    }
    r->strip_image = XGetImage(dp, pm, 0, 0, width, height, 1, XYPixmap);
    XFreeGC(dp, gc);
    XFreePixmap(dp, pm);
    if (!r->strip_image) err_halt_text(BT_ERROR_UNABLE_TO_LOAD);
    // The strip points into the image's own data, so it lives exactly as long as strip_image and
    // is not freed separately.
    r->strip = (uint8_t*)r->strip_image->data;
    r->strip_bytes_per_line = r->strip_image->bytes_per_line;
    if (r->strip_image->bitmap_bit_order == LSBFirst) {
        if (!BitReverse[1])
            for (int b = 0; b < 256; b++) {
                int v = 0;
                for (int k = 0; k < 8; k++) if (b & (1 << k)) v |= 0x80 >> k;
                BitReverse[b] = (uint8_t)v;
            }
        size_t n = (size_t)r->strip_bytes_per_line * height;
        for (size_t k = 0; k < n; k++) r->strip[k] = BitReverse[r->strip[k]];
        r->strip_image->bitmap_bit_order = MSBFirst;
    }
}

// The patterns run from strict to loose, and the first whose best name loads ends the search.
// Resolution is in dots per inch: 1920 pixels on 508 mm (20 inches) give 96.
static XFontStruct* font_search(const char* family, const char* weight, const char* slant, int size, bool italic, bool bold) {
    Display* dp = WinDisplay.display;
    int scr = WinDisplay.screen;
    int res_x = (int)lround(DisplayWidth(dp, scr) / (DisplayWidthMM(dp, scr) / 25.4));
    int res_y = (int)lround(DisplayHeight(dp, scr) / (DisplayHeightMM(dp, scr) / 25.4));
    for (int i = 0; i < 16; i++) {
        std::string pattern = font_pattern(i, family, weight, slant, size, res_x, res_y);
        int count = 0;
        char** names = XListFonts(dp, pattern.c_str(), 10, &count);
        if (!names) continue;
        int best = -1, best_score = -1;
        for (int k = 0; k < count; k++) {
            int s = font_score(names[k], italic, bold, size, res_x, res_y);
            // Starting from -1 and asking for more shuts out refused character sets; on equal
            // scores the first name listed stays.
            if (s > best_score) { best = k; best_score = s; }
        }
        XFontStruct* fs = nullptr;
        if (best >= 0) fs = XLoadQueryFont(dp, font_sized_name(names[best], size).c_str());
        XFreeFontNames(names);
        if (fs) return fs;
    }
    return nullptr;
}

FontRecord* font_load(WindowRecord* w, const char* family, int size, uint32_t style) {
    win_display_init();
    if (!family) family = "helvetica";
    if (style & FONT_FIXED) family = "fixed";
    if (w && w->scale_y > 0) size = (int)lround(size / w->scale_y);
    if (size < 1) size = 12;
    if (strlen(family) + 64 > 255) err_raise_text(ERR_INVALID_ARG, family);
    // The key is the size after scaling and the whole style word, so an underlined font has its
    // own record although underline plays no part in the search.
    for (FontRecord* r = WinDisplay.fonts; r; r = r->next)
        if (r->size == size && r->style == style && r->family == family) return r;
    bool bold = style & FONT_BOLD, italic = style & FONT_ITALIC;
    const char* weight = bold ? "bold" : "medium";
    const char* slant = italic ? "i" : "r";
    XFontStruct* fs = font_search(family, weight, slant, size, italic, bold);
    bool fallback = !fs;
    if (!fs) {
        // One courier record serves all requests that find nothing, in the weight and slant of the
        // first of them.
        if (WinDisplay.fallback_font) return WinDisplay.fallback_font;
        char name[128];
        snprintf(name, sizeof name, "-*-courier-%s-%s-*-*-12-*-*-*-*-*-*-*", weight, slant);
        fs = XLoadQueryFont(WinDisplay.display, name);
        if (!fs) err_halt_text(BT_ERROR_UNABLE_TO_LOAD);
    }
    FontRecord* r = new FontRecord{};
    r->font = fs;
    // The record is filed under what was really loaded, so a later request for courier at 12 in
    // this style finds it in the list.
    r->size = fallback ? 12 : size;
    r->style = style;
    r->family = fallback ? "courier" : family;
    font_build_strip(r);
    if (fallback) WinDisplay.fallback_font = r;
    r->next = WinDisplay.fonts;
    WinDisplay.fonts = r;
    return r;
}

// The fallback is also in the list, so it is freed there once and its pointer merely cleared.
// Every FontRecord handed out by font_load is invalid afterwards.
void font_free_all() {
    FontRecord* r = WinDisplay.fonts;
    while (r) {
        FontRecord* next = r->next;
        if (WinDisplay.display) XFreeFont(WinDisplay.display, r->font);
        if (r->strip_image) XDestroyImage(r->strip_image);
        delete r;
        r = next;
    }
    WinDisplay.fonts = nullptr;
    WinDisplay.fallback_font = nullptr;
}
