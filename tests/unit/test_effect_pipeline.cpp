// The effect walk as the compositor uses it: the table and lookup, argument matching, image
// ownership, and the final drawing into a window's backing image with backdrops and scales.
#include "test_effect_support.h"
#include "interp/boot_tables.h"
#include "interp/memory.h"
#include <vector>
#include <cctype>
#include <sys/wait.h>

namespace {

using Pixels = std::vector<uint32_t>;

struct EffectPipeline : EffectTest {
    // A window block of 15 cells: backing image in cell 4, scales in cells 8 and 9.
    Series* window(int w, int h, uint32_t fill, double scale = 1.0) {
        Cell win = value("[0 0 0 0 0 0 0 0 1.0 1.0 0 0 0 0 0]");
        Series* s = val_series(&win);
        *ser_cell(s, 4) = image(w, h, {fill});
        val_init_decimal(ser_cell(s, 8), scale);
        val_init_decimal(ser_cell(s, 9), scale);
        return s;
    }
    static const Cell& backing(Series* win) { return *ser_cell(win, 4); }
    void draw(Series* win, const char* effect, const Cell& face_image, const char* color, int x, int y, int w,
              int h, Cell* saved = nullptr) {
        Cell fx = value(effect), col = value(color);
        effect_run(win, &col, &face_image, &fx, saved, nullptr, x, y, w, h, -1);
    }
    Cell none() {
        Cell n;
        val_init_none(&n);
        return n;
    }
};

TEST_F(EffectPipeline, TheTableFollowsTheBootWordsAndTheLookupFindsEveryRow) {
    for (int row = 0; row < FX_ROWS; row++) {
        Cell word;
        val_init_word(&word, BootWordTable[effect_table[row].word]);
        EXPECT_EQ(effect_row(&word), row) << sym_name(BootWordTable[effect_table[row].word]);
    }
    for (const char* other : {"pane", "bevel", "line", "dither", "anything-else"}) {
        Cell word;
        val_init_word(&word, sym_intern(other, 0));
        EXPECT_EQ(effect_row(&word), (int)FX_NOT_EFFECT) << other;
    }
    Cell upper;
    val_init_word(&upper, sym_intern("INVERT", 0));
    EXPECT_EQ(effect_row(&upper), 18) << "words match without regard to case";
}

// A table mistake is found before any effect runs and named by its row; the rows' names are
// the boot words the rows look up.
TEST_F(EffectPipeline, TableMistakesNameTheRowAndStopTheProcess) {
    EXPECT_EQ(effect_table_fault(effect_table, FX_ROWS), "");
    for (int row = 0; row < FX_ROWS; row++) {
        std::string name = effect_table[row].name;
        for (char& c : name) c = c == '_' ? '-' : (char)std::tolower((unsigned char)c);
        EXPECT_EQ(name, sym_name(BootWordTable[effect_table[row].word]));
    }
    struct Case { EffectEntry rows[2]; int count; const char* fault; };
    const Case cases[] = {
        {{{"tx", BW_CROSS, "CROSS", nullptr, 0}}, 1, "Effect table: cross has an unknown argument letter 'x'"},
        {{{"i", BW_LUMA, "LUMA", nullptr, 0}, {"", BW_LUMA, "LUMA", nullptr, 0}}, 2, "Effect table: luma has a second row"},
        {{{"b!nnl", BW_CONVOLVE, "CONVOLVE", nullptr, 0}, {"!", BW_FIT, "FIT", nullptr, 0}}, 2,
         "Effect table: fit has an unknown argument letter '!'"},
        {{{"wsmooth", BW_SHADOW, "SHADOW", nullptr, 0}}, 1, "Effect table: shadow has a word argument without its name and /"},
        {{{"pptipp", BW_GRID, "GRID", nullptr, 0}}, 1, "Effect table: grid has more than five arguments"},
        {{{"", 0, "NOTHING", nullptr, 0}}, 1, "Effect table: nothing has no word in the boot word list"},
    };
    for (const Case& c : cases) EXPECT_EQ(effect_table_fault(c.rows, c.count), c.fault);
    EXPECT_EQ(effect_table_fault(effect_table, FX_NOT_EFFECT), "Effect table: 255 rows, more than the lookup's 254");
    // an effect word whose row was left out: the effect would leave the pixels as they were
    std::vector<EffectEntry> without_tint;
    for (int row = 0; row < FX_ROWS; row++)
        if (effect_table[row].word != BW_TINT) without_tint.push_back(effect_table[row]);
    EXPECT_EQ(effect_table_fault(without_tint.data(), (int)without_tint.size()), "Effect table: the effect word tint has no row");
    EXPECT_EXIT(effect_check_table(cases[0].rows, 1), [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; },
                "Effect table: cross has an unknown argument letter 'x'");
}

// The letters made from a row's named arguments are those its word takes, in their order.
TEST_F(EffectPipeline, RowsTakeTheArgumentsOfTheirWordsInOrder) {
    struct Case { int word; const char* letters; } cases[] = {
        {BW_CLIP, ""},      {BW_ARROW, "td"},        {BW_CONVOLVE, "b!nnl"}, {BW_ADD, "pm!"},
        {BW_KEY, "it"},     {BW_SHADOW, "wsmooth/"}, {BW_GRID, "pptip"},     {BW_ALPHAMUL, "i!"},
    };
    for (const Case& c : cases) {
        const EffectEntry* row = nullptr;
        for (int r = 0; r < FX_ROWS; r++)
            if (effect_table[r].word == c.word) row = &effect_table[r];
        ASSERT_NE(row, nullptr) << boot_word_names[c.word];
        EXPECT_STREQ(row->spec, c.letters) << row->name;
    }
}

TEST_F(EffectPipeline, RoundAndMergeNeedTheBackdrop) {
    struct Case {
        const char* effect;
        bool expected;
    } cases[] = {{"[round]", true}, {"[invert merge]", true}, {"[fit invert 1x1 key]", false}, {"[]", false},
                 {"[merged rounds]", false}, {"'merge", true}, {"'invert", false}};
    for (const Case& c : cases) {
        Cell b = value(c.effect);
        EXPECT_EQ(effect_needs_backdrop(&b), c.expected) << c.effect;
    }
}

TEST_F(EffectPipeline, ArgumentsMatchByTypeAndWordsStandForTheirValues) {
    Cell face = image(1, 1, {0x00102030});
    set_word("amount", value("20"));
    EXPECT_EQ(pixels(walk("[luma amount]", face))[0], 0x00243444u);
    EXPECT_EQ(pixels(walk("[invert 5 \"text\" invert]", face))[0], 0x00102030u) << "stray values are passed over";
    EXPECT_EQ(pixels(walk("[unknown-effect invert]", face))[0], 0x00EFDFCFu);
    Cell single, one, no_color = none();
    val_init_word(&single, sym_intern("invert", 0));
    effect_walk_image(nullptr, &no_color, &face, &single, nullptr, 0, 0, 1, 1, -1, &one, nullptr);
    EXPECT_EQ(pixels(keep(one))[0], 0x00EFDFCFu) << "a single word is a block of one";
    EXPECT_EQ(walk("\"invert\"", face).type, T_IMAGE) << "any other value means no effects";
    EXPECT_EQ(pixels(walk("[luma 1.5 invert]", face))[0], 0x00EDDDCDu) << "a decimal is no integer: luma 2";
    Cell block = value("[invert invert invert]");
    val_set_index(&block, 2);
    Cell out;
    effect_walk_image(nullptr, &no_color, &face, &block, nullptr, 0, 0, 1, 1, -1, &out, nullptr);
    EXPECT_EQ(img_pixels(&out)[0], 0x00EFDFCFu) << "a block is walked from its index";
    Cell e;
    Cell unset;
    val_init_unset(&unset);
    set_word("unset-one", unset);
    EXPECT_FALSE(err_try([&] { walk("[luma unset-one]", face); }, &e));
    EXPECT_EQ(err_code(&e), (int)ERR_NO_VALUE);
    EXPECT_TRUE(err_try([&] { walk("[draw [pen 1.2.3]]", face); }, &e)) << "the draw effect runs the draw dialect";
    // Required arguments: without them the effect is skipped and the value kept for the next one.
    EXPECT_EQ(pixels(walk("[rotate invert]", face))[0], 0x00EFDFCFu);
    EXPECT_EQ(pixels(walk("[alphamul]", face))[0], 0x00102030u);
    EXPECT_EQ(pixels(walk("[draw invert]", face))[0], 0x00EFDFCFu);
}

TEST_F(EffectPipeline, TheFaceImageIsNeverWritten) {
    const char* chains[] = {"[key 0.0.0]",          "[rotate 180]",       "[fit]",        "[key 0.0.0 fit]",
                            "[cross]",              "[flip]",              "[invert luma 9]", "[oval]",
                            "[alphamul 200 contrast 20]", "[reflect 1x1]", "[round]",      "[key 1 shadow]",
                            "[grid]",               "[merge]",             "[gradmul hsv 1.2.3]"};
    for (const char* chain : chains) {
        SCOPED_TRACE(chain);
        Cell face = image(3, 3, {0x00000000, 0x00FFFFFF, 0x80808080});
        Pixels before = pixels(face);
        Series* win = window(3, 3, 0x00445566);
        draw(win, chain, face, "none", 0, 0, 3, 3);
        draw(win, chain, face, "none", 0, 0, 3, 3);
        EXPECT_EQ(pixels(face), before);
        EXPECT_EQ(img_header(&face)->flags, IMG_UNKNOWN);
    }
}

TEST_F(EffectPipeline, FinalDrawingFillsCopiesAndBlends) {
    Cell n = none();
    // A face color alone fills the face rectangle.
    Series* win = window(4, 4, 0x00999999);
    draw(win, "[]", n, "10.20.30", 1, 1, 2, 2);
    EXPECT_EQ(pixels(backing(win)), (Pixels{0x999999, 0x999999, 0x999999, 0x999999, 0x999999, 0x0A141E, 0x0A141E,
                                            0x999999, 0x999999, 0x0A141E, 0x0A141E, 0x999999, 0x999999, 0x999999,
                                            0x999999, 0x999999}));
    // Nothing at all draws nothing.
    win = window(2, 2, 0x00999999);
    draw(win, "[]", n, "none", 0, 0, 2, 2);
    EXPECT_EQ(pixels(backing(win)), Pixels(4, 0x999999));
    // An image smaller than the face sits on the face color.
    win = window(2, 2, 0x00999999);
    draw(win, "[]", image(1, 1, {0x00FF0000}), "10.20.30", 0, 0, 2, 2);
    EXPECT_EQ(pixels(backing(win)), (Pixels{0xFF0000, 0x0A141E, 0x0A141E, 0x0A141E}));
    // A larger opaque image is cut to the face.
    win = window(3, 1, 0x00999999);
    draw(win, "[]", image(3, 1, {1, 2, 3}), "none", 1, 0, 1, 1);
    EXPECT_EQ(pixels(backing(win)), (Pixels{0x999999, 1, 0x999999}));
    // Transparency blends by T: 0 copies, 255 keeps, between mixes.
    win = window(3, 1, 0x00000000);
    draw(win, "[]", image(3, 1, {0x00FF0000, 0xFFFF0000, 0x80FF0000}), "none", 0, 0, 3, 1);
    EXPECT_EQ(pixels(backing(win)), (Pixels{0xFF0000, 0x000000, 0x7F0000}));
    // Drawing is clipped to the backing image.
    win = window(2, 2, 0x00999999);
    draw(win, "[]", image(3, 3, {7}), "1.1.1", 1, 1, 3, 3);
    EXPECT_EQ(pixels(backing(win)), (Pixels{0x999999, 0x999999, 0x999999, 7}));
}

TEST_F(EffectPipeline, KeyBlackShowsWhatLiesBehindTheFace) {
    Cell face = image(2, 1, {0x00000000, 0x00FFFFFF});
    // Behind: the saved area, taken from the backing image when the facet asks for one.
    Series* win = window(2, 1, 0x00123456);
    Cell saved = value("true");
    draw(win, "[key 0.0.0]", face, "none", 0, 0, 2, 1, &saved);
    ASSERT_EQ(saved.type, T_IMAGE);
    EXPECT_EQ(pixels(saved), Pixels(2, 0x123456));
    EXPECT_EQ(pixels(backing(win)), (Pixels{0x123456, 0xFFFFFF}));
    // Behind: the face color.
    win = window(2, 1, 0x00123456);
    draw(win, "[key 0.0.0]", face, "9.9.9", 0, 0, 2, 1);
    EXPECT_EQ(pixels(backing(win)), (Pixels{0x090909, 0xFFFFFF}));
    // A key level with transparency already present: the key is applied, then T blends.
    win = window(3, 1, 0x00000000);
    draw(win, "[key 10]", image(3, 1, {0x00050505, 0x80FF0000, 0x00FFFFFF}), "none", 0, 0, 3, 1);
    EXPECT_EQ(pixels(backing(win)), (Pixels{0x000000, 0x7F0000, 0xFFFFFF}));
    EXPECT_EQ(pixels(face), (Pixels{0x00000000, 0x00FFFFFF}));
}

TEST_F(EffectPipeline, MergeLaysTheImageOverWhatIsBehind) {
    Series* win = window(3, 1, 0x00AABBCC);
    draw(win, "[merge]", image(2, 1, {0xFF000000, 0x00112233}), "none", 1, 0, 2, 1);
    EXPECT_EQ(pixels(backing(win)), (Pixels{0xAABBCC, 0xAABBCC, 0x112233}));
    // From the saved area when it holds an image; the walk has an image even without one.
    Cell saved = image(2, 1, {0x00010101, 0x00020202});
    Cell out;
    Cell fx = value("[merge]"), col = value("none"), n = none();
    effect_walk_image(win, &col, &n, &fx, &saved, 0, 0, 2, 1, -1, &out, nullptr);
    EXPECT_EQ(pixels(keep(out)), (Pixels{0x010101, 0x020202}));
}

TEST_F(EffectPipeline, ScalesTurnFaceUnitsIntoDevicePixels) {
    // Two face units per pixel: a 4x4 face covers the 2x2 backing image.
    Series* win = window(2, 2, 0x00999999, 2.0);
    Cell n = none();
    draw(win, "[]", n, "1.2.3", 0, 0, 4, 4);
    EXPECT_EQ(pixels(backing(win)), Pixels(4, 0x010203));
    // Work images are made at the device size; gradients end where the pixels do.
    win = window(2, 1, 0x00999999, 2.0);
    draw(win, "[gradient 1x0 0.0.0 200.200.200]", n, "none", 0, 0, 4, 2);
    EXPECT_EQ(pixels(backing(win)), (Pixels{0x000000, 0x646464}));
    win = window(4, 1, 0x00999999, 2.0);
    draw(win, "[tile]", image(1, 1, {5}), "none", 2, 0, 6, 2);
    EXPECT_EQ(pixels(backing(win)), (Pixels{0x999999, 5, 5, 5}));
}

TEST_F(EffectPipeline, WorkImagesSurviveACollectionAtEveryAllocation) {
    // The same chains drawn normally and with a collection at every allocation (released work
    // images are poisoned then, so a stale one would show).
    const char* chains[] = {"[invert fit rotate 90 blur luma 3]", "[gradient 1x1 key 0.0.0 shadow smooth]",
                            "[crop 1x1 4x4 tile flip 0x1 emboss merge]", "[clip extend 2x2 3x3 anti-alias oval round]",
                            "[add other mix 1x1 other difference other contrast 20 convolve [1 2 1 2 4 2 1 2 1]]"};
    auto run = [this](const char* chain) {
        set_word("other", image(3, 2, {0x80FF0000, 0x00102030}));
        Cell face = image(5, 4, {0x00102030, 0x80F0E0D0, 0xFF000000, 0x00FFFFFF, 0x00000000});
        Series* win = window(9, 8, 0x00445566);
        Cell facet = value("[true]");   // the saved-area facet lives where the collector sees it
        draw(win, chain, face, "10.20.30", 2, 1, 6, 5, ser_cell(val_series(&facet), 0));
        return pixels(backing(win));
    };
    std::vector<Pixels> plain;
    for (const char* chain : chains) plain.push_back(run(chain));
    MemBallastLimit = MemBallast = 0;
    for (size_t i = 0; i < std::size(chains); i++) EXPECT_EQ(run(chains[i]), plain[i]) << chains[i];
    MemBallastLimit = MemBallast = 1 << 20;
}

// A compositor whose fill runs a walk of its own, as a redraw inside a drawing would.
Cell nested_face, nested_effect, nested_result;
void nested_fill(void* window, const Cell* image, int x, int y, int w, int h, int32_t color, bool use_clip) {
    Cell none;
    val_init_none(&none);
    effect_walk_image(nullptr, &none, &nested_face, &nested_effect, nullptr, 0, 0, 2, 1, -1, &nested_result, nullptr);
    effect_headless_compositor.fill_rect(window, image, x, y, w, h, color, use_clip);
}

TEST_F(EffectPipeline, AWalkInsideAnotherKeepsTheOuterWorkImages) {
    EffectCompositor services = effect_headless_compositor;
    services.fill_rect = nested_fill;
    effect_set_compositor(&services);
    nested_face = image(2, 1, {0x00102030});
    nested_effect = value("[invert rotate 180 luma 1]");
    Series* win = window(3, 1, 0x00999999);
    MemBallastLimit = MemBallast = 0;   // and a collection at every allocation
    // The outer walk owns its inverted image while the backdrop fill runs the inner walk.
    draw(win, "[invert flip]", image(2, 1, {0x00FF0000, 0x0000FF00}), "1.2.3", 0, 0, 3, 1);
    MemBallastLimit = MemBallast = 1 << 20;
    effect_set_compositor(nullptr);
    EXPECT_EQ(pixels(backing(win)), (Pixels{0xFF00FF, 0x00FFFF, 0x010203}));
    EXPECT_EQ(pixels(keep(nested_result)), (Pixels{0x00F0E0D0, 0x00F0E0D0}));
}

}   // namespace
