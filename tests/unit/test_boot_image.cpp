// The pre-scanned boot image: a script read back from its image is the scanner's result cell
// for cell (types, flags, new-line markers, payloads, spellings, indexes), its header is made
// as from the text, and a damaged image is refused rather than read.
// Relies on test_mold_support.h, the loader and bootimg.
#include <algorithm>
#include <cstring>
#include <functional>
#include "test_mold_support.h"
#include "interp/bootimg.h"
#include "interp/context.h"
#include "interp/hooks.h"
#include "interp/eval.h"
#include "interp/load.h"
#include "interp/component.h"

extern const unsigned char boot_script_data[];
extern const uint32_t boot_script_size;

using namespace moldtest;

namespace {

// Every kind of value the scanner makes, with line breaks inside and at the ends of blocks.
const char* const all_kinds =
    "a b: :c 'd /e a/b/c a/b: 'a/b :a/b a/2/(c d)\n"
    "1 -2 1.5 $1.25 USD$3.00 1:30:05.5 1-Jan-2000/10:00+5:30 #\"x\" 3x4 1.2.3.4 #[none] #[datatype! integer!]\n"
    "\"plain\" {braced \"q\"^/} #issue %a%20b.txt http://a.com/x a@b.com <tag x=\"1\"> #{0102FF} 64#{AQID}\n"
    "[nested [deeper\n] (paren)\n] Case CASE case\n";

bool same_cells(const Series* a, const Series* b, std::string* why);

bool same_cell(const Cell* x, const Cell* y, std::string* why) {
    if (x->type != y->type || x->flags != y->flags || x->markers != y->markers) {
        *why = "header bytes differ at a cell of type " + std::to_string(x->type);
        return false;
    }
    if (type_is_any_word(x->type)) {
        if (val_word_sym(x) != val_word_sym(y) || x->p.wrd.index != y->p.wrd.index || x->p.wrd.context != y->p.wrd.context) {
            *why = std::string("word differs: ") + sym_name(val_word_sym(x));
            return false;
        }
        return true;
    }
    if (type_is_any_string(x->type)) {
        if (val_index(x) != val_index(y) || text_of(val_series(x)) != text_of(val_series(y)) ||
            val_series(x)->allocated != val_series(y)->allocated) {
            *why = "string differs: " + text_of(val_series(x));
            return false;
        }
        return true;
    }
    if (type_is_block_like(x->type)) {
        if (val_index(x) != val_index(y)) return false;
        return same_cells(val_series(x), val_series(y), why);
    }
    if (std::memcmp(&x->p, &y->p, sizeof x->p) != 0) {
        *why = "payload differs at a cell of type " + std::to_string(x->type);
        return false;
    }
    return true;
}

// Cells, end markers and room: the image gives the scanner's blocks, not just equal ones.
bool same_cells(const Series* a, const Series* b, std::string* why) {
    if (a->tail != b->tail || a->allocated != b->allocated) {
        *why = "block length or room differs";
        return false;
    }
    for (uint32_t i = 0; i <= a->tail; i++)
        if (!same_cell(ser_cell(a, i), ser_cell(b, i), why)) return false;
    return true;
}

std::vector<uint32_t>* watched;
void watch(uint32_t id) { watched->push_back(id); }
void (*const Unwatched)(uint32_t) = Hooks.symbol_interned;   // the core's stand-in

class BootImage : public ::testing::Test {
protected:
    void SetUp() override {
        boot_for_test();
        GcEnabled = false;
    }
    void TearDown() override {
        Hooks.symbol_interned = Unwatched;
        GcEnabled = true;
    }

    // The scan of text and its image, written with the symbols the scan met.
    std::string image_of(const std::string& text, Cell* scanned) {
        ImageSection body;
        watched = &body.symbols;
        Hooks.symbol_interned = watch;
        *scanned = *load_source(text.c_str(), text.size());
        Hooks.symbol_interned = Unwatched;
        body.block = scanned;
        std::string image, why;
        EXPECT_TRUE(bootimg_write(nullptr, body, &image, &why)) << why;
        return image;
    }

    bool read(const std::string& image, Cell* out) {
        ImageReader r;
        if (!bootimg_open(&r, (const uint8_t*)image.data(), image.size())) return false;
        return !r.has_header && bootimg_section(&r, out) && bootimg_done(&r);
    }
};

TEST_F(BootImage, GivesTheScannersBlocksCellForCell) {
    Cell scanned, loaded;
    std::string image = image_of(all_kinds, &scanned);
    ASSERT_TRUE(read(image, &loaded));
    std::string why;
    EXPECT_TRUE(same_cells(val_series(&scanned), val_series(&loaded), &why)) << why;
    EXPECT_EQ(mold_all(scanned), mold_all(loaded));
}

// A section of more than 128 and of more than 16,384 symbols: their positions take two and
// three bytes, and every word still reads back as its own.
TEST_F(BootImage, ReadsWordsOfLargeSections) {
    for (int words : {300, 17000}) {
        std::string text;
        for (int i = 0; i < words; i++) text += "zl-" + std::to_string(i) + (i % 7 ? " " : " [zl-0 'zl-1 /zl-2] ");
        Cell scanned, loaded;
        std::string image = image_of(text, &scanned);
        ASSERT_TRUE(read(image, &loaded));
        std::string why;
        EXPECT_TRUE(same_cells(val_series(&scanned), val_series(&loaded), &why)) << words << ": " << why;
        EXPECT_EQ(mold_all(scanned), mold_all(loaded));
    }
}

// Read into a fresh symbol table, the image interns in the order the scan met the words:
// the table grows as under the scanner, case variants included.
TEST_F(BootImage, InternsInTheScannersOrder) {
    const std::string text = "zz-one [zz-Two zz-one] zz-three/zz-TWO #[none] zz-four";
    Cell scanned, loaded;
    std::string image = image_of(text, &scanned);
    boot_for_test();
    GcEnabled = false;
    uint32_t before = sym_count();
    *ScratchCell = *load_source(text.c_str(), text.size());
    std::vector<std::string> by_scanner;
    for (uint32_t id = before + 1; id <= sym_count(); id++) by_scanner.push_back(sym_name(id));
    boot_for_test();
    GcEnabled = false;
    ASSERT_EQ(sym_count(), before);
    ASSERT_TRUE(read(image, &loaded));
    std::vector<std::string> by_image;
    for (uint32_t id = before + 1; id <= sym_count(); id++) by_image.push_back(sym_name(id));
    EXPECT_EQ(by_scanner, by_image);
    EXPECT_EQ(by_image.size(), 5u);   // zz-one zz-Two zz-three zz-TWO zz-four
}

TEST_F(BootImage, RefusesEveryDamagedByteAndTruncation) {
    Cell scanned, loaded;
    std::string image = image_of(all_kinds, &scanned);
    for (size_t at = 0; at < image.size(); at++) {
        std::string damaged = image;
        damaged[at] ^= 0x10;
        EXPECT_FALSE(read(damaged, &loaded)) << "byte " << at;
    }
    for (size_t n : {size_t(0), size_t(8), size_t(24), image.size() / 2, image.size() - 1})
        EXPECT_FALSE(read(image.substr(0, n), &loaded)) << "cut to " << n;
}

// Damage that passes the checksum (an image sealed again after a change) is still refused by
// the reader's own checks: lengths beyond the data, symbol positions beyond the table, types
// with no image form, a symbol spelled with a NUL.
TEST_F(BootImage, RefusesResealedNonsense) {
    Cell scanned, loaded;
    std::string image = image_of("word \"text\" [x]", &scanned);
    ASSERT_TRUE(read(image, &loaded));
    // Body: header flag, symbol count 2, "word" and "x" each with its hash, the outer block of
    // 3 cells.
    const size_t body = 24;
    ASSERT_EQ(image[body + 1], 2);
    const size_t outer = body + 2 + (5 + 3) + (2 + 3);   // past the spellings
    ASSERT_EQ(image[outer], 3);
    struct Case { const char* what; size_t at; char value; } cases[] = {
        {"a header flag other than 0 or 1", body, 7},
        {"more symbols than bytes", body + 1, 100},
        {"a spelling with a NUL", body + 3, 0},
        {"a block longer than the data", outer, 120},
        {"a word beyond the symbols", outer + 4, 9},
        {"a type with no image form", outer + 1, (char)T_OBJECT},
        {"the end type inside a block", outer + 1, (char)T_END},
    };
    for (const Case& c : cases) {
        std::string bad = image;
        bad[c.at] = c.value;
        bootimg_seal(&bad);
        EXPECT_FALSE(read(bad, &loaded)) << c.what;
    }
    std::string longer = image + std::string(1, '\0');
    bootimg_seal(&longer);
    EXPECT_FALSE(read(longer, &loaded)) << "bytes after the last section";
}

// Values the image cannot hold make the writer say so: the script then stays text.
TEST_F(BootImage, WriterRefusesWhatItCannotHold) {
    Cell block;
    val_init_series(&block, T_BLOCK, ser_make_block(nullptr, 0), 0);
    Series* s = val_series(&block);
    val_init_object(ser_append_cell(s), T_OBJECT, GlobalContext);
    ImageSection body{&block, {}};
    std::string image, why;
    EXPECT_FALSE(bootimg_write(nullptr, body, &image, &why));
    EXPECT_FALSE(why.empty());
    // One series in two places would come back as two.
    Cell shared;
    val_init_series(&shared, T_BLOCK, ser_make_block(nullptr, 0), 0);
    Series* inner = ser_make_string("ab", 2);
    val_init_series(ser_append_cell(val_series(&shared)), T_STRING, inner, 0);
    val_init_series(ser_append_cell(val_series(&shared)), T_STRING, inner, 1);
    ImageSection twice{&shared, {}};
    EXPECT_FALSE(bootimg_write(nullptr, twice, &image, &why));
}

// The image the build makes of a component's text: its header and body sections, each with
// the symbols its scan interned. Empty when the writer refuses it (the reason in why).
std::string component_image(const std::string& text, std::string* why) {
    ImageSection header, body;
    Cell header_block, scanned;
    static ImageSection* body_section;
    body_section = &body;
    watched = &header.symbols;
    Hooks.symbol_interned = watch;
    load_script_parts(text.c_str(), text.size(), &header_block, &scanned, [] { watched = &body_section->symbols; });
    Hooks.symbol_interned = Unwatched;
    header.block = &header_block;
    body.block = &scanned;
    std::string image;
    if (!bootimg_write(&header, body, &image, why)) image.clear();
    return image;
}

// A component's image: the header object made from its block as from the text, the body the
// same cells.
TEST_F(BootImage, ScriptHeaderIsMadeAsFromText) {
    const std::string text = "; comment\nVANTU [Title: \"T\" Date: 1-Jan-2026 Name: t-comp Version: 1.2.3]\nprint 1\nx: [a\n]\n";
    std::string why, image = component_image(text, &why);
    ASSERT_FALSE(image.empty()) << why;

    Cell from_text_header, from_image_header;
    Cell from_text = *load_script(text.c_str(), text.size(), &from_text_header, true, nullptr);
    Cell* r = load_image_script((const uint8_t*)image.data(), image.size(), &from_image_header);
    ASSERT_NE(r, nullptr);
    Cell from_image = *r;
    EXPECT_TRUE(same_cells(val_series(&from_text), val_series(&from_image), &why)) << why;
    EXPECT_EQ(mold_all(from_text_header), mold_all(from_image_header));
    image[image.size() - 2] ^= 1;
    EXPECT_EQ(load_image_script((const uint8_t*)image.data(), image.size(), &from_image_header), nullptr);
}

// Each word of a block in reading order: its spelling and where it is bound ("-" unbound).
void bindings_of(const Series* s, std::vector<std::string>* out) {
    for (uint32_t i = 0; i < s->tail; i++) {
        const Cell* c = ser_cell(s, i);
        if (type_is_any_word(c->type)) {
            bool global = !(c->flags & CELL_UNBOUND) && c->p.wrd.context == GlobalContext;
            out->push_back(std::string(sym_name(val_word_sym(c))) + "@" +
                           (global ? std::to_string(c->p.wrd.index) : c->flags & CELL_UNBOUND ? "-" : "?"));
        } else if (type_is_block_like(c->type)) {
            bindings_of(val_series(c), out);
        }
    }
}

// A component's body bound to the global context as it is read is bound as binding it after
// the read would bind it: words new to the context added in the same order to the same slots,
// case variants to one slot, refinements left unbound.
TEST_F(BootImage, ABodyBoundAsItIsReadIsBoundAsAfterTheRead) {
    const std::string text = "VANTU [Title: \"T\" Date: 1-Jan-2026 Name: t-bind Version: 1.0.0]\n"
                             "zb-one: func [a /zb-ref b] [zb-two a 'zb-three] [zb-Two [zb-four :zb-one]] zb-ONE/zb-five\n";
    std::string why, image = component_image(text, &why);
    ASSERT_FALSE(image.empty()) << why;

    std::vector<std::string> words[2], added[2];
    for (int bound = 0; bound < 2; bound++) {
        boot_for_test();
        GcEnabled = false;
        uint32_t before = GlobalWords->tail;
        Cell h;
        Cell* r = load_image_script((const uint8_t*)image.data(), image.size(), &h, bound == 1);
        ASSERT_NE(r, nullptr);
        Cell b = *r;
        if (!bound) ctx_bind_global(ser_cells(val_series(&b)));
        bindings_of(val_series(&b), &words[bound]);
        for (uint32_t i = before; i < GlobalWords->tail; i++) added[bound].push_back(sym_name(ser_cell(GlobalWords, i)->p.key.symbol));
    }
    EXPECT_EQ(words[0], words[1]);
    EXPECT_EQ(added[0], added[1]);
    EXPECT_FALSE(added[1].empty());
    EXPECT_NE(std::find(words[1].begin(), words[1].end(), "zb-ref@-"), words[1].end());
}

// Each word of a block in reading order with where it is bound: global, to a function context
// (its slot), or unbound.
void function_bindings_of(const Series* s, std::vector<std::string>* out) {
    for (uint32_t i = 0; i < s->tail; i++) {
        const Cell* c = ser_cell(s, i);
        if (type_is_any_word(c->type)) {
            std::string where = c->flags & CELL_UNBOUND ? "-"
                              : c->p.wrd.context == GlobalContext ? "g" + std::to_string(c->p.wrd.index)
                              : "f" + std::to_string(c->p.wrd.index);
            out->push_back(std::string(sym_name(val_word_sym(c))) + "@" + where);
        } else if (type_is_block_like(c->type)) {
            function_bindings_of(val_series(c), out);
        }
    }
}

// A GUI component read from its image is bound to the functions of its time from the words the
// reader listed as it read them, exactly as the walk of its blocks binds it: the same words to
// the same slots, its own top-level names, print and refinements left alone.
TEST_F(BootImage, FunctionWordsListedAsReadBindAsTheWalk) {
    const char* globals = "zf-one: make function! [a] [zf-two a] zf-two: make function! [b] [b] zf-data: [1 2]";
    const std::string text = "VANTU [Title: \"T\" Date: 1-Jan-2026 Name: t-own Version: 1.0.0]\n"
                             "zf-two: make function! [c /zf-ref] [zf-one append copy [x] c]\n"
                             "zf-three: [zf-one 'zf-ONE :zf-one zf-one/zf-ref zf-data (length? zf-data) print prin]\n"
                             "zf-Two zf-four: does-not-exist [[[zf-one]]] a/zf-one/b\n";
    std::string why, image = component_image(text, &why);
    ASSERT_FALSE(image.empty()) << why;

    std::vector<std::string> words[2];
    for (int listed = 0; listed < 2; listed++) {
        boot_for_test();
        GcEnabled = false;
        Cell* defined = load_source(globals, std::strlen(globals));
        Cell code = *defined;
        eval_do_global(val_series(&code), 0);
        std::vector<Cell*> function_words;
        Cell h;
        Cell* r = load_image_script((const uint8_t*)image.data(), image.size(), &h, true, listed ? &function_words : nullptr);
        ASSERT_NE(r, nullptr);
        Cell b = *r;
        if (listed) {
            EXPECT_FALSE(function_words.empty());
            ctx_bind_functions_listed(val_series(&b), 0, function_words.data(), function_words.size());
        } else {
            ctx_bind_functions(val_series(&b), 0);
        }
        function_bindings_of(val_series(&b), &words[listed]);
    }
    EXPECT_EQ(words[0], words[1]);
    auto has = [&](const char* prefix) {
        return std::any_of(words[1].begin(), words[1].end(), [&](const std::string& w) { return w.rfind(prefix, 0) == 0; });
    };
    EXPECT_TRUE(has("zf-one@f"));    // a function of the time, in the component's own context
    EXPECT_TRUE(has("length?@f"));   // actions too
    EXPECT_TRUE(has("zf-two@g"));    // set at the component's top level: left global
    EXPECT_TRUE(has("zf-Two@g"));
    EXPECT_TRUE(has("print@g"));
    EXPECT_TRUE(has("zf-data@g"));   // no function
    EXPECT_TRUE(has("zf-ref@-"));
}

}  // namespace

namespace {

// The boot script and every component the program carries, as the build packed them.
struct PackedImage {
    std::string name;
    const uint8_t* data;
    size_t size;
};

std::vector<PackedImage> packed_images() {
    std::vector<PackedImage> out{{"boot script", boot_script_data, boot_script_size}};
    for (const PackedComponent* p = packed_components; p->name; p++)
        if (bootimg_is_image(p->data, p->size)) out.push_back({p->name, p->data, p->size});
    return out;
}

// Each section of an image read unbound, with the symbols it interned, written again.
bool rewrite(const PackedImage& image, std::string* out, std::string* why) {
    ImageReader r;
    if (!bootimg_open(&r, image.data, image.size)) {
        *why = "refused";
        return false;
    }
    Cell blocks[2];
    ImageSection sections[2];
    int n = r.has_header ? 2 : 1;
    for (int k = 0; k < n; k++) {
        if (!bootimg_section(&r, &blocks[k])) {
            *why = "section " + std::to_string(k) + " refused";
            return false;
        }
        sections[k].block = &blocks[k];
        sections[k].symbols = r.symbols;
    }
    if (!bootimg_done(&r)) {
        *why = "bytes after the sections";
        return false;
    }
    return bootimg_write(n == 2 ? &sections[0] : nullptr, sections[n - 1], out, why);
}

}  // namespace

// The program's own images read back and written again give the same bytes: the reader makes
// exactly the blocks the build scanned, for all the data the start reads.
TEST_F(BootImage, EveryPackedImageReadsBackToItsOwnBytes) {
    std::vector<PackedImage> images = packed_images();
    ASSERT_GT(images.size(), 10u);
    for (const PackedImage& image : images) {
        std::string again, why;
        ASSERT_TRUE(rewrite(image, &again, &why)) << image.name << ": " << why;
        EXPECT_TRUE(again.size() == image.size && std::memcmp(again.data(), image.data, image.size) == 0) << image.name;
    }
}

// Each packed component's body bound as it is read is bound as the walk after the read binds it,
// with the functions it lists those the walk would find, one component after another as the
// start reads them (each sees the global words the ones before it added).
TEST_F(BootImage, EveryPackedComponentBindsAsItsWalk) {
    std::vector<PackedImage> images = packed_images();
    std::vector<std::string> words[2], added[2], listed[2];
    for (int bound = 0; bound < 2; bound++) {
        boot_for_test();
        GcEnabled = false;
        for (size_t k = 1; k < images.size(); k++) {
            const PackedImage& image = images[k];
            uint32_t before = GlobalWords->tail;
            std::vector<Cell*> function_words;
            Cell h;
            Cell* r = load_image_script(image.data, image.size, &h, bound == 1, bound == 1 ? &function_words : nullptr);
            ASSERT_NE(r, nullptr) << image.name;
            Cell b = *r;
            if (!bound) ctx_bind_global(ser_cells(val_series(&b)));
            words[bound].push_back("in " + image.name);
            bindings_of(val_series(&b), &words[bound]);
            for (uint32_t i = before; i < GlobalWords->tail; i++)
                added[bound].push_back(sym_name(ser_cell(GlobalWords, i)->p.key.symbol));
            // The words whose global value is a function, in reading order.
            if (bound) {
                for (Cell* c : function_words) listed[1].push_back(sym_name(val_word_sym(c)));
            } else {
                std::function<void(const Series*)> walk = [&](const Series* s) {
                    for (uint32_t i = 0; i < s->tail; i++) {
                        const Cell* c = ser_cell(s, i);
                        if (c->type >= T_WORD && c->type <= T_LIT_WORD && !(c->flags & CELL_UNBOUND) &&
                            c->p.wrd.context == GlobalContext && type_is_any_function(ser_cell(GlobalValues, c->p.wrd.index)->type))
                            listed[0].push_back(sym_name(val_word_sym(c)));
                        else if (type_is_block_like(c->type)) walk(val_series(c));
                    }
                };
                walk(val_series(&b));
            }
        }
    }
    EXPECT_EQ(words[0], words[1]);
    EXPECT_EQ(added[0], added[1]);
    EXPECT_EQ(listed[0], listed[1]);
    EXPECT_GT(listed[1].size(), 100u);
}

// Values at an index past their head (the scanner makes none, the image holds them): a string and
// a block keep their index, and a block bound as it is read is bound from its index on, the
// words and blocks before it left as they were, as binding after the read leaves them.
TEST_F(BootImage, ValuesPastTheirHeadKeepTheirIndexAndBindFromIt) {
    const std::string text = "zi-one [zi-two [zi-three] zi-four [zi-five]] \"abc\" [zi-six [zi-seven [zi-eight] zi-nine]]";
    std::vector<std::string> words[2];
    for (int bound = 0; bound < 2; bound++) {
        boot_for_test();
        GcEnabled = false;
        Cell scanned;
        ImageSection body;
        watched = &body.symbols;
        Hooks.symbol_interned = watch;
        scanned = *load_source(text.c_str(), text.size());
        Hooks.symbol_interned = Unwatched;
        Series* top = val_series(&scanned);
        ser_cell(top, 1)->p.ser.index = 2;   // from zi-four on
        ser_cell(top, 2)->p.ser.index = 1;   // "bc"
        Cell* inner = ser_cell(val_series(ser_cell(top, 3)), 1);
        inner->p.ser.index = 2;              // from zi-nine on, inside a block bound from its head
        body.block = &scanned;
        std::string image, why;
        ASSERT_TRUE(bootimg_write(nullptr, body, &image, &why)) << why;
        ImageReader r;
        ASSERT_TRUE(bootimg_open(&r, (const uint8_t*)image.data(), image.size()));
        r.bind_global = bound == 1;
        Cell loaded;
        ASSERT_TRUE(bootimg_section(&r, &loaded) && bootimg_done(&r));
        if (!bound) {
            EXPECT_TRUE(same_cells(val_series(&scanned), val_series(&loaded), &why)) << why;
            ctx_bind_global(ser_cells(val_series(&loaded)));
        }
        bindings_of(val_series(&loaded), &words[bound]);
    }
    EXPECT_EQ(words[0], words[1]);
    EXPECT_NE(std::find(words[1].begin(), words[1].end(), "zi-two@-"), words[1].end());
    EXPECT_NE(std::find(words[1].begin(), words[1].end(), "zi-three@-"), words[1].end());
    EXPECT_NE(std::find(words[1].begin(), words[1].end(), "zi-eight@-"), words[1].end());
    EXPECT_EQ(std::find(words[1].begin(), words[1].end(), "zi-nine@-"), words[1].end());
}
