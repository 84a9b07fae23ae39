// Interning, case variants, aliases, index growth and the case tables.
#include <gtest/gtest.h>
#include "interp/boot.h"
#include "interp/symbol.h"

namespace {
// Checks the symbol table through its public calls: sym_intern turns a spelling into an id, and
// sym_canon maps that id to the one shared by all its case variants and aliases. Ids start at 1,
// leaving 0 to mean failure, absence or the end of a list.
struct Symbols : ::testing::Test {
    void SetUp() override { boot_core_init(); }
};
}

TEST_F(Symbols, DatatypeNamesAreTheFirstIds) {
    EXPECT_EQ(sym_intern("end!", 0), 1u);
    EXPECT_EQ(sym_intern("integer!", 0), 30u);
    EXPECT_EQ(sym_intern("LIST!", 0) != 54u, true);   // a variant id...
    EXPECT_EQ(sym_canon(sym_intern("LIST!", 0)), 54u);  // ...of the canonical one
}

TEST_F(Symbols, CaseVariantsShareTheFirstSpelling) {
    uint32_t a = sym_intern("abcq", 0);
    uint32_t b = sym_intern("ABCQ", 0);
    uint32_t c = sym_intern("Abcq", 0);
    // Each spelling keeps an id of its own so that its name can be given back exactly; only the
    // canonical id is shared.
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_EQ(sym_canon(b), a);
    EXPECT_EQ(sym_canon(c), a);
    EXPECT_EQ(sym_intern("ABCQ", 0), b);
    EXPECT_STREQ(sym_name(b), "ABCQ");
}

TEST_F(Symbols, DifferentLengthsNeverMatch) {
    uint32_t a = sym_intern("ab", 0);
    uint32_t b = sym_intern("abb", 0);
    EXPECT_NE(sym_canon(a), sym_canon(b));
}

TEST_F(Symbols, IndexGrowsPastHalfFullKeepingIds) {
    std::vector<uint32_t> ids;
    char name[32];
    uint32_t size = sym_index_size();
    int position = SymbolPrimePosition;
    // Stops at the first count above half the index size. Growth is decided at the start of the
    // next new intern, hence the extra word below.
    for (uint32_t i = 0; SymbolCanonicalCount <= size / 2; i++) {
        snprintf(name, sizeof name, "grow-%u", i);
        ids.push_back(sym_intern(name, 0));
    }
    EXPECT_EQ(sym_index_size(), size);   // more than half full, not grown yet
    ids.push_back(sym_intern("one-more", 0));
    EXPECT_EQ(sym_index_size(), sym_primes[position + 1]);
    for (uint32_t i = 0; i + 1 < ids.size(); i++) {
        snprintf(name, sizeof name, "grow-%u", i);
        // Growing moves the index to the next prime size, yet every earlier spelling must still
        // lead to its old id.
        EXPECT_EQ(sym_intern(name, 0), ids[i]);
    }
}

TEST_F(Symbols, Latin1LettersFold) {
    EXPECT_EQ(lower_table[0xC9], 0xE9);
    EXPECT_EQ(fold_table[0xE9], 0xC9);
    // 0xDF and 0xD7 have no case partner here and map to themselves.
    EXPECT_EQ(lower_table[0xDF], 0xDF);
    EXPECT_EQ(fold_table[0xDF], 0xDF);
    EXPECT_EQ(lower_table[0xD7], 0xD7);
    EXPECT_EQ(fold_table[0xFF], 0x9F);
    EXPECT_EQ(sym_canon(sym_intern("\xC9t\xC9", 0)), sym_canon(sym_intern("\xE9t\xE9", 0)));
}

TEST_F(Symbols, AliasBindsToTheTarget) {
    uint32_t target = sym_intern("target-word", 0);
    // The length is passed explicitly: "other-name" has 10 characters.
    uint32_t alias = sym_alias(target, "other-name", 0 + 10);
    ASSERT_NE(alias, 0u);
    EXPECT_EQ(sym_canon(alias), target);
    EXPECT_EQ(sym_intern("other-name", 0), alias);
    // A spelling that is already a global word cannot become an alias.
    EXPECT_EQ(sym_alias(target, "integer!", 8), 0u);
}

TEST_F(Symbols, Crc24HashesWithAndWithoutFolding) {
    EXPECT_EQ(sym_hash((const uint8_t*)"ABC", 3), sym_hash((const uint8_t*)"abc", 3));
    EXPECT_NE(sym_crc24((const uint8_t*)"ABC", 3), sym_crc24((const uint8_t*)"abc", 3));
    // Equality with the plain checksum of "abc" shows that the hash folds to lower case.
    EXPECT_EQ(sym_crc24((const uint8_t*)"abc", 3), sym_hash((const uint8_t*)"abc", 3));
}

TEST_F(Symbols, SymbolListsFindByPositionAndCanonicalId) {
    uint32_t a = sym_intern("alpha", 0), b = sym_intern("beta", 0), c = sym_intern("gamma", 0);
    uint32_t list[] = {a, b, c, 0};
    // Positions count from one, so 0 is free to mean not found.
    EXPECT_EQ(sym_list_find(list, b), 2);
    EXPECT_EQ(sym_list_find(list, sym_intern("delta", 0)), 0);
}
