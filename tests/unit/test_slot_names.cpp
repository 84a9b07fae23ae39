// The slot names natives read their frames through are generated from the specs at build time:
// every spec's words, in the order the build counted them, are the keys of the frame the spec
// makes at run time, for the boot script's natives, actions and functions and every component's
// natives.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "interp/boot.h"
#include "interp/eval.h"
#include "interp/function.h"
#include "interp/load.h"
#include "interp/boot_actions.h"
#include "interp/boot_slots_core.h"
#include "interp/boot_spec_slots.h"

namespace {

// The frame's keys as the spec writes them: word, /refinement, :get-word, 'lit-word.
std::string frame_words(Context* frame) {
    std::string words;
    for (uint32_t k = 0; k < ctx_slots(frame); k++) {
        const Cell* key = ctx_key(frame, k);
        const char* mark = key->type == T_REFINEMENT ? "/" : key->type == T_GET_WORD ? ":" : key->type == T_LIT_WORD ? "'" : "";
        words += (k ? " " : "") + std::string(mark) + sym_name(key->p.key.symbol);
    }
    return words;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A component's text by the name the build gave it: NAME.vn, or the .vn files of the folder
// NAME in name order, its hyphens written as underscores.
std::string component_text(const std::string& name) {
    std::string here = __FILE__;
    std::filesystem::path root = here.substr(0, here.rfind("tests/unit/")) + "src/boot/components";
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        std::string stem = entry.path().stem().string();
        std::replace(stem.begin(), stem.end(), '-', '_');
        if (stem != name) continue;
        if (!entry.is_directory()) return read_file(entry.path());
        std::vector<std::filesystem::path> parts;
        for (const auto& part : std::filesystem::directory_iterator(entry.path()))
            if (part.path().extension() == ".vn") parts.push_back(part.path());
        std::sort(parts.begin(), parts.end());
        std::string text;
        for (const auto& part : parts) text += read_file(part) + "\n";
        return text;
    }
    return "";
}

// The frame a component's spec of NAME makes, found as name: native [spec] in its script.
Context* component_frame(const std::string& text, const char* name) {
    Cell* top = load_source(text.c_str(), text.size());
    Series* s = val_series(top);
    for (uint32_t i = val_index(top); i + 2 < s->tail; i++) {
        Cell* w = ser_cell(s, i);
        Cell* kind = ser_cell(s, i + 1);
        Cell* spec = ser_cell(s, i + 2);
        if (w->type == T_SET_WORD && !std::strcmp(sym_name(val_word_sym(w)), name) && kind->type == T_WORD &&
            !std::strcmp(sym_name(val_word_sym(kind)), "native") && spec->type == T_BLOCK)
            return func_make_frame(nullptr, val_series(spec), val_index(spec));
    }
    return nullptr;
}

TEST(SlotNames, EveryGeneratedSlotIsTheKeyOfTheFrameItsSpecMakes) {
    boot_core_init();
    boot_base_init();
    size_t sources = 0;
    for (const BootSpecSlots& row : boot_spec_slots) {
        SCOPED_TRACE(std::string(row.kind) + " " + row.name + (*row.source ? std::string(" of ") + row.source : ""));
        Context* frame = nullptr;
        if (!*row.source) {
            const Cell* v = ctx_global_value(sym_intern(row.name, 0));
            ASSERT_TRUE(v && type_is_any_function(v->type));
            frame = v->p.fn.frame;
        } else {
            std::string text = component_text(row.source);
            ASSERT_FALSE(text.empty());
            frame = component_frame(text, row.name);
            sources++;
        }
        ASSERT_TRUE(frame);
        EXPECT_EQ((int)ctx_slots(frame), row.count);
        EXPECT_EQ(frame_words(frame), row.words);
    }
    EXPECT_GT(sources, 0u) << "the components' natives are checked too";
}

// A few names as natives read them, in the frame of their spec.
TEST(SlotNames, NamesStandWhereTheirWordsDo) {
    boot_core_init();
    boot_base_init();
    struct { const char* native; int slot; const char* word; } cases[] = {
        {"checksum", CHECKSUM_ARG_DATA, "data"}, {"checksum", CHECKSUM_REF_TCP, "tcp"},
        {"checksum", CHECKSUM_ARG_KEY_VALUE, "key-value"}, {"insert", ACTION_INSERT_ARG_COUNT, "count"},
        {"find", ACTION_FIND_REF_REVERSE, "reverse"}, {"append", APPEND_REF_ONLY, "only"},
    };
    for (auto& c : cases) {
        const Cell* v = ctx_global_value(sym_intern(c.native, 0));
        ASSERT_TRUE(v && v->p.fn.frame) << c.native;
        ASSERT_LT((uint32_t)c.slot, ctx_slots(v->p.fn.frame)) << c.native;
        EXPECT_STREQ(sym_name(ctx_key(v->p.fn.frame, c.slot)->p.key.symbol), c.word) << c.native;
    }
}

#ifdef VANTU_SANITIZE
// A slot past the frame stops the sanitizer build naming the slot and the frame's words.
TEST(SlotNamesDeathTest, ASlotPastTheFrameStopsNamingIt) {
    boot_core_init();
    boot_base_init();
    Context* frame = ctx_global_value(sym_intern("comment", 0))->p.fn.frame;
    EXPECT_DEATH(arg(frame, CHECKSUM_REF_TCP), "Slot CHECKSUM_REF_TCP \\(1\\) read past a frame of 1 slots \\[value\\]");
}
#endif

}  // namespace
