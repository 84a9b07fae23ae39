// Draw text: font resolution and the text command's operation on the graphics context.
// Relies on gfx.h and render.h; the text engine itself is private to text.cpp.
#pragma once
#include <string>
#include <vector>
#include "draw/render.h"

namespace draw {

bool text_name_is_path(const char* name);
// The font file for a name: a path as given (after the file-read check) when it is a regular
// file, a family name through fontconfig; empty when there is none.
std::string text_resolve_font(const char* name, bool bold, bool italic);
void text_begin_run();
// Paints an anti-aliased or aliased text record; false when its font cannot be had.
bool text_render_record(const ShapeRecord& record, RenderTarget& target);
// mode 0 anti-aliased, 1 vectorial, 2 aliased; path holds x, y pairs (at least two points).
void text_draw(GraphicsContext* g, double x, double y, int mode, const char* text, size_t len,
               const std::vector<double>& path, bool closed, double base_length);

}  // namespace draw
