// Text keys of a hash!: its index hashes case-folded bytes several at a time, so a lookup must
// find what a search of the same block finds, for texts equal but for case (ASCII and past it),
// of every length around the hash's word sizes, seen from an offset, of other string types.
#include "interp/boot.h"
#include "interp/hash.h"
#include "outcome_support.h"

namespace {

struct Generator : Choices {
    explicit Generator(uint64_t seed) : Choices(seed, 41) {}
    // Units around the letters' edges, letters past ASCII that fold and neighbours that do not.
    static constexpr const char* Units[] = {"a", "A", "z", "Z", "m", "M", "@", "[", "`", "{", "0", "-", " ",
                                            "^(e9)", "^(c9)", "^(d7)", "^(f7)", "^(8a)", "^(9a)", "^(ff)",
                                            "^(9f)", "^(e0)", "^(c0)", "^(de)", "^(fe)", "\xc3\xa9"};
    static constexpr int UnitCount = sizeof Units / sizeof Units[0];
    std::vector<int> text() {
        static const uint32_t lengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 23, 24, 25, 40};
        std::vector<int> t;
        for (uint32_t n = lengths[next(17)]; n > 0; n--) t.push_back((int)next(next(4) ? 13 : UnitCount));
        return t;
    }
    // The same text but for case: each letter that has a pair may swap with it.
    std::vector<int> recased(std::vector<int> t) {
        static const int pairs[][2] = {{0, 1}, {2, 3}, {4, 5}, {13, 14}, {17, 18}, {19, 20}, {21, 22}};
        for (int& u : t)
            for (auto& p : pairs)
                if ((u == p[0] || u == p[1]) && next(2)) u = u == p[0] ? p[1] : p[0];
        return t;
    }
    static std::string spelled(const std::vector<int>& t) {
        std::string s;
        for (int u : t) s += Units[u];
        return s;
    }
    // A text value: mostly a string at its head; a string seen past one unit, a file, a tag.
    std::string value(const std::vector<int>& t) {
        switch (next(8)) {
        case 0: return "next \"Q" + spelled(t) + "\"";
        case 1: return "to file! \"" + spelled(t) + "\"";
        case 2: return "to tag! \"" + spelled(t) + "\"";
        default: return "\"" + spelled(t) + "\"";
        }
    }
    std::string probe(const std::vector<std::vector<int>>& keys) {
        if (keys.empty() || next(4) == 0) return value(text());
        std::vector<int> t = recased(keys[next((uint32_t)keys.size())]);
        if (next(6) == 0 && !t.empty()) t[next((uint32_t)t.size())] = (int)next(UnitCount);   // one unit changed
        return value(t);
    }
    // Keys with integers between them, some made with the hash!, some appended after; probes.
    std::string program(std::string* probes) {
        std::vector<std::vector<int>> keys;
        std::string made = "b: reduce [", added = "more: reduce [";
        for (uint32_t k = next(30); k > 0; k--) {
            keys.push_back(next(5) ? text() : recased(keys.empty() ? text() : keys[next((uint32_t)keys.size())]));
            (next(3) ? made : added) += value(keys.back()) + " " + std::to_string(keys.size()) + " ";
        }
        *probes = "probes: reduce [";
        for (uint32_t k = 1 + next(20); k > 0; k--) *probes += probe(keys) + " ";
        *probes += "]";
        return made + "] " + added + "] h: make hash! b append h more append b more";
    }
};

const char* const Lookups =
    "lookups: func [s] [collect [foreach p probes [keep reduce ["
    " either f: find s p [index? f] [0] either f: find/case s p [index? f] [0]"
    " either f: find/last s p [index? f] [0] either f: find/skip s p 2 [index? f] [0]"
    " select s p either f: find skip s 3 p [index? f] [0] select skip s 5 p]]]]";   // and from an offset

struct HashTextKeys : ::testing::Test {
    void SetUp() override {
        boot_core_init();
        boot_base_init();
    }
};
}

TEST_F(HashTextKeys, GeneratedKeysAreFoundAsInTheBlock) {
    eval_molded(Lookups);
    int found = 0, probed = 0;
    uint64_t seeds = outcome_seeds("HASH_SEEDS", 800);   // HASH_SEEDS=N runs more by hand
    for (uint64_t seed = 1; seed <= seeds; seed++) {
        Generator gen(seed);
        std::string probes;
        std::string program = gen.program(&probes);
        ASSERT_EQ(eval_molded((program + " " + probes + " true").c_str()), "true") << program << "\n" << probes;
        std::string in_block = eval_molded("mold lookups b");
        std::string in_hash = eval_molded("mold lookups h");
        ASSERT_EQ(in_hash, in_block) << program << "\n" << probes;
        found += std::stoi(eval_molded("n: 0 foreach p probes [if find b p [n: n + 1]] n"));
        probed += std::stoi(eval_molded("length? probes"));
    }
    // Many probes are keys recased (of the key's string type or not), the others mostly not keys.
    EXPECT_GT(found, probed / 4);
    EXPECT_LT(found, probed * 9 / 10);
}

// Keys that differ in one byte only (of 64 values no folding joins), at each place of texts of every length up to 40: each byte
// must reach the bits the buckets take, or such keys crowd a few buckets and lookups walk them.
TEST_F(HashTextKeys, EveryByteOfAKeySpreadsItsBucket) {
    const uint32_t buckets = 1024;
    for (int length = 1; length <= 40; length++)
        for (int place = 0; place < length; place++) {
            std::string program = "collect [repeat i 64 [t: head insert/dup copy \"\" \"k\" " + std::to_string(length) +
                                  " poke t " + std::to_string(place + 1) + " to char! i keep t]]";
            Cell* keys = eval_do_cstring(program.c_str());
            ASSERT_EQ(keys->type, T_BLOCK) << program;
            Cell held = *keys;
            GcProtect keep;
            gc_protect_value(&held);
            std::vector<bool> used(buckets + 1);
            int distinct = 0;
            for (uint32_t k = 0; k < 64; k++) {
                uint32_t b = hash_value(ser_cell(val_series(&held), k), buckets);
                if (!used[b]) distinct++;
                used[b] = true;
            }
            // 64 keys in 1024 buckets land in about 62 distinct ones when the byte counts fully.
            EXPECT_GE(distinct, 52) << "length " << length << ", byte " << place + 1;
        }
}
