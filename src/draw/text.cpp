// Draw text: the process-wide text engine over FreeType, font names resolved to files
// (paths under the security policy, family names through fontconfig), raster text records
// and vectorial glyph shapes, straight or along a path.
// Relies on AGG's FreeType font engine and cache manager, fontconfig and the file-read check.
#include "draw/text.h"
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>
#include <fontconfig/fontconfig.h>
#include "agg_font_freetype.h"
#include "agg_font_cache_manager.h"
#include "agg_conv_curve.h"
#include "agg_conv_segmentator.h"
#include "agg_conv_transform.h"
#include "agg_conv_bspline.h"
#include "agg_trans_single_path.h"
#include "agg_renderer_scanline.h"
#include "interp/collector.h"
#include "interp/debug.h"
#include "interp/eval.h"
#include "ports/port.h"
#include "ports/file.h"
#include "ports/security.h"

namespace draw {

// Glyphs stay cached for the process: a glyph of more than a thousand pixels is as large as
// text is drawn, and larger ones would only fill the memory.
constexpr double TEXT_MAX_SIZE = 1000, TEXT_PRECACHE_MAX_SIZE = 256;
static double text_size(double size) {
    if (!(size > 0)) return 12;
    return size > TEXT_MAX_SIZE ? TEXT_MAX_SIZE : size;
}

typedef agg::font_engine_freetype_int32 FontEngine;
typedef agg::font_cache_manager<FontEngine> FontManager;

class TextEngine {
public:
    TextEngine() : engine(32), manager(engine) {
        engine.flip_y(true);
        engine.hinting(true);
    }
    // Opens the font resolved from name at the pixel size; false when it cannot be had.
    bool load(const char* name, bool bold, bool italic, double size, agg::glyph_rendering mode) {
        // The same font again within one run needs neither the checks nor the engine again.
        std::string key = std::string(name ? name : "") + (bold ? "|b" : "|") + (italic ? "i" : "");
        if (m_loaded && m_run == text_run_serial && key == m_key && size == m_size && mode == m_mode) {
            manager.reset_last_glyph();
            return true;
        }
        m_loaded = false;
        std::string file = text_resolve_font(name, bold, italic);
        if (file.empty() || !engine.load_font(file.c_str(), 0, mode)) {
            report(name);
            return false;
        }
        engine.hinting(true);
        engine.width(0);
        engine.height((double)(int)(std::trunc(size * 64) / 64));
        manager.reset_last_glyph();
        if (size <= TEXT_PRECACHE_MAX_SIZE) manager.precache(32, 127);
        m_loaded = true;
        m_run = text_run_serial;
        m_key = key; m_size = size; m_mode = mode;
        return true;
    }
    static unsigned text_run_serial;
    FontEngine engine;
    FontManager manager;
private:
    bool m_loaded = false;
    unsigned m_run = 0;
    std::string m_key;
    double m_size = 0;
    agg::glyph_rendering m_mode = agg::glyph_ren_native_gray8;
    static void report(const char* name) {
        if (TraceValues || TraceCalls) dbg_printf("Draw: cannot load the font %s\n", name ? name : "");
    }
};

unsigned TextEngine::text_run_serial = 1;

// A new run checks its fonts anew: the security policy may have changed since the last.
void text_begin_run() { TextEngine::text_run_serial++; }

static TextEngine& text_engine() {
    static TextEngine engine;   // lives for the process, made on the first text
    return engine;
}

static bool ends_with(const std::string& s, const char* tail) {
    size_t n = std::strlen(tail);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; i++)
        if (std::tolower((unsigned char)s[s.size() - n + i]) != tail[i]) return false;
    return true;
}

bool text_name_is_path(const char* name) {
    std::string s(name ? name : "");
    if (s.find('/') != std::string::npos) return true;
    static const char* const extensions[] = {".ttf", ".otf", ".ttc", ".pfb", ".pfa", ".pcf", ".woff"};
    for (const char* e : extensions) if (ends_with(s, e)) return true;
    return false;
}

std::string text_resolve_font(const char* name, bool bold, bool italic) {
    if (!name) name = "";
    if (text_name_is_path(name)) {
        // A path is opened only when the policy lets the script read it and it is a plain
        // file, so a script cannot probe the file system or block on a device or a pipe. The
        // policy sees, and FreeType opens, the path as the file schemes normalise it.
        std::string path;
        {
            GcHold hold;
            Cell file;
            val_init_series(&file, T_FILE, ser_make_string(name, std::strlen(name)), 0);
            Series* full = file_full_path(NoneCell, &file);
            path.assign((const char*)full->data, full->tail);
        }
        sec_check_path(SEC_OP_READ, path.c_str());
        std::error_code ec;
        if (!std::filesystem::is_regular_file(std::filesystem::path(path), ec)) return "";
        return path;
    }
    static std::map<std::string, std::string> cache;
    std::string key = std::string(name) + (bold ? "|b" : "|") + (italic ? "i" : "");
    auto found = cache.find(key);
    if (found != cache.end()) return found->second;
    std::string file;
    static bool fontconfig_ready = false;
    if (!fontconfig_ready && FcInit()) {
        fontconfig_ready = true;
        std::atexit(FcFini);   // its configuration is released with the process
    }
    if (fontconfig_ready) {
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, (const FcChar8*)name);
        FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result;
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        if (match) {
            FcChar8* path = nullptr;
            if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path) file = (const char*)path;
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
    }
    cache[key] = file;
    return file;
}

// ---- raster text, painted at render time ----

bool text_render_record(const ShapeRecord& r, RenderTarget& target) {
    TextEngine& te = text_engine();
    bool mono = r.kind == FILL_TEXT_ALIASED;
    double size = r.font_size;
    size = text_size(size);
    if (!te.load(r.font_name, r.bold, r.italic, size, mono ? agg::glyph_ren_native_mono : agg::glyph_ren_native_gray8))
        return false;
    RendererBase& ren = *target.base;
    agg::renderer_scanline_aa_solid<RendererBase> aa(ren);
    agg::renderer_scanline_bin_solid<RendererBase> bin(ren);
    Color pen(r.pen.r, r.pen.g, r.pen.b, r.pen.a);
    aa.color(pen);
    bin.color(pen);
    double start_x = r.geometry[0], x = start_x, y = r.geometry[1] + (int)size;
    if (!(std::fabs(x) < 1e9 && std::fabs(y) < 1e9)) return true;
    FontManager& fm = te.manager;
    for (size_t i = 0; i < r.text_len; i++) {
        unsigned code = (unsigned char)r.text[i];
        if (code == '\n') {
            x = start_x;
            y += (int)size;
            fm.reset_last_glyph();
            continue;
        }
        const agg::glyph_cache* glyph = fm.glyph(code);
        if (!glyph) return false;
        fm.add_kerning(&x, &y);
        // A blank or a control byte has no outline: its bounds are the scanline storage's
        // empty sentinel, which the adaptor's offset would overflow. Only the pen moves.
        bool blank = glyph->bounds.x1 > glyph->bounds.x2 || glyph->bounds.y1 > glyph->bounds.y2;
        if (!blank) {
            fm.init_embedded_adaptors(glyph, std::floor(x + 0.5), std::floor(y + 0.5));
            if (glyph->data_type == agg::glyph_data_mono)
                agg::render_scanlines(fm.mono_adaptor(), fm.mono_scanline(), bin);
            else if (glyph->data_type == agg::glyph_data_gray8)
                agg::render_scanlines(fm.gray8_adaptor(), fm.gray8_scanline(), aa);
        }
        x += glyph->advance_x;
        y += glyph->advance_y;
    }
    if (r.underline) {
        int x1 = (int)start_x, x2 = (int)x;
        int y1 = (int)(r.geometry[1] + size + 1), y2 = (int)y + 2;
        for (int row = y1; row <= y2; row++) ren.blend_hline(x1, row, x2, pen, agg::cover_full);
    }
    return true;
}

// ---- text_draw, called by the parser ----

// The path for text along it: the points as a vertex source.
class PointSource {
public:
    PointSource(const std::vector<double>& pts, bool closed) : m_pts(pts), m_closed(closed) {}
    void rewind(unsigned) { m_i = 0; }
    unsigned vertex(double* x, double* y) {
        size_t n = m_pts.size() / 2;
        if (m_i < n) {
            *x = m_pts[m_i * 2]; *y = m_pts[m_i * 2 + 1];
            return m_i++ == 0 ? agg::path_cmd_move_to : agg::path_cmd_line_to;
        }
        if (m_i == n && m_closed) { m_i++; return (unsigned)agg::path_cmd_end_poly | agg::path_flags_close; }
        return agg::path_cmd_stop;
    }
private:
    const std::vector<double>& m_pts;
    bool m_closed;
    size_t m_i = 0;
};

void text_draw(GraphicsContext* g, double x, double y, int mode, const char* text, size_t len,
               const std::vector<double>& path, bool closed, double base_length) {
    if (mode < 0 || mode > 2) return;
    std::unique_ptr<char[]> copy(new char[len + 1]);
    std::memcpy(copy.get(), text, len);
    copy[len] = 0;
    const char* chars = copy.get();
    g->texts.push_back(std::move(copy));
    const DrawState& s = g->state;
    if (mode != 1) {
        ShapeRecord* r = gfx_begin_shape(g);
        r->kind = mode == 0 ? FILL_TEXT_AA : FILL_TEXT_ALIASED;
        r->text = chars; r->text_len = len;
        r->geometry[0] = x; r->geometry[1] = y;
        r->font_name = s.font_name; r->font_size = s.font_size;
        r->bold = s.bold; r->italic = s.italic; r->underline = s.underline;
        r->spare1 = s.spare1; r->spare2 = s.spare2;
        return;
    }
    TextEngine& te = text_engine();
    double size = s.font_size;
    size = text_size(size);
    if (!te.load(s.font_name, s.bold, s.italic, size, agg::glyph_ren_outline)) return;
    FontManager& fm = te.manager;
    bool along = path.size() >= 6;
    agg::trans_single_path along_path;
    if (along) {
        PointSource points(path, closed);
        agg::conv_bspline<PointSource> smooth(points);
        smooth.interpolation_step(0.01);
        along_path.add_path(smooth);
        along_path.preserve_x_scale(true);
        // A path with no length (all its points one) has nothing to bend along: straight text.
        double length = along_path.total_length();
        if (!(length > 0) || !std::isfinite(length)) along = false;
        else if (base_length != 0) along_path.base_length(base_length);
    }
    double start_x = along ? 0 : x, px = start_x, py = along ? 0 : y + (int)size;
    if (!(std::fabs(px) < 1e9 && std::fabs(py) < 1e9)) return;
    for (size_t i = 0; i < len; i++) {
        unsigned code = (unsigned char)chars[i];
        if (code == '\n') {
            px = start_x;
            py += (int)size;
            fm.reset_last_glyph();
            continue;
        }
        const agg::glyph_cache* glyph = fm.glyph(code);
        if (!glyph) continue;
        fm.add_kerning(&px, &py);
        gfx_begin_shape(g);
        fm.init_embedded_adaptors(glyph, px, py);
        if (glyph->data_type == agg::glyph_data_outline) {
            typedef FontManager::path_adaptor_type Outline;
            agg::conv_curve<Outline> curves(fm.path_adaptor());
            if (!along) {
                g->path.concat_path(curves, 0);
            } else {
                curves.approximation_scale(2.0);
                agg::conv_segmentator<agg::conv_curve<Outline>> segments(curves);
                segments.approximation_scale(2.0);
                agg::conv_transform<agg::conv_segmentator<agg::conv_curve<Outline>>, agg::trans_single_path>
                    bent(segments, along_path);
                g->path.concat_path(bent, 0);
            }
        }
        px += glyph->advance_x;
        py += glyph->advance_y;
    }
}

}  // namespace draw
