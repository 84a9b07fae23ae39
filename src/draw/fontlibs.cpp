// FreeType and fontconfig, opened with the dynamic loader the first time text is drawn or a
// font looked for: a run that draws no text loads neither, nor what they bring in (libpng,
// brotli, expat), and starts that much sooner. The calls AGG's font engine and text.cpp make are
// defined here and passed on to the library's own; a library that cannot be loaded answers each
// call as it does on failure (no library, no configuration), and the text is drawn without it.
// Relies on ports/dynlib.h for the loader.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fontconfig.h>
#include "ports/dynlib.h"

namespace {

// The library's file name and its calls' names; entries filled in the same order.
struct FontLibrary {
    const char* file;
    const char* const* names;
    int count;
    void** entries;
    int state;   // 0 not tried, 1 loaded, -1 cannot be loaded
};

bool fontlib_ready(FontLibrary& lib) {
    if (lib.state) return lib.state > 0;
    const char* message = nullptr;
    void* handle = dl_open(lib.file, &message);
    lib.state = -1;
    if (!handle) return false;
    for (int k = 0; k < lib.count; k++)
        if (!(lib.entries[k] = dl_symbol(handle, lib.names[k]))) return false;
    lib.state = 1;
    return true;
}

#define FONTLIB_NAME(name) #name,
#define FONTLIB_SLOT(name) decltype(&::name) name;

#define FREETYPE_CALLS(X) \
    X(FT_Attach_File) X(FT_Done_Face) X(FT_Done_FreeType) X(FT_Get_Char_Index) X(FT_Get_Kerning) \
    X(FT_Init_FreeType) X(FT_Load_Glyph) X(FT_New_Face) X(FT_New_Memory_Face) X(FT_Render_Glyph) \
    X(FT_Select_Charmap) X(FT_Set_Char_Size) X(FT_Set_Pixel_Sizes)

#define FONTCONFIG_CALLS(X) \
    X(FcConfigSubstitute) X(FcDefaultSubstitute) X(FcFini) X(FcFontMatch) X(FcInit) X(FcPatternAddBool) \
    X(FcPatternAddInteger) X(FcPatternAddString) X(FcPatternCreate) X(FcPatternDestroy) X(FcPatternGetString)

struct FreetypeCalls { FREETYPE_CALLS(FONTLIB_SLOT) };
struct FontconfigCalls { FONTCONFIG_CALLS(FONTLIB_SLOT) };
const char* const freetype_names[] = {FREETYPE_CALLS(FONTLIB_NAME)};
const char* const fontconfig_names[] = {FONTCONFIG_CALLS(FONTLIB_NAME)};
static_assert(sizeof(FreetypeCalls) == sizeof freetype_names, "one name per call");
static_assert(sizeof(FontconfigCalls) == sizeof fontconfig_names, "one name per call");

FreetypeCalls Ft;
FontconfigCalls Fc;
FontLibrary FreetypeLibrary = {"libfreetype.so.6", freetype_names, (int)(sizeof freetype_names / sizeof *freetype_names),
                               (void**)&Ft, 0};
FontLibrary FontconfigLibrary = {"libfontconfig.so.1", fontconfig_names,
                                 (int)(sizeof fontconfig_names / sizeof *fontconfig_names), (void**)&Fc, 0};

bool ft() { return fontlib_ready(FreetypeLibrary); }
bool fc() { return fontlib_ready(FontconfigLibrary); }

}  // namespace

// ---- FreeType: every call but the first needs a library handle that only the first gives ----

FT_Error FT_Init_FreeType(FT_Library* library) {
    if (!ft()) {
        *library = nullptr;
        return FT_Err_Cannot_Open_Resource;
    }
    return Ft.FT_Init_FreeType(library);
}
FT_Error FT_Done_FreeType(FT_Library library) { return ft() ? Ft.FT_Done_FreeType(library) : FT_Err_Invalid_Library_Handle; }
FT_Error FT_New_Face(FT_Library library, const char* path, FT_Long index, FT_Face* face) {
    return ft() ? Ft.FT_New_Face(library, path, index, face) : FT_Err_Invalid_Library_Handle;
}
FT_Error FT_New_Memory_Face(FT_Library library, const FT_Byte* base, FT_Long size, FT_Long index, FT_Face* face) {
    return ft() ? Ft.FT_New_Memory_Face(library, base, size, index, face) : FT_Err_Invalid_Library_Handle;
}
FT_Error FT_Attach_File(FT_Face face, const char* path) { return ft() ? Ft.FT_Attach_File(face, path) : FT_Err_Invalid_Face_Handle; }
FT_Error FT_Done_Face(FT_Face face) { return ft() ? Ft.FT_Done_Face(face) : FT_Err_Invalid_Face_Handle; }
FT_UInt FT_Get_Char_Index(FT_Face face, FT_ULong code) { return ft() ? Ft.FT_Get_Char_Index(face, code) : 0; }
FT_Error FT_Get_Kerning(FT_Face face, FT_UInt left, FT_UInt right, FT_UInt mode, FT_Vector* kerning) {
    return ft() ? Ft.FT_Get_Kerning(face, left, right, mode, kerning) : FT_Err_Invalid_Face_Handle;
}
FT_Error FT_Load_Glyph(FT_Face face, FT_UInt glyph, FT_Int32 flags) {
    return ft() ? Ft.FT_Load_Glyph(face, glyph, flags) : FT_Err_Invalid_Face_Handle;
}
FT_Error FT_Render_Glyph(FT_GlyphSlot slot, FT_Render_Mode mode) {
    return ft() ? Ft.FT_Render_Glyph(slot, mode) : FT_Err_Invalid_Slot_Handle;
}
FT_Error FT_Select_Charmap(FT_Face face, FT_Encoding encoding) {
    return ft() ? Ft.FT_Select_Charmap(face, encoding) : FT_Err_Invalid_Face_Handle;
}
FT_Error FT_Set_Char_Size(FT_Face face, FT_F26Dot6 width, FT_F26Dot6 height, FT_UInt horizontal, FT_UInt vertical) {
    return ft() ? Ft.FT_Set_Char_Size(face, width, height, horizontal, vertical) : FT_Err_Invalid_Face_Handle;
}
FT_Error FT_Set_Pixel_Sizes(FT_Face face, FT_UInt width, FT_UInt height) {
    return ft() ? Ft.FT_Set_Pixel_Sizes(face, width, height) : FT_Err_Invalid_Face_Handle;
}

// ---- fontconfig: nothing is asked of it before FcInit has answered true ----

FcBool FcInit() { return fc() ? Fc.FcInit() : FcFalse; }
void FcFini() {
    if (fc()) Fc.FcFini();
}
FcPattern* FcPatternCreate() { return fc() ? Fc.FcPatternCreate() : nullptr; }
void FcPatternDestroy(FcPattern* p) {
    if (fc()) Fc.FcPatternDestroy(p);
}
FcBool FcPatternAddString(FcPattern* p, const char* object, const FcChar8* s) {
    return fc() ? Fc.FcPatternAddString(p, object, s) : FcFalse;
}
FcBool FcPatternAddInteger(FcPattern* p, const char* object, int i) { return fc() ? Fc.FcPatternAddInteger(p, object, i) : FcFalse; }
FcBool FcPatternAddBool(FcPattern* p, const char* object, FcBool b) { return fc() ? Fc.FcPatternAddBool(p, object, b) : FcFalse; }
FcBool FcConfigSubstitute(FcConfig* config, FcPattern* p, FcMatchKind kind) {
    return fc() ? Fc.FcConfigSubstitute(config, p, kind) : FcFalse;
}
void FcDefaultSubstitute(FcPattern* p) {
    if (fc()) Fc.FcDefaultSubstitute(p);
}
FcPattern* FcFontMatch(FcConfig* config, FcPattern* p, FcResult* result) {
    if (fc()) return Fc.FcFontMatch(config, p, result);
    *result = FcResultNoMatch;
    return nullptr;
}
FcResult FcPatternGetString(const FcPattern* p, const char* object, int n, FcChar8** s) {
    return fc() ? Fc.FcPatternGetString(p, object, n, s) : FcResultNoMatch;
}
