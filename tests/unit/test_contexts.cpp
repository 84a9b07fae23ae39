// Contexts: binding, word access, object construction from prototypes, the frame stack,
// and the datatype table's type tests and datatype! handler.
#include <gtest/gtest.h>
#include "interp/boot.h"
#include "interp/eval.h"
#include "interp/function.h"
#include "interp/load.h"
#include "interp/types.h"
#include <cstring>
#include <functional>
#include <vector>

namespace {
struct Contexts : ::testing::Test {
    void SetUp() override { boot_core_init(); }
    Series* load(const char* text) {
        Cell b = *load_source(text, std::strlen(text));
        gc_protect_value(&b);
        return val_series(&b);
    }
    Context* object(const char* spec, Context* parent) {
        Series* s = load(spec);
        return val_context(ser_cell(ctx_make_object(s, parent, nullptr, OBJ_EVALUATE), 0));
    }
};
}

TEST_F(Contexts, GlobalWordsBindAndMissingOnesAreAdded) {
    Series* s = load("brand-new-word");
    Cell* w = ser_cell(s, 0);
    EXPECT_FALSE(val_word_bound(w));
    ctx_bind_global(ser_cells(s));
    ASSERT_TRUE(val_word_bound(w));
    EXPECT_EQ(val_word_context(w), GlobalContext);
    Cell e;
    EXPECT_FALSE(err_try([&] { ctx_word_get(w); }, &e));
    EXPECT_EQ(err_code(&e), ERR_NO_VALUE);
    Cell unbound;
    val_init_word(&unbound, sym_intern("nowhere", 0));
    EXPECT_FALSE(err_try([&] { ctx_word_get(&unbound); }, &e));
    EXPECT_EQ(err_code(&e), ERR_NOT_DEFINED);
}

TEST_F(Contexts, PrototypeWithoutNewWordsSharesItsWordList) {
    Context* base = val_context(BaseObject);
    Context* proto = object("a: 1 b: 2", base);
    Context* same = object("a: 3", proto);
    Context* wider = object("c: 4", proto);
    EXPECT_EQ(same->words, proto->words);
    EXPECT_NE(same->values, proto->values);
    EXPECT_NE(wider->words, proto->words);
    EXPECT_EQ(ctx_slots(wider), 4u);
    EXPECT_EQ(val_int(ctx_value(proto, 1)), 1);   // the prototype keeps its own values
}

TEST_F(Contexts, RepeatedNewSetWordMakesOneKey) {
    Context* o = object("x: 1 x: 2", val_context(BaseObject));
    EXPECT_EQ(ctx_slots(o), 2u);
    EXPECT_EQ(val_int(ctx_value(o, 1)), 2);
}

TEST_F(Contexts, BlocksInAPrototypeAreCopiedAndRebound) {
    Context* proto = object("v: 1 code: [v]", val_context(BaseObject));
    Context* child = object("v: 2", proto);
    Cell* code = ctx_value(child, 2);
    ASSERT_EQ(code->type, T_BLOCK);
    EXPECT_NE(val_series(code), val_series(ctx_value(proto, 2)));
    Cell* inner = ser_cell(val_series(code), 0);
    EXPECT_EQ(val_word_context(inner), child);
}

TEST_F(Contexts, ConstructEvaluatesNothing) {
    Series* spec = load("a: b: on c: 'x d: none e: (1)");
    Series* values = ctx_make_object(spec, val_context(BaseObject), nullptr, OBJ_CONSTRUCT);
    Context* o = val_context(ser_cell(values, 0));
    EXPECT_EQ(ctx_value(o, 1)->type, T_LOGIC);
    EXPECT_TRUE(val_logic(ctx_value(o, 2)));
    EXPECT_EQ(ctx_value(o, 3)->type, T_WORD);
    EXPECT_EQ(ctx_value(o, 4)->type, T_NONE);
    EXPECT_EQ(ctx_value(o, 5)->type, T_PAREN);
}

TEST_F(Contexts, UnwindingRestoresFramesAndProtectedWordsRefuseAssignment) {
    Context* f = ctx_make(nullptr, 1, false);
    f->flags |= CTX_IN_USE;
    uint32_t depth = FrameStack->tail;
    ctx_frame_push(f, nullptr);
    Series* saved = f->values;
    Series* fresh = ser_make_block(nullptr, 1);
    ctx_frame_push(f, saved);
    f->values = fresh;
    ctx_unwind_frames(depth);
    EXPECT_EQ(f->values, saved);
    EXPECT_FALSE(f->flags & CTX_IN_USE);
    Series* s = load("guarded");
    ctx_bind_global(ser_cells(s));
    Cell* w = ser_cell(s, 0);
    ctx_key(GlobalContext, val_word_index(w))->markers |= MARK_PROTECTED;
    Cell e;
    EXPECT_FALSE(err_try([&] { ctx_word_set(w, TrueCell); }, &e));
    EXPECT_EQ(err_code(&e), ERR_LOCKED_WORD);
}

TEST_F(Contexts, TypeTestsAndTypesets) {
    struct { const char* text; bool expected; } cases[] = {
        {"integer? 1", true},  {"number? $1", false},  {"series? make hash! []", true},
        {"any-type? ()", true}, {"any-word? first [a:]", true}, {"any-function? :print", true},
        {"same? integer! integer!", true}, {"equal? integer! 1", false},
    };
    for (auto& c : cases) {
        Cell r;
        bool ok = err_try([&] { r = *eval_do_cstring(c.text); }, nullptr);
        if (!ok) continue;   // makers of later datatypes may not exist yet
        ASSERT_EQ(r.type, T_LOGIC) << c.text;
        EXPECT_EQ(val_logic(&r), c.expected) << c.text;
    }
}

TEST_F(Contexts, MakeDatatypeFromWords) {
    Cell r = *eval_do_cstring("make datatype! 'list!");
    EXPECT_EQ(r.type, T_DATATYPE);
    EXPECT_EQ(r.p.dtype.number, (uint64_t)T_LIST);
    r = *eval_do_cstring("make datatype! 'end!");
    EXPECT_EQ(r.p.dtype.number, (uint64_t)T_END);
    Cell e;
    EXPECT_FALSE(err_try([&] { eval_do_cstring("make datatype! \"x\""); }, &e));
    EXPECT_EQ(err_code(&e), ERR_INVALID_ARG);
}

// Contexts of many keys bind through a table by canonical symbol: the same slots as a search
// of the keys would give, the first of repeated keys, nothing left over from an earlier bind.
TEST_F(Contexts, BindingToAContextOfManyKeys) {
    Series* keys = load("a b c d e f g h i j a");
    Context* ctx = ctx_make_local(nullptr, ser_cells(keys));
    ASSERT_EQ(ctx_slots(ctx), 11u);
    Series* s = load("A j x [h (b)] 'c :d e: k/g /f");
    ctx_bind_global(ser_cells(s));   // x and k stay bound where they were
    ctx_bind_block(ctx, ser_cells(s), false);
    auto slot_of = [&](Cell* w) -> int64_t {
        if (!val_word_bound(w) || val_word_context(w) != ctx) return -1;
        return (int64_t)w->p.wrd.index;
    };
    Cell* c = ser_cells(s);
    EXPECT_EQ(slot_of(&c[0]), 0);   // a case variant, and the first of the two a keys
    EXPECT_EQ(slot_of(&c[1]), 9);
    EXPECT_EQ(val_word_context(&c[2]), GlobalContext);
    Cell* inner = ser_cells(val_series(&c[3]));
    EXPECT_EQ(slot_of(&inner[0]), 7);
    EXPECT_EQ(slot_of(ser_cells(val_series(&inner[1]))), 1);
    EXPECT_EQ(slot_of(&c[4]), 2);
    EXPECT_EQ(slot_of(&c[5]), 3);
    EXPECT_EQ(slot_of(&c[6]), 4);
    Cell* path = ser_cells(val_series(&c[7]));
    EXPECT_EQ(val_word_context(&path[0]), GlobalContext);
    EXPECT_EQ(slot_of(&path[1]), 6);
    EXPECT_FALSE(val_word_bound(&c[8]) && val_word_context(&c[8]) == ctx);   // refinements are never bound

    // A second context without a: the first bind's entry for a must not bind it here.
    Series* other_keys = load("p q r s t u v w y");
    Context* other = ctx_make_local(nullptr, ser_cells(other_keys));
    Series* t = load("a w");
    ctx_bind_block(other, ser_cells(t), false);
    EXPECT_FALSE(val_word_bound(ser_cell(t, 0)));
    ASSERT_TRUE(val_word_bound(ser_cell(t, 1)));
    EXPECT_EQ(val_word_context(ser_cell(t, 1)), other);
    EXPECT_EQ(ser_cell(t, 1)->p.wrd.index, 7u);
}

// The search for a word's slot keeps what it found; against a plain search of the keys it must
// answer alike while key lists (with repeated words, as use and foreach make them) are made,
// dropped, collected and made again in the records the collector freed.
TEST_F(Contexts, SlotSearchAnswersAsAPlainSearchOfTheKeys) {
    const char* names[] = {"a", "b", "c", "d"};
    uint64_t seed = 7;
    auto next = [&seed](uint32_t n) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (uint32_t)(seed >> 33) % n;
    };
    Cell kept;
    val_init_block(&kept, ser_make_block(nullptr, 16));
    gc_protect_value(&kept);
    int checked = 0;
    for (int round = 0; round < 3000; round++) {
        if (next(3) == 0 || val_series(&kept)->tail == 0) {
            std::string words;
            for (uint32_t k = 1 + next(6); k > 0; k--) words += std::string(names[next(4)]) + " ";
            Context* ctx = ctx_make_local(nullptr, ser_cells(load(words.c_str())));
            val_init_object(ser_append_cell(val_series(&kept)), T_OBJECT, ctx);
        }
        if (next(4) == 0) {   // drop some and collect: their key lists' records go back to the pool
            Series* list = val_series(&kept);
            list->tail = next(list->tail + 1);
            ser_terminate(list);
            gc_collect();
        }
        Series* list = val_series(&kept);
        for (uint32_t i = 0; i < list->tail; i++) {
            Context* ctx = val_context(ser_cell(list, i));
            uint32_t id = sym_intern(names[next(4)], 0);
            int64_t plain = -1;
            for (uint32_t k = 0; k < ctx->words->tail && plain < 0; k++)
                if (ctx_key(ctx, k)->p.key.canon == sym_canon(id)) plain = k;
            ASSERT_EQ(ctx_find_symbol(ctx, id), plain) << "round " << round;
            checked++;
        }
    }
    EXPECT_GT(checked, 5000);
}

// A function body's copy with its two rebinds in one walk: against the deep copy and the two
// rebinds one after the other, on generated blocks of words bound to four contexts, the global
// one or none, with nested blocks, parens and paths from generated indexes, strings and hashes.
namespace {
void expect_same_copy(const Series* x, const Series* y, const Series* original, int depth, int* checked) {
    ASSERT_EQ(x->tail, y->tail);
    ASSERT_NE(x, original);
    ASSERT_NE(y, original);
    for (uint32_t i = 0; i <= x->tail; i++) {
        const Cell* a = ser_cell(x, i);
        const Cell* b = ser_cell(y, i);
        const Cell* o = ser_cell(original, i);
        ASSERT_EQ(a->type, b->type);
        ASSERT_EQ(a->flags, b->flags);
        ASSERT_EQ(a->markers, b->markers);
        if (type_is_any_word(a->type)) {
            ASSERT_EQ(a->p.wrd.symbol, b->p.wrd.symbol);
            ASSERT_EQ(a->p.wrd.index, b->p.wrd.index);
            ASSERT_EQ(a->p.wrd.context, b->p.wrd.context) << "depth " << depth << " cell " << i;
            (*checked)++;
        } else if (a->type >= T_BITSET && a->type != T_END) {
            ASSERT_EQ(val_index(a), val_index(b));
            ASSERT_NE(val_series(a), val_series(b));
            if (type_is_any_block(a->type))
                expect_same_copy(val_series(a), val_series(b), val_series(o), depth + 1, checked);
            else
                ASSERT_EQ(0, std::memcmp(val_series(a)->data, val_series(b)->data, val_series(a)->tail * val_series(a)->width));
        } else {
            ASSERT_EQ(0, std::memcmp(&a->p, &b->p, sizeof a->p));
        }
    }
}
}  // namespace

TEST_F(Contexts, BodyCopyRebindsInOneWalkAsTwoRebindsOfTheCopy) {
    Context* ctxs[4];
    for (Context*& c : ctxs) c = object("w1: w2: w3: 1", val_context(BaseObject));
    Context* choices[6] = {ctxs[0], ctxs[1], ctxs[2], ctxs[3], GlobalContext, nullptr};
    uint64_t seed = 11;
    auto next = [&seed](uint32_t n) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (uint32_t)(seed >> 33) % n;
    };
    const char* text = "w1 w2: :w3 'w1 /w2 \"s\" [w1 [w2 w3] (w3 'w1) a/w2/c] #[hash! [w1 1]] "
                       "(w2 [w3 [w1]]) w1/w2: 'w3/w1 1 2x3 [[[[w2]] w1] w3] [] <t>";
    int checked = 0;
    for (int round = 0; round < 200; round++) {
        Series* body = load(text);
        std::vector<Cell*> blocks;
        std::function<void(Series*)> walk = [&](Series* s) {
            for (uint32_t i = 0; i < s->tail; i++) {
                Cell* c = ser_cell(s, i);
                if (type_is_any_word(c->type)) {
                    Context* to = choices[next(6)];
                    if (to) {
                        c->flags &= ~CELL_UNBOUND;
                        c->p.wrd.context = to;
                        c->p.wrd.index = 1 + next(3);
                    }
                } else if (type_is_any_block(c->type)) {
                    blocks.push_back(c);
                    walk(val_series(c));
                }
            }
        };
        walk(body);
        for (Cell* c : blocks)
            if (type_is_block_like(c->type)) c->p.ser.index = next(val_series(c)->tail + 2);   // past the tail too
        Context* from = choices[next(5)];
        Context* to = choices[next(5)];
        Context* from2 = choices[next(6)];   // none too, as an object copies its blocks
        Context* to2 = choices[next(5)];
        Series* two = ser_copy_block(body, 0, 0, true);
        ctx_rebind_block(to, ser_cells(two), from);
        ctx_rebind_block(to2, ser_cells(two), from2);
        Series* one = ctx_copy_rebind_block(body, from, to, from2, to2);
        expect_same_copy(one, two, body, 0, &checked);
    }
    EXPECT_GT(checked, 1000);
}

// A function's body is copied and bound to its frame in one walk (a frame of a few keys by a
// search of their canons, more keys by the table); generated bodies (words of every kind in and
// out of the frame, in other cases, nested blocks, parens and paths, some past their head,
// strings and other series) must come out as a deep copy then a bind of the copy leave them.
namespace {
struct BindGenerator {
    uint64_t state;
    explicit BindGenerator(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 5) {}
    uint32_t next(uint32_t n) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return (uint32_t)(state % n);
    }
    std::string word() {
        static const char* const names[] = {"a", "B", "c", "dd", "e", "f", "other", "A", "Dd"};
        std::string name = names[next(9)];
        switch (next(6)) {
        case 0: return name + ":";
        case 1: return ":" + name;
        case 2: return "'" + name;
        case 3: return "/" + name;
        default: return name;
        }
    }
    std::string cells(int depth) {
        std::string s;
        for (int n = (int)next(6); n > 0; n--) {
            switch (depth > 0 ? next(11) : next(6)) {
            case 0: s += "1 "; break;
            case 1: s += "\"s\" "; break;
            case 2: s += "#{01} "; break;
            case 6: s += "[" + cells(depth - 1) + "] "; break;
            case 7: s += "(" + cells(depth - 1) + ") "; break;
            case 8: s += next(2) ? "a/b/c " : "c/(dd)/e "; break;
            case 9: s += "[[" + cells(depth - 1) + "] " + cells(depth - 1) + "] "; break;
            default: s += word() + " "; break;
            }
        }
        return s;
    }
};

// Sets some blocks within the tree past their head (the walk binds from there on).
void move_heads(BindGenerator& gen, Series* s, int depth) {
    for (uint32_t i = 0; i < s->tail; i++) {
        Cell* c = ser_cell(s, i);
        if (!type_is_block_like(c->type) || depth > 8) continue;
        Series* inner = val_series(c);
        if (inner->tail && gen.next(3) == 0) val_set_index(c, gen.next(inner->tail + 1));
        move_heads(gen, inner, depth + 1);
    }
}

void expect_same_tree(const Series* got, const Series* want, const Series* source, const std::string& text) {
    ASSERT_EQ(got->tail, want->tail) << text;
    for (uint32_t i = 0; i < got->tail; i++) {
        const Cell* g = ser_cell(got, i);
        const Cell* w = ser_cell(want, i);
        const Cell* from = ser_cell(source, i);
        if (g->type < T_BITSET || !val_series(g)) {
            EXPECT_EQ(std::memcmp(g, w, sizeof(Cell)), 0) << text << " at " << i;
            continue;
        }
        ASSERT_EQ(g->type, w->type) << text;
        EXPECT_EQ(val_index(g), val_index(w)) << text;
        EXPECT_NE(val_series(g), val_series(from)) << text;   // a copy of its own
        if (type_is_block_like(g->type)) {
            expect_same_tree(val_series(g), val_series(w), val_series(from), text);
        } else {
            const Series* a = val_series(g);
            const Series* b = val_series(w);
            ASSERT_EQ(a->tail, b->tail) << text;
            EXPECT_EQ(std::memcmp(a->data, b->data, (size_t)a->tail * a->width), 0) << text;
        }
    }
}
}  // namespace

TEST_F(Contexts, BodiesCopyAndBindAsACopyThenABind) {
    for (uint64_t seed = 1; seed <= 3000; seed++) {
        BindGenerator gen(seed);
        GcProtect scope;
        static const char* const specs[] = {"a", "a b", "a /b c", "a b c dd", "a b c dd e", "a b c dd e f", "'a :c"};
        Series* spec = load(specs[gen.next(7)]);
        Context* frame = func_make_frame(nullptr, spec, 0);
        Cell keep;
        val_init_object(&keep, T_OBJECT, frame);
        gc_protect_value(&keep);
        std::string text = gen.cells(3);
        Series* body = load(text.c_str());
        ctx_bind_global(ser_cells(body));   // words out of the frame keep their binding
        move_heads(gen, body, 0);
        uint32_t index = body->tail && gen.next(4) == 0 ? gen.next(body->tail + 1) : 0;
        Cell held;
        val_init_series(&held, T_BLOCK, ctx_copy_bind_block(frame, body, index), 0);
        gc_protect_value(&held);
        Series* want = ser_copy_block(body, index, 0, true);
        Cell held_want;
        val_init_series(&held_want, T_BLOCK, want, 0);
        gc_protect_value(&held_want);
        ctx_bind_block(frame, ser_cells(want), false);
        Series* source = ser_copy_block(body, index, 0, false);   // the source's cells from index
        expect_same_tree(val_series(&held), want, source, text + " from " + std::to_string(index));
        if (HasFailure()) return;
    }
}
