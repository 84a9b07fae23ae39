// Times effects of the pipeline on a 1000x1000 image: one line per effect, its name and the
// seconds of one run (the fewest of several after a warm-up). Relies on the core and the walk.
#include "main/subsystems.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "crypt/crypt.h"
#include "gui/effect.h"
#include "gui/subsystem.h"
#include "interp/component.h"
#include "ports/subsystem.h"
#include "interp/boot.h"
#include "interp/collector.h"
#include "interp/eval.h"
#include "interp/image.h"
#include "interp/memory.h"

int main(int argc, char** argv) {
    main_register_subsystems();   // the natives the core checks at boot come from every subsystem
    boot_core_init();
    effect_component_init();
    const int size = 1000, runs = argc > 1 ? std::atoi(argv[1]) : 10;
    Cell face = *img_make(nullptr, size, size);
    gc_protect_value(&face);
    uint32_t* p = img_pixels(&face);
    for (int y = 0; y < size; y++)   // the same picture as the peer's input
        for (int x = 0; x < size; x++) p[y * size + x] = (uint32_t)((x * 255 / size) << 16 | (y * 255 / size) << 8 | ((x ^ y) & 255));
    struct Row {
        const char* name;
        const char* effect;
        int w, h;
    } rows[] = {
        {"invert", "[invert]", size, size},
        {"flip", "[flip]", size, size},
        {"rotate", "[rotate 90]", size, size},
        {"blur", "[blur]", size, size},
        {"grayscale", "[grayscale]", size, size},
        {"fit", "[fit]", 1500, 700},
        {"crop", "[crop 100x100 500x500]", size, size},
        {"convolve", "[convolve [0 -1 0 -1 5 -1 0 -1 0]]", size, size},
        {"gradient", "[gradient 0x1 255.0.0 0.0.255]", size, size},
        {"luma", "[luma 20]", size, size},
    };
    if (argc > 2) {   // the input for the peer, as raw RGB
        FILE* f = std::fopen(argv[2], "wb");
        if (!f) return 1;
        for (int i = 0; i < size * size; i++) {
            unsigned char rgb[3] = {(unsigned char)(p[i] >> 16), (unsigned char)(p[i] >> 8), (unsigned char)p[i]};
            std::fwrite(rgb, 1, 3, f);
        }
        std::fclose(f);
    }
    if (runs <= 0) return 0;
    Cell none;
    val_init_none(&none);
    for (const Row& row : rows) {
        Cell fx = *eval_do_cstring(row.effect);
        gc_protect_value(&fx);
        double best = 0;
        for (int i = 0; i <= runs; i++) {
            Cell out;
            auto start = std::chrono::steady_clock::now();
            effect_walk_image(nullptr, &none, &face, &fx, nullptr, 0, 0, row.w, row.h, -1, &out, nullptr);
            auto end = std::chrono::steady_clock::now();
            double t = std::chrono::duration<double>(end - start).count();
            if (i == 1 || (i > 1 && t < best)) best = t;
            if (out.type == T_IMAGE && val_series(&out) != val_series(&face)) {
                if (ResultCell->type == T_IMAGE && val_series(ResultCell) == val_series(&out)) val_init_none(ResultCell);
                ser_free(val_series(&out));
            }
        }
        gc_unprotect(1);
        std::printf("%s %.6f\n", row.name, best);
    }
    return 0;
}
