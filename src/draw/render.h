// The renderer's AGG pipeline types, shared by the shape renderer and the text engine.
// Relies on AGG's rasterizer, scanline and renderer templates over the image pixel format.
#pragma once
#include "agg_rasterizer_scanline_aa.h"
#include "agg_scanline_u.h"
#include "agg_renderer_base.h"
#include "agg_renderer_scanline.h"
#include "draw/gfx.h"
#include "draw/pixfmt.h"

namespace draw {

typedef agg::renderer_base<ImagePixelFormat> RendererBase;
typedef agg::renderer_scanline_aa_solid<RendererBase> RendererSolid;
// Clipping in doubles: far coordinates are cut before they become 24.8 fixed point.
typedef agg::rasterizer_scanline_aa<agg::rasterizer_sl_clip_dbl> Rasterizer;

struct RenderTarget {
    RendererBase* base;
    Rasterizer* rasterizer;
    agg::scanline_u8* scanline;
    const uint8_t* gamma;   // the run's gamma table
};

// Renders the context's shapes into its image.
int render_shapes(GraphicsContext* g);

}  // namespace draw
