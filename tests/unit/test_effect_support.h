// Shared by the effect tests: a booted core with the effect pipeline ready, images built from
// pixel lists, effect blocks from text, and the walk run on a face without a window.
#pragma once
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>
#include "gui/effect.h"
#include "interp/boot.h"
#include "interp/collector.h"
#include "interp/context.h"
#include "interp/error.h"
#include "interp/eval.h"
#include "interp/image.h"
#include "interp/symbol.h"

struct EffectTest : ::testing::Test {
    void SetUp() override {
        boot_core_init();
        effect_component_init();
    }
    void TearDown() override { gc_unprotect(held); }
    uint32_t held = 0;

    Cell keep(Cell c) {
        gc_protect_value(&c);
        held++;
        return c;
    }
    Cell image(int w, int h, const std::vector<uint32_t>& pixels) {
        Cell c = keep(*img_make(nullptr, w, h));
        for (int i = 0; i < w * h; i++) img_pixels(&c)[i] = pixels.empty() ? 0 : pixels[(size_t)i % pixels.size()];
        return c;
    }
    Cell image_by(int w, int h, const std::function<uint32_t(int, int)>& f) {
        Cell c = keep(*img_make(nullptr, w, h));
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) img_pixels(&c)[y * w + x] = f(x, y);
        return c;
    }
    // Evaluates text (a block, a tuple, none ...) and keeps the value.
    Cell value(const char* text) { return keep(*eval_do_cstring(text)); }
    // Sets a global word, for effect arguments given by name.
    void set_word(const char* name, const Cell& v) {
        eval_do_cstring((std::string(name) + ": none").c_str());
        *ctx_global_value(sym_intern(name, 0)) = v;
    }
    // The walk's final image for a face of the given size at (x, y), color from text.
    Cell walk(const char* effect, const Cell& face_image, const char* color = "none", int w = -1, int h = -1,
              int x = 0, int y = 0, int32_t edge = -1, int32_t* color_out = nullptr) {
        Cell fx = value(effect), col = value(color);
        if (w < 0) w = face_image.type == T_IMAGE ? img_header(&face_image)->width : 4;
        if (h < 0) h = face_image.type == T_IMAGE ? img_header(&face_image)->height : 4;
        Cell out;
        effect_walk_image(nullptr, &col, &face_image, &fx, nullptr, x, y, w, h, edge, &out, color_out);
        return keep(out);
    }
    static std::vector<uint32_t> pixels(const Cell& im) {
        const ImageHeader* h = img_header(&im);
        return std::vector<uint32_t>(img_pixels(&im), img_pixels(&im) + (size_t)h->width * h->height);
    }
    static uint32_t at(const Cell& im, int x, int y) { return img_pixels(&im)[y * img_header(&im)->width + x]; }
    static std::pair<int, int> size(const Cell& im) { return {img_header(&im)->width, img_header(&im)->height}; }
};
