// Stand-ins for the effect pipeline and the text layout: a colour fill and a plain image copy
// through the region; text is drawn by nothing. Relies on the compositor's fills and copies.
#include "gui/skeleton.h"
#include "gui/comp.h"
#include "gui/vidu.h"
#include "interp/boot.h"
#include "interp/boot_tables.h"
#include "interp/image.h"
#include "interp/symbol.h"

void run_effects(ViduWindow* w, const Cell* color, const Cell* image, const Cell* effect, const Cell* saved_area,
                 Region* region, int x, int y, int width, int height, int32_t edge_color) {
    comp_set_clip(w, region, x, y, width, height);
    const Cell* backing = vw_cell(w, VW_IMAGE);
    int32_t c = comp_color(color);
    if (c >= 0) comp_fill_rect(w, backing, x, y, width, height, c, true);
    if (image->type == T_IMAGE) {
        const ImageHeader* h = img_header(image);
        comp_blend_rect(w, backing, x, y, h->width < width ? h->width : width, h->height < height ? h->height : height,
                        image, 0, 0, 2, 0, true);
    }
}

bool fx_needs_backdrop(const Cell* effect) {
    auto needs = [](const Cell* v) {
        return type_is_any_word(v->type) &&
               (sym_same(val_word_sym(v), BootWordTable[BW_MERGE]) || sym_same(val_word_sym(v), BootWordTable[BW_ROUND]));
    };
    if (needs(effect)) return true;
    if (effect->type != T_BLOCK) return false;
    Series* s = val_series(effect);
    for (uint32_t k = val_index(effect); k < s->tail; k++)
        if (needs((Cell*)s->data + k)) return true;
    return false;
}

void layout_text(ViduWindow*, const Cell*, Region*, int, int) {}
