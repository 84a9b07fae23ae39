// Random draw blocks painted into small images: every block either draws or raises an error
// in bounded time, the image keeps its size, and nothing outside the pixels is touched.
// Relies on the core's boot, eval and image! and on the draw subsystem's entry.
#include "main/subsystems.h"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "crypt/crypt.h"
#include "draw/draw.h"
#include "draw/subsystem.h"
#include "draw/text.h"
#include "interp/boot.h"
#include "interp/collector.h"
#include "interp/component.h"
#include "interp/error.h"
#include "interp/eval.h"
#include "interp/image.h"
#include "ports/port.h"
#include "ports/subsystem.h"
#include "fuzz_support.h"

// The font configuration keeps its one-time tables where the leak checker cannot see them.
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace {

void boot_once() {
    static bool booted = false;
    if (booted) return;
    booted = true;
    fuzz_boot();
    if (__lsan_disable) __lsan_disable();
    draw::text_resolve_font("DejaVu Sans", true, false);   // the fonts of the inputs, resolved once
    draw::text_resolve_font("helvetica", false, false);
    if (__lsan_enable) __lsan_enable();
}

const char* const commands[] = {
    "anti-alias", "arc", "arrow", "box", "spline", "circle", "clip", "curv", "curve", "ellipse",
    "fill-pen", "fill-rule", "flood", "font", "gamma", "hline", "triangle", "image", "image-filter",
    "invert-matrix", "line", "line-cap", "line-join", "line-pattern", "line-width", "matrix", "move",
    "pen", "polygon", "push", "qcurv", "qcurve", "reset-matrix", "rotate", "scale", "shape", "skew",
    "text", "transform", "translate", "vline", "'line", "'move", "'arc", "'curve",
};

const char* const arguments[] = {
    "0x0", "10x10", "31x7", "-5x20", "63x47", "2000000000x-2000000000", "1x2", "0", "1", "-1", "0.5",
    "360", "1e300", "-1e300", "100000", "255.0.0", "0.255.0.128", "0.0.255.255", "1.2.3", "none",
    "true", "false", "closed", "border", "radial", "conic", "diamond", "linear", "diagonal", "cubic",
    "repeat", "reflect", "normal", "nearest", "bilinear", "round", "bevel", "miter", "even-odd",
    "vectorial", "aliased", "anti-aliased", "\"Hi^/there\"", "\"\"", "fz-image", "fz-font", "[1 0 0 1 5 5]",
    "[0 0 0 0 0 0]", "(1)", "%file", "fz-unset",
    // glyphs without an outline: blanks, tabs and control bytes
    "\"a b^-c\"", "\" ^@^(01)^(1F)x^(7F) \"",
};

// A block of at most a few dozen values led by a command, nested blocks up to depth 3.
std::string block_of(const uint8_t*& p, const uint8_t* end, int depth) {
    std::string s = "[";
    for (int n = 0; p < end && n < 40; n++) {
        uint8_t b = *p++;
        if (b >= 248 && depth < 3) s += block_of(p, end, depth + 1) + " ";
        else if (b >= 240) break;
        else if ((b & 1) || n == 0) s += std::string(commands[(b >> 1) % (sizeof commands / sizeof *commands)]) + " ";
        else s += std::string(arguments[(b >> 1) % (sizeof arguments / sizeof *arguments)]) + " ";
    }
    return s + "]";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    boot_once();
    if (size < 2) return 0;
    int w = data[0] % 65, h = data[1] % 49;
    const uint8_t* p = data + 2;
    std::string text = block_of(p, data + size, 0);
    if (std::getenv("FZ_DEBUG")) std::fprintf(stderr, "%dx%d %s\n", w, h, text.c_str());
    Cell error;
    uint32_t protect = ProtectStack->tail;
    bool ok = err_try([&] {
        Cell setup = *eval_do_cstring(
            "fz-image: make image! [3x2 #{FF000000FF00FF0000FF0000FFFFFF0000000000FFFFFFFF}] "
            "fz-font: make object! [name: \"DejaVu Sans\" style: [bold] size: 9]");
        (void)setup;
        Cell image = *img_make(nullptr, w, h);
        img_clear(&image);
        gc_protect_value(&image);
        Cell block = *eval_do_cstring(text.c_str());
        gc_protect_value(&block);
        if (block.type == T_BLOCK) draw_run_block(&image, data[0] & 1 ? -1 : 0x00336699, &block);
        ImageHeader* header = img_header(&image);
        if (header->width != w || header->height != h || val_series(&image)->tail != (uint32_t)(w * h)) {
            std::fprintf(stderr, "\n** fuzz property broken: the image changed its size\n-- %s\n", text.c_str());
            std::abort();
        }
    }, &error);
    if (std::getenv("FZ_DEBUG")) std::fprintf(stderr, "-> %d\n", ok ? 0 : err_code(&error));
    ProtectStack->tail = protect;
    return 0;
}
