// X core fonts for the text layout: the XLFD search with its scoring, and each loaded font's
// glyph strip (a 1-bit image of all 256 characters side by side). Relies on the window layer.
#pragma once
#include <X11/Xlib.h>
#include <cstdint>
#include <string>

enum : uint32_t { FONT_BOLD = 1, FONT_ITALIC = 2, FONT_FIXED = 4, FONT_UNDERLINE = 8 };

struct FontGlyph { int16_t left, width, right; };   // left offset, cell width, right offset

struct FontRecord {
    FontRecord* next;
    XFontStruct* font;
    XImage* strip_image;
    int size;
    uint32_t style;
    uint8_t* strip;             // glyph pixels 0 on background 1, most significant bit first
    int strip_bytes_per_line;
    int strip_width;
    FontGlyph glyphs[256];
    int strip_x[256];
    int left_overhang, right_overhang;
    int line_height, descent;
    std::string family;
};

struct WindowRecord;
// A font of the family (null: "helvetica"), size in face units and style flags.
FontRecord* font_load(WindowRecord* w, const char* family, int size, uint32_t style);
void font_free_all();
// The steps of the search, for the tables of tests.
std::string font_pattern(int i, const char* family, const char* weight, const char* slant, int size, int res_x, int res_y);
int font_score(const char* name, bool italic, bool bold, int size, int res_x, int res_y);
std::string font_sized_name(const char* name, int size);   // a scalable name at this pixel size
