// The datatypes a key's bits accept, worked out once per frame, against the walk of its type
// block, for every native, action, operator and function the boot defines.
#include <gtest/gtest.h>
#include <string>
#include "interp/boot.h"
#include "interp/eval.h"
#include "interp/types.h"

namespace {
// Boots the core and base contexts, then takes each key's type bits from a function's frame and
// tests them one datatype at a time against block_accepts, which reads the type block in the
// function's spec. One test walks the global context; the other compares two functions made from
// text whose argument words are the same.
struct ArgumentTypes : ::testing::Test {
    void SetUp() override {
        boot_core_init();
        boot_base_init();
    }
};

bool block_accepts(const Cell* types, int type) {
    Series* s = val_series(types);
    // Starts at the value's own index, not the series head; a block with nothing after it accepts
    // no type.
    for (uint32_t i = val_index(types); i < s->tail; i++) {
        const Cell* t = ser_cell(s, i);
        if (t->type == T_DATATYPE && type_matches(t, type)) return true;
    }
    return false;
}
}

TEST_F(ArgumentTypes, EveryBootKeyAcceptsWhatItsBlockAccepts) {
    int keys = 0;
    for (uint32_t g = 0; g < ctx_slots(GlobalContext); g++) {
        const Cell* fn = ctx_value(GlobalContext, g);
        if (!type_is_any_function(fn->type) || fn->type == T_ROUTINE || !fn->p.fn.frame) continue;
        Context* frame = fn->p.fn.frame;
        for (uint32_t k = 0; k < frame->words->tail; k++) {
            const Cell* key = ctx_key(frame, k);
            // type_pos is the type block's place in the spec plus one, so 0 means the key has
            // none.
            if (!key->p.key.type_pos) continue;
            const Cell* types = ser_cell(fn->p.fn.spec, key->p.key.type_pos - 1);
            ASSERT_EQ(types->type, T_BLOCK);
            std::string where = std::string(sym_name(ctx_key(GlobalContext, g)->p.key.symbol)) + " " + sym_name(key->p.key.symbol);
            // Bit 63 marks the bits as worked out; the bits below it are indexed by type number.
            EXPECT_TRUE(key->p.key.types >> 63) << where << ": bits not worked out";
            for (int t = 0; t < T_MAX; t++)
                EXPECT_EQ((key->p.key.types >> t & 1) != 0, block_accepts(types, t)) << where << " for " << type_names[t];
            keys++;
        }
    }
    // Keeps the test from passing because the filters above skipped nearly everything.
    EXPECT_GT(keys, 300);
}

TEST_F(ArgumentTypes, FramesOfOneShapeKeepTheirOwnBits) {
    // The second frame of the same words comes from the kept key list of the first.
    Cell r = *eval_do_cstring("reduce [func [a [integer!] b [string! none!]] [] func [a [block!] b [any-word!]] []]");
    // `two` points into this block's series, so the result stays protected until the last check.
    gc_protect_value(&r);
    const Cell* two = ser_cell(val_series(&r), 0);
    for (int i = 0; i < 2; i++) {
        Context* frame = two[i].p.fn.frame;
        for (uint32_t k = 0; k < 2; k++) {
            const Cell* key = ctx_key(frame, k);
            const Cell* types = ser_cell(two[i].p.fn.spec, key->p.key.type_pos - 1);
            for (int t = 0; t < T_MAX; t++) EXPECT_EQ((key->p.key.types >> t & 1) != 0, block_accepts(types, t)) << i << " " << k << " " << t;
        }
    }
    // With bit 63 masked off, `a [integer!]` must leave the T_INTEGER bit alone, with nothing from
    // the other function's `a [block!]`.
    EXPECT_EQ(ctx_key(two[0].p.fn.frame, 0)->p.key.types & ~(1ull << 63), 1ull << T_INTEGER);
    EXPECT_EQ(ctx_key(two[1].p.fn.frame, 1)->p.key.types & ~(1ull << 63),
              (1ull << T_WORD) | (1ull << T_SET_WORD) | (1ull << T_GET_WORD) | (1ull << T_LIT_WORD) | (1ull << T_REFINEMENT));
    gc_unprotect(1);
}
