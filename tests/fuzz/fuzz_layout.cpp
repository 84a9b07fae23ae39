// Random faces drawn by `to image!`: layouts of the layout dialect (styles, facets, keywords)
// and faces made from random facets, each with edges and effect blocks of random words and
// arguments. Every input either draws an image of its face's size or raises an error, in
// bounded time (faces larger than a small window are made but not drawn; the faces in their
// panes, their offsets, edges, spans, paras and effect arguments take the extremes; texts need
// a display's fonts and are left to the window tests).
// Relies on the core booted with the components (the desktop's layout dialect and face
// prototypes) and on the compositor and effect pipeline without an X display.
#include "main/subsystems.h"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "interp/boot.h"
#include "interp/component.h"
#include "ports/port.h"
#include "fuzz_support.h"

namespace {

void boot_once() {
    static bool booted = false;
    if (booted) return;
    booted = true;
    unsetenv("DISPLAY");   // faces that need fonts fail alike on every machine
    fuzz_boot();
    sec_boot_defaults();
    component_load_all(false);
    component_run_blocks();
    fuzz_eval("fz-image: make image! [4x3 #{FF000000FF00FF0000FF0000FFFFFF0000000000FFFFFFFF"
              "00FF00FF00FF00FF00FF00FF808080008080800080808000}]");
}

// Styles whose faces need no font metrics, and the dialect's keywords that take no code.
const char* const styles[] = {
    "box", "button", "image", "check", "radio", "backdrop", "backtile", "slider", "scroller", "progress",
    "anim", "choice", "rotary", "toggle", "panel", "led", "arrow", "sensor", "key", "icon", "btn",
};
const char* const keywords[] = {"across", "below", "return", "pad", "space", "origin", "at", "tab",
                                "guide", "indent", "backcolor", "backeffect", "tabs"};

const char* const effect_words[] = {
    "add", "alphamul", "anti-alias", "arrow", "aspect", "blur", "chisel", "clip", "colorize", "contrast",
    "convolve", "crop", "cross", "difference", "draw", "emboss", "extend", "fit", "flip", "gradcol",
    "gradient", "gradmul", "grayscale", "grid", "hsv", "invert", "key", "luma", "merge", "mix", "multiply",
    "oval", "reflect", "rotate", "round", "shadow", "sharpen", "smooth", "tile", "tile-view", "tint",
};
const char* const edge_words[] = {"'bevel", "'ibevel", "'bezel", "'ibezel", "'nubs", "none", "[gradient 1x1]",
                                  "[tile]", "[invert]"};

// Sizes of the faces drawn stay within what a small window holds; everything else also takes
// the extremes.
const char* const pairs[] = {
    "0x0", "1x1", "2x3", "5x5", "20x10", "40x40", "-3x-3", "100x50", "3x300", "1x0", "60x1", "-50x20",
    "30000x20", "400x-400",
};
const char* const extreme_pairs[] = {
    "1073741824x1073741824", "2147483647x2", "-2147483647x5", "1x1073741824", "-1073741824x-1073741824",
    "2147483647x2147483647", "-2147483647x-2147483647", "268435456x268435456", "-268435456x268435455",
    "-268435436x-268435436", "0x2147483647", "2147483647x-2147483647", "134217727x134217728",
};
const char* const scalars[] = {
    "0", "1", "2", "-1", "3", "90", "180", "255", "-128", "1000000", "0.5", "-0.5", "1e300",
    "255.0.0", "0.255.0", "0.0.255.128", "10.20.30", "0.0.0.255", "none", "true", "fz-image",
};
// Sizes of the faces in panes: past the ints, or of more pixels than one image holds (an effect
// works on an image of its whole face, in time in proportion to it).
const char* const extreme_sizes[] = {
    "2147483647x2147483647", "1073741824x1073741824", "2147483647x2", "268435456x268435456", "0x2147483647",
    "-2147483647x-2147483647", "2147483647x-2147483647", "134217727x134217728", "3x1073741824",
};
const char* const integers[] = {"0", "1", "-1", "40", "2147483647", "-2147483647", "268435456"};
const char* const effect_arguments[] = {
    "horizontal", "vertical", "fz-image", "[1 2 1 0 0 0 -1 -2 -1]", "[line 0x0 10x10]",
    "[pen 255.0.0 box 1x1 8x8]",
};

std::string pair(FuzzInput& in) { return in.pick(pairs); }
std::string any_pair(FuzzInput& in) { return in.byte() % 4 ? in.pick(pairs) : in.pick(extreme_pairs); }
std::string any_size(FuzzInput& in) { return in.byte() % 4 ? in.pick(pairs) : in.pick(extreme_sizes); }

std::string effect_block(FuzzInput& in) {
    std::string s = "[";
    int n = in.byte() % 8;
    for (int i = 0; i < n && in.more(); i++) {
        s += std::string(in.pick(effect_words)) + " ";
        int args = in.byte() % 4;
        for (int k = 0; k < args; k++) {
            uint8_t b = in.byte();
            if (b % 3 == 0) s += any_pair(in) + " ";
            else if (b % 3 == 1) s += std::string(in.pick(scalars)) + " ";
            else s += std::string(in.pick(effect_arguments)) + " ";
        }
    }
    return s + "]";
}

std::string edge_block(FuzzInput& in) {
    return "[size: " + any_pair(in) + " color: " + in.pick(scalars) + " effect: " + in.pick(edge_words) + "]";
}

// One facet of a face made with make face.
std::string facet(FuzzInput& in, int depth);

std::string face_spec(FuzzInput& in, int depth) {
    std::string s = "make face [size: " + (depth ? any_size(in) : pair(in)) + " ";
    int n = in.byte() % 6;
    for (int i = 0; i < n && in.more(); i++) s += facet(in, depth) + " ";
    return s + "]";
}

std::string facet(FuzzInput& in, int depth) {
    switch (in.byte() % 9) {
    case 0: return "edge: make edge " + edge_block(in);
    case 1: return "effect: " + effect_block(in);
    case 2: return std::string("color: ") + in.pick(scalars);
    case 3: return "image: fz-image";
    case 4: return "offset: " + any_pair(in);
    case 5: return "para: make para [origin: " + any_pair(in) + " margin: " + any_pair(in) + " scroll: " +
                   any_pair(in) + " indent: " + any_pair(in) + " tabs: " + in.pick(integers) + "]";
    case 6: return "edge: none";
    case 7: return "span: " + any_pair(in);
    default:
        if (depth >= 2) return "color: none";
        return "pane: reduce [" + face_spec(in, depth + 1) + " " + face_spec(in, depth + 1) + "]";
    }
}

// One item of a layout: a style with its facets, or a keyword with its argument.
std::string layout_item(FuzzInput& in) {
    uint8_t b = in.byte();
    if (b % 4 == 0) {
        std::string k = in.pick(keywords);
        if (k == "pad" || k == "space" || k == "origin" || k == "at" || k == "indent" || k == "tabs")
            return k + " " + any_pair(in);
        if (k == "backcolor") return k + " " + in.pick(scalars);
        if (k == "backeffect") return k + " " + effect_block(in);
        return k;
    }
    std::string s = in.pick(styles);
    int n = in.byte() % 5;
    for (int i = 0; i < n && in.more(); i++) {
        switch (in.byte() % 6) {
        case 0: s += " " + pair(in); break;
        case 1: s += std::string(" ") + in.pick(scalars); break;
        case 2: s += " edge " + edge_block(in); break;
        case 3: s += " effect " + effect_block(in); break;
        case 4: s += " para [origin: " + any_pair(in) + "]"; break;
        default: s += " fz-image"; break;
        }
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    boot_once();
    FuzzInput in(data, size);
    std::string face;
    if (in.byte() & 1) {
        face = face_spec(in, 0);
    } else {
        face = "layout [";
        for (int i = 0; i < 12 && in.more(); i++) face += layout_item(in) + " ";
        face += "]";
    }
    if (std::getenv("FZ_DEBUG")) std::fprintf(stderr, "%s\n", face.c_str());
    // Faces beyond a small window are made but not drawn: their drawing takes time in proportion.
    std::string text = "fz-face: " + face +
                       " fz-size: fz-face/size"
                       " either all [pair? fz-size fz-size/x > 0 fz-size/y > 0 fz-size/x <= 320 fz-size/y <= 240]"
                       " [fz-out: to image! fz-face fz-out/size = fz-size] [true]";
    Cell result;
    int code = 0;
    bool ok = fuzz_eval(text, &result, &code);
    if (std::getenv("FZ_DEBUG")) std::fprintf(stderr, "-> %d\n", ok ? 0 : code);
    if (ok && result.type == T_LOGIC && !val_logic(&result)) fuzz_fail("the image is not of the face's size", face);
    return 0;
}
