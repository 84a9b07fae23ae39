// find, select, insert and change on strings, blocks, hash! and list!: refinements, the
// /part span, /dup counts, and the same answers from a hash! or list! as from a block.
#include <random>
#include "test_series_support.h"

namespace {
// Adds nothing to SeriesScript; it only gives the tests below a suite name of their own.
struct SeriesModify : SeriesScript {};
}

// Each row is a script and the text its result must give. With /skip only every second offset is
// tried: "b" in "abcabc" is passed over at offset 1 and found at 4, while "a" in "xaxa" sits at 1
// and 3 and is missed. /match answers the position past the prefix, so "ab" leaves "cd"; with
// /tail the match has to use up the whole string, which is then the answer itself. A block
// searched for in text is joined without spaces: [a b] is found in "ab" but not in "a b".
TEST_F(SeriesModify, FindAndSelectOnText) {
    ScriptCase cases[] = {
        {"find \"abcabc\" \"ca\"", "\"cabc\""},
        {"find \"abc\" \"\"", "none"},
        {"find \"abc\" #\"B\"", "\"bc\""},
        {"find/case \"abc\" #\"B\"", "none"},
        {"find/tail \"abcabc\" \"ca\"", "\"bc\""},
        {"find/last \"abcabc\" \"b\"", "\"bc\""},
        {"find/reverse tail \"abcabc\" \"b\"", "\"bc\""},
        {"find/reverse skip \"abcabc\" 4 \"b\"", "\"bcabc\""},
        {"find/match \"abcd\" \"ab\"", "\"cd\""},
        {"find/match \"abcd\" \"bc\"", "none"},
        {"find/match/tail \"abcd\" \"abcd\"", "\"abcd\""},
        {"find/match/tail \"abcd\" \"ab\"", "none"},
        {"find/skip \"abcabc\" \"c\" 2", "\"cabc\""},
        {"find/skip \"abcabc\" \"b\" 2", "\"bc\""},
        {"find/skip \"xaxa\" \"a\" 2", "none"},
        {"find/part \"abcdef\" \"e\" 3", "none"},
        {"find/part \"abcdef\" \"c\" 3", "\"cdef\""},
        {"find/any \"abxcxcd\" \"a*c\"", "\"abxcxcd\""},
        {"find/any/tail \"abxcxcd\" \"a*c\"", "\"d\""},
        {"find/any/tail \"zabcd\" \"a?c\"", "\"d\""},
        {"find/any \"abcd\" \"x*\"", "none"},
        {"find/any/tail \"abcd\" \"b*\"", "\"\""},
        {"find/with/tail \"abxcd\" \"a%c\" \"_%\"", "\"d\""},
        {"find \"a1b\" 1", "\"1b\""},
        {"find \"a b\" [a b]", "none"},
        {"find \"ab\" [a b]", "\"ab\""},
        {"select \"abc\" \"b\"", "#\"c\""},
        {"select \"abc\" \"c\"", "none"},
        {"select/skip \"a12b34\" \"b\" 3", "\"34\""},
    };
    EXPECT_SCRIPTS(cases);
}

// A block as the searched value is a run of elements unless /only makes it one element. Numbers
// match by type as well as amount, so 2 does not find 2.0. /skip counts from the position given,
// not from the head: next [a b b a] tries b, then the last a. A last record cut short is answered
// as far as it goes: [3] instead of two values.
TEST_F(SeriesModify, FindAndSelectOnBlocks) {
    ScriptCase cases[] = {
        {"find [a b c] 'b", "[b c]"},
        {"find [a b c] [b c]", "[b c]"},
        {"find/only [a [b c]] [b c]", "[[b c]]"},
        {"find [1 a 2.0] integer!", "[1 a 2.0]"},
        {"find [a 1 2.0] number!", "[1 2.0]"},
        {"find [1 2.0] 2", "none"},
        {"find [\"A\"] \"a\"", "[\"A\"]"},
        {"find/case [\"A\"] \"a\"", "none"},
        {"find [] []", "none"},
        {"find/last [a b a c] 'a", "[a c]"},
        {"find/skip [a b b a] 'a 2", "[a b b a]"},
        {"find/skip next [a b b a] 'a 2", "[a]"},
        {"find/skip [b a] 'a 2", "none"},
        {"select [a 1 b 2] 'b", "2"},
        {"select [a 1 b] 'b", "none"},
        {"select/skip [a 1 2 b 3 4] 'b 3", "[3 4]"},
        {"select/skip [a 1 2 b 3] 'b 3", "[3]"},
        {"find [a b] 'c", "none"},
    };
    EXPECT_SCRIPTS(cases);
}

// insert answers the position past what it put in, hence the head before most rows. A series
// inserted into itself must be taken as it was before the edit: "ab" put into itself after its
// first letter gives "aabb". A /part longer than the source is cut to it, and a negative /dup
// inserts nothing. The huge counts must fail before any room is made: 3 times 1500000000 is
// 4500000000, which in 32 bits would wrap to 205032704 and pass for a possible length.
TEST_F(SeriesModify, InsertAndChange) {
    ScriptCase cases[] = {
        {"insert \"abc\" \"xy\"", "\"abc\""},
        {"head insert \"abc\" \"xy\"", "\"xyabc\""},
        {"head insert \"abc\" 12", "\"12abc\""},
        {"head insert \"abc\" [1 \"x\" y]", "\"1xyabc\""},
        {"head insert #{01} \"A\"", "#{4101}"},
        {"head insert/dup [1] 0 3", "[0 0 0 1]"},
        {"head insert/dup [1] 0 -3", "[1]"},
        {"head insert tail [1 2] [3 4]", "[1 2 3 4]"},
        {"head insert/only [1] [2 3]", "[[2 3] 1]"},
        {"head insert/part [] [1 2 3] 2", "[1 2]"},
        {"head insert/part \"\" \"abc\" 5", "\"abc\""},
        {"b: [1 2] head insert b b", "[1 2 1 2]"},
        {"s: \"ab\" head insert next s s", "\"aabb\""},
        {"head insert make list! [b] 'a", "make list! [a b]"},
        {"s: \"abc\" change next s \"xyz\" s", "\"axyz\""},
        {"s: \"abc\" change/part next s \"xyz\" 1 s", "\"axyzc\""},
        {"s: \"abcdef\" change/part s \"x\" 3 s", "\"xdef\""},
        {"s: \"abc\" change/dup s \"x\" 2 s", "\"xxc\""},
        {"head change [1 2 3] 9", "[9 2 3]"},
        {"change [1 2 3] [8 9]", "[3]"},
        {"b: [1 2 3] change/part b [7 8 9] 1 b", "[7 8 9 2 3]"},
        {"b: [1 2 3] change/only b [7 8] b", "[[7 8] 2 3]"},
        {"b: [1 2] change tail b 3 b", "[1 2 3]"},
        {"insert/dup \"\" \"abc\" 1500000000", "error 316"},
        {"insert/dup [] [1 2] 2000000000", "error 316"},
        {"change/dup \"\" \"abc\" 1500000000", "error 316"},
    };
    EXPECT_SCRIPTS(cases);
}

// Values that find treats as equal must land in the same bucket, or the index would miss what a
// scan finds: texts and chars that differ in case, 0.3 and its near neighbour, 1.2.3 and 1.2.3.0.
// Case is then told apart within the bucket for /case. A datatype has no bucket of its own to look
// in, yet find h integer! must still answer. For lists, a position belongs to its element: once
// that element is removed through another position, reading from it is error 315.
TEST_F(SeriesModify, HashAndListAnswerLikeBlocks) {
    ScriptCase cases[] = {
        {"h: make hash! [a 1 b 2] select h 'b", "2"},
        {"h: make hash! [a 1 b 2] find h 'b", "make hash! [b 2]"},
        {"h: make hash! [\"Ab\" 1] find h \"aB\"", "make hash! [\"Ab\" 1]"},
        {"h: make hash! [\"Ab\" 1] find/case h \"aB\"", "none"},
        {"h: make hash! [x 1 x 2] index? find h 'x", "1"},
        {"h: make hash! [x 1 x 2] index? find/last h 'x", "3"},
        {"h: make hash! [1 a] find h 1.0", "none"},
        {"h: make hash! [0.3 a] find h 0.30000000000000004", "make hash! [0.3 a]"},
        {"h: make hash! [#\"a\" 1] find h #\"A\"", "make hash! [#\"a\" 1]"},
        {"h: make hash! [1.2.3.0] find h 1.2.3", "make hash! [1.2.3.0]"},
        {"h: make hash! [1 2] find h integer!", "make hash! [1 2]"},
        {"h: make hash! [a 1] h/a", "1"},
        {"h: make hash! [a 1] h/a: 5 select h 'a", "5"},
        {"h: make hash! [a 1] poke h 1 'z find h 'z", "make hash! [z 1]"},
        {"h: make hash! [a 1] poke h 1 'z find h 'a", "none"},
        {"h: make hash! [a b c] remove h find h 'a", "none"},
        {"h: make hash! [a b c] remove h index? find h 'c", "2"},
        {"h: make hash! [a b c] clear next h find h 'b", "none"},
        {"type? copy make hash! [a]", "hash!"},
        {"type? copy/part make hash! [a b] 1", "hash!"},
        {"h: copy make hash! [a b] find h 'b", "make hash! [b]"},
        {"l: make list! [a b c] select l 'a", "b"},
        {"l: make list! [a b c a d] select l [b c]", "a"},
        {"l: make list! [a b c] find l 'c", "make list! [c]"},
        {"l: make list! [a b c] find/tail l 'a", "make list! [b c]"},
        {"l: make list! [a b c b] index? find/last l 'b", "4"},
        {"l: make list! [a b c] find l 'x", "none"},
        {"l: make list! [a b c] index? tail l", "4"},
        {"l: make list! [a b c] length? next l", "2"},
        {"l: make list! [a b c] insert next l 'x l", "make list! [a x b c]"},
        {"l: make list! [a b c] remove next l l", "make list! [a c]"},
        {"l: make list! [a b c] m: next l remove next l pick m 1", "error 315"},
        {"l: make list! [a b c] m: next l remove m head m", "make list! [a c]"},
        {"l: make list! [a b c] change next l [x y z] l", "make list! [a x y z]"},
        {"l: make list! [a b c] change/part l 'x 2 l", "make list! [x c]"},
        {"l: make list! [a b c] clear next l l", "make list! [a]"},
        {"l: make list! [a b c] pick l 2", "b"},
        {"l: make list! [a b c] pick tail l -1", "c"},
        {"l: make list! [a b c] at l 2", "make list! [b c]"},
        {"l: make list! [a b c] skip l 5", "make list! []"},
        {"l: make list! [a b c] l/b", "c"},
        {"l: make list! [a b c] copy/part next l 1", "make list! [b]"},
        {"(make list! [a b]) = make list! [a b]", "true"},
        {"(make list! [a]) < make list! [a b]", "true"},
        {"(make list! [a]) = [a]", "false"},
        {"first tail make list! [a]", "error 315"},
        {"to list! \"a b\"", "make list! [a b]"},
    };
    EXPECT_SCRIPTS(cases);
}

// Works on the index from C, where the number of buckets can be read. Both expected figures are
// powers of two with more buckets than elements: 1024 for 257 and 16384 for 5000.
TEST_F(SeriesModify, HashIndexSizes) {
    Cell v;
    val_init_series(&v, T_BLOCK, ser_make_block(nullptr, 0), 0);
    // Protected before the loops, because v is a C local that the collector would not find by
    // itself, and the appends and the index both allocate.
    gc_protect_value(&v);
    for (int i = 0; i < 257; i++) val_init_integer(ser_append_cell(val_series(&v)), i);
    hash_make(&v);
    EXPECT_EQ(hash_buckets(&v), 1024u);
    // These cells go straight into the series, past the index, so the index knows nothing of them
    // until hash_rebuild has run.
    for (int i = 257; i < 5000; i++) val_init_integer(ser_append_cell(val_series(&v)), i);
    hash_rebuild(&v, 0);
    EXPECT_EQ(hash_buckets(&v), 16384u);
    // Takes off the one protection made above; v dies with this function, so its address must not
    // stay on the protect stack.
    gc_unprotect(1);
}

// Random edits applied to a block, a hash! and a list! alike; every value is then found at
// the same position in all three.
TEST_F(SeriesModify, RandomEditsKeepHashAndListInStepWithTheBlock) {
    // The three start empty and receive the same edits, so the length of b serves for all of them
    // and b is the reference for every answer.
    run("b: copy [] h: make hash! [] l: make list! []");
    // A fixed seed, so a failure comes back at the same step on each run.
    std::mt19937 rng(7);
    char text[200];
    for (int step = 0; step < 600; step++) {
        int op = (int)(rng() % 4);
        int value = (int)(rng() % 25);
        std::snprintf(text, sizeof text, "length? b");
        // stoi throws if the script answered with an error text, so a broken edit cannot pass for
        // a length.
        int n = std::stoi(run(text));
        // From 0 to n inclusive; the scripts use at + 1, so n stands for the tail, where remove
        // takes nothing and change appends.
        int at = n ? (int)(rng() % (n + 1)) : 0;
        // The edits go through head because l is a position in its list, which need not be the
        // first one any more after elements have been put in before it.
        const char* forms[4] = {"insert at head %s %d %d", "remove at head %s %d",
                                "change at head %s %d %d", "insert tail %s %d"};
        for (const char* target : {"b", "h", "l"}) {
            // The forms take different arguments: removal has no value and the tail insertion has
            // no position. The general call would put at + 1 where the tail form expects the
            // value.
            if (op == 1) std::snprintf(text, sizeof text, forms[1], target, at + 1);
            else if (op == 3) std::snprintf(text, sizeof text, forms[3], target, value);
            else std::snprintf(text, sizeof text, forms[op], target, at + 1, value);
            run(text);
        }
        if (step % 50 == 49 || step == 599) {
            EXPECT_EQ(run("(to block! h) = b"), "true");
            EXPECT_EQ(run("(to block! head l) = b"), "true");
            // Covers the whole range the edits draw from, so values that are absent at this step
            // are asked for too.
            for (int v = 0; v < 25; v++) {
                // any replaces a none from find by an empty block, so index? gets a series in each
                // case; an absent value gives 1. Asking for the first and the last hit also checks
                // the order of equal values within a chain.
                std::snprintf(text, sizeof text, "reduce [index? any [find b %d []] index? any [find/last b %d []]]", v, v);
                std::string want = run(text);
                std::snprintf(text, sizeof text, "reduce [index? any [find h %d []] index? any [find/last h %d []]]", v, v);
                EXPECT_EQ(run(text), want) << "hash, value " << v << " step " << step;
                std::snprintf(text, sizeof text, "reduce [index? any [find head l %d []] index? any [find/last head l %d []]]", v, v);
                EXPECT_EQ(run(text), want) << "list, value " << v << " step " << step;
            }
        }
    }
}

// Every element of the hash has exactly one entry, in the chain of its value's bucket, with
// the chain's links agreeing both ways; empty when the index is sound.
static std::string hash_index_fault(const Cell* h) {
    // The index is one array of entries: entry 0, then a head for each bucket, then unused head
    // room, then one entry per element in element order. With 1024 buckets, a room of 10 and 200
    // elements it has 1235 entries, and element 0 is entry 1035. The order of equal values in a
    // chain is not checked here; the tests that compare find and find/last with a block do that.
    Series* s = val_series(h);
    Series* index = h->p.ser.extra;
    HashEntry* e = (HashEntry*)ser_data(index);
    uint32_t buckets = hash_buckets(h);
    uint32_t room = (uint32_t)e[0].prev;   // unused entries between the heads and the elements
    if (index->tail != buckets + 1 + room + s->tail) return "index length " + std::to_string(index->tail);
    for (uint32_t i = buckets + 1; i < buckets + 1 + room; i++)
        if (e[i].next != -1 || e[i].prev != -1) return "head room entry " + std::to_string(i) + " in use";
    // Counts the visits to each element over all the chains; an element that no chain reaches
    // stays at 0.
    std::vector<int> seen(s->tail, 0);
    for (uint32_t b = 1; b <= buckets; b++) {
        // Chains are circular: the last entry links back to its bucket's head, and an empty
        // bucket's head links to itself.
        int32_t previous = (int32_t)b;
        uint32_t steps = 0;
        for (int32_t i = e[b].next; i != (int32_t)b; previous = i, i = e[i].next) {
            // Checked before the link is used as a subscript. The step count ends a walk that has
            // entered a loop without its head, which would otherwise never finish.
            if (i <= (int32_t)(buckets + room) || (uint32_t)i >= index->tail || ++steps > s->tail) return "bad link in bucket " + std::to_string(b);
            uint32_t p = (uint32_t)i - buckets - 1 - room;
            if (e[i].prev != previous) return "back link of element " + std::to_string(p);
            // Catches an element whose cell was changed while its entry stayed in the chain of the
            // old value.
            if (hash_value(ser_cell(s, p), buckets) != b) return "element " + std::to_string(p) + " in a foreign bucket";
            seen[p]++;
        }
        // The walk leaves previous at the last entry, or at the head itself for an empty bucket,
        // and the head's back link must name it.
        if (e[b].prev != previous) return "last entry of bucket " + std::to_string(b);
    }
    for (uint32_t p = 0; p < s->tail; p++)
        if (seen[p] != 1) return "element " + std::to_string(p) + " entered " + std::to_string(seen[p]) + " times";
    return "";
}

// However a hash! grows (one append at a time, runs of many, at its head, by change past its
// tail, as a union's result), it keeps at least a bucket per element, so a lookup walks about
// one entry besides its hits.
TEST_F(SeriesModify, GrownHashKeepsABucketPerElement) {
    // Some of these fill the hash! with one repeated value, which puts all its entries in a single
    // chain; the buckets must still follow the number of elements, not of distinct values.
    const char* growths[] = {
        "h: make hash! 10 repeat i 5000 [append h join \"w\" i]",
        "h: make hash! [] repeat i 700 [repend h [i * 3 \"v\"]]",
        "h: make hash! [] repeat i 300 [insert h i]",
        "h: make hash! [] insert/dup h 'x 1500",
        "h: make hash! [1 2] change tail h array/initial 1100 0",
        "h: make hash! [] loop 40 [append h copy/deep array/initial 50 none]",
        "h: union make hash! [a] to hash! collect [repeat i 1200 [keep i]]",
    };
    for (const char* grow : growths) {
        run(grow);
        Cell* h = ctx_global_value(sym_intern("h", 0));
        ASSERT_EQ(h->type, T_HASH) << grow;
        uint32_t elements = val_series(h)->tail;
        // The bound is checked on its own because the index can be sound with far too few buckets:
        // the chains would only be long.
        EXPECT_GE(hash_buckets(h), elements) << grow;
        EXPECT_EQ(hash_index_fault(h), "") << grow;
    }
}

// Edits among many equal values (and texts equal but for case) leave a sound index after each.
TEST_F(SeriesModify, HashIndexStaysSoundThroughEdits) {
    // The repeated 1 makes long chains of equal values likely. The pool is not reduced, so none in
    // it is a word, as x is. Both random sources are seeded, here and in C, so the run repeats
    // exactly.
    run("h: make hash! [] pool: [1 1 1 2 \"a\" \"A\" x none] random/seed 3");
    // The last edit keeps the length in bounds: it cuts at element 601 to 700, leaving 600 to 699,
    // and does nothing to a shorter hash!. The change at the last element writes three values over
    // one, so it runs past the tail and adds two.
    const char* edits[] = {
        "insert at h random 1 + length? h pick pool random 8",
        "insert/dup tail h pick pool random 8 random 20",
        "poke h random length? h pick pool random 8",
        "h/(random length? h): pick pool random 8",
        "change at h random length? h pick pool random 8",
        "change/part at h random length? h [1 1] random 5",
        "change skip tail h -1 [x x x]",
        "remove at h random length? h",
        "remove/part at h random length? h random 10",
        "clear at h 600 + random 100",
    };
    std::mt19937 rng(11);
    uint32_t most_buckets = 0;
    for (int step = 0; step < 1500; step++) {
        int n = std::stoi(run("length? h"));
        // An empty hash! has no element for poke or the path to set, so it is first filled by the
        // edit that inserts at the tail.
        const char* edit = n == 0 ? edits[1] : edits[rng() % (sizeof edits / sizeof *edits)];
        run(edit);
        Cell* h = ctx_global_value(sym_intern("h", 0));
        ASSERT_EQ(h->type, T_HASH);
        std::string fault = hash_index_fault(h);
        ASSERT_EQ(fault, "") << "after " << edit << " at step " << step;
        most_buckets = std::max(most_buckets, hash_buckets(h));
    }
    EXPECT_EQ(most_buckets, 1024u);   // the index grew on the way
}

// Edits at the head and the tail, as a stack or a queue makes them, beside the same edits on a
// block: the index stays sound after each, and finds what a scan of the block finds.
TEST_F(SeriesModify, HashUsedAtItsHeadFindsWhatTheBlockHolds) {
    // h and b are edited by the same script each time, so b is what a plain scan would see.
    run("h: make hash! [] b: copy [] random/seed 9 pool: [1 2 2 3 \"a\" \"A\" x 0.5]");
    // The random value and count are drawn once into v and n and then used for both series;
    // drawing them in each edit would let h and b drift apart.
    const char* edits[] = {
        "v: pick pool random 8 insert h v insert b v",
        "v: pick pool random 8 n: random 40 insert/dup h v n insert/dup b v n",
        "v: pick pool random 8 insert tail h v insert tail b v",
        "remove h remove b",
        "n: random 60 remove/part h n remove/part b n",
        "remove back tail h remove back tail b",
        "v: pick pool random 8 insert next h v insert next b v",
    };
    std::mt19937 rng(5);
    for (int step = 0; step < 3000; step++) {
        // mostly at the ends; the queue grows and shrinks through several sizes
        int pick = (int)(rng() % 20);
        // Out of 20: six single inserts at the head, two runs there, four inserts at the tail,
        // four single removals at the head, one long removal, two removals at the tail and one
        // insert after the first element.
        int k = pick < 6 ? 0 : pick < 8 ? 1 : pick < 12 ? 2 : pick < 16 ? 3 : pick < 17 ? 4 : pick < 19 ? 5 : 6;
        // For steps 601 to 999 of each thousand these three growing edits become removals at the
        // head, so the index is also tried while it shrinks and when little or nothing is left.
        if (step % 1000 > 600 && (k == 0 || k == 1 || k == 2)) k = 3;   // drain
        run(edits[k]);
        Cell* h = ctx_global_value(sym_intern("h", 0));
        ASSERT_EQ(h->type, T_HASH);
        std::string fault = hash_index_fault(h);
        ASSERT_EQ(fault, "") << "after " << edits[k] << " at step " << step;
        if (step % 100 == 99) {
            ASSERT_EQ(run("(to block! h) = b"), "true") << "step " << step;
            // 99 is never in the pool, so a lookup that must fail is made as well; "a" also has to
            // find "A".
            for (const char* v : {"1", "2", "3", "\"a\"", "x", "0.5", "99"}) {
                std::string find = std::string("reduce [index? any [find b ") + v + " []] index? any [find/last b " + v + " []]]";
                std::string want = run(find.c_str());
                find = std::string("reduce [index? any [find h ") + v + " []] index? any [find/last h " + v + " []]]";
                EXPECT_EQ(run(find.c_str()), want) << "value " << v << " step " << step;
            }
        }
    }
}

// The raw links of each element's entry, in element order.
static std::vector<std::pair<int32_t, int32_t>> hash_links(const Cell* h) {
    // The links are returned as stored, as entry numbers, so a test can tell an entry left alone
    // from one that was renumbered to the same effect.
    Series* index = h->p.ser.extra;
    HashEntry* e = (HashEntry*)ser_data(index);
    // A negative room would become a huge unsigned number, so it counts as 0 here.
    uint32_t first = hash_buckets(h) + 1 + (uint32_t)std::max(e[0].prev, 0);
    std::vector<std::pair<int32_t, int32_t>> links;
    for (uint32_t i = first; i < index->tail; i++) links.emplace_back(e[i].next, e[i].prev);
    return links;
}

// An element entering or leaving at the head leaves every other entry's links as they were:
// a head edit costs the same however long the hash! is, as on a block.
TEST_F(SeriesModify, HashHeadEditsLeaveTheOtherLinksAlone) {
    // The remainders run from 0 to 699, so each value occurs several times. The 0 put at the head
    // joins the four from 700, 1400, 2100 and 2800, so removing it has to mend a chain that goes
    // on.
    run("h: make hash! [] repeat i 3000 [insert tail h i // 700] insert h 0");
    Cell* h = ctx_global_value(sym_intern("h", 0));
    auto before = hash_links(h);
    run("remove h");
    auto after = hash_links(h);
    ASSERT_EQ(after.size() + 1, before.size());
    // the first element's chain neighbours point past it now; all else is unchanged
    size_t changed = 0;
    // Element p after the removal was element p + 1 before it. Equal numbers mean that the entries
    // stayed in place and only the start of the elements moved; sliding the array down would have
    // changed nearly all of them.
    for (size_t p = 0; p < after.size(); p++) changed += after[p] != before[p + 1];
    // Two is the most a removal can touch, one neighbour on each side. A neighbour that is a
    // bucket's head is not in the list and is not counted.
    EXPECT_LE(changed, 2u);
    run("insert h 5");
    auto again = hash_links(h);
    ASSERT_EQ(again.size(), before.size());
    changed = 0;
    // The same comparison the other way round: the new element is again[0], so each old one is
    // found one place further on.
    for (size_t p = 0; p < after.size(); p++) changed += again[p + 1] != after[p];
    EXPECT_LE(changed, 2u);
    EXPECT_EQ(hash_index_fault(h), "");
}

// A hash! used as a queue keeps its index no larger than its elements need.
TEST_F(SeriesModify, HashUsedAsQueueDoesNotGrowItsIndex) {
    run("h: make hash! [] repeat i 100 [insert tail h i]");
    // Each round removes 100 elements and adds 1 to 100 again, so the contents end as they began
    // while 5000 elements have passed through.
    for (int round = 0; round < 50; round++) run("repeat i 100 [remove h insert tail h i]");
    Cell* h = ctx_global_value(sym_intern("h", 0));
    ASSERT_EQ(h->type, T_HASH);
    // element entries and the head room, which stays near an eighth of the index (buckets,
    // elements and room): given back once it passes a quarter of it
    uint32_t buckets = hash_buckets(h);
    // The left side is elements plus room. A room of at most a quarter of the whole index is at
    // most a third of the rest, and the rest is the buckets, entry 0 and the 100 elements: hence
    // (buckets + 101) / 3, with 43 entries of slack.
    EXPECT_LE(h->p.ser.extra->tail - buckets - 1, 100u + (buckets + 101) / 3 + 43);
    EXPECT_EQ(run("index? find h 50"), "50");
    uint32_t size = h->p.ser.extra->tail;
    for (int round = 0; round < 200; round++) run("repeat i 100 [remove h insert tail h i]");
    // Four times as many rounds again must not add to the index: it may be as large as it was or
    // as the bound allows, since the room rises and falls between the two readings.
    EXPECT_LE(h->p.ser.extra->tail, std::max(size, buckets + 101 + (buckets + 101) / 3 + 43));
    EXPECT_EQ(hash_index_fault(h), "");
}

// A hash! made by reducing, copying or changing cells, in the natives, the series actions and
// the C paths of append, repend, join and rejoin, comes out with a sound index of its own.
TEST_F(SeriesModify, ReducedAndJoinedHashesHaveTheirIndex) {
    // The pool is reduced here, so it holds a real none and a lit-word. Reducing h turns that
    // lit-word into the word x, so the result's cells differ from the source's and an index
    // carried over from h would be wrong for them.
    ASSERT_EQ(run("h: make hash! [] random/seed 5 pool: reduce [1 1 2 \"a\" \"A\" 0.3 to lit-word! 'x none]"
                  "loop 200 [insert tail h pick pool random 8] length? h"), "200");
    const char* made[] = {
        "reduce h",
        "reduce skip h 50",
        "reduce make hash! []",
        "first repend/only copy [] h",
        "first append/only copy [] reduce h",
        "repend reduce h [1 \"b\"]",
        "append reduce h [1 \"b\"]",
        "join h [2 \"A\"]",
        "join reduce h [2 \"A\"]",
        "rejoin [h 3]",
        "rejoin [reduce h 3]",
        "first rejoin [[] reduce h]",
        "copy reduce h",
        "copy/deep reduce [h]",
        "first copy/deep reduce [h]",
        "first copy/deep reduce [reduce h]",
        "sort reduce h",
        "unique reduce h",
        "union h h",
        "to hash! reduce h",
        "make hash! reduce h",
        "compose h",
        "copy/part skip h 7 20",
        "take/part copy h 5",
        "reverse copy h",
        "random copy h",
        "replace/all copy h 1 2",
        "difference h make hash! [1]",
        "exclude h make hash! [1]",
        "intersect h make hash! [1 \"a\"]",
        "head insert/dup copy h 2 30",
        "head change/part copy h [0.3 2] 40",
        "remove-each v copy h [v = 1]",
    };
    for (const char* text : made) {
        std::string r = run((std::string("r: ") + text).c_str());
        // The row is left at once, because r would still hold the result of the row before it and
        // be checked in its place.
        if (r.rfind("error", 0) == 0) {
            ADD_FAILURE() << text << ": " << r;
            continue;
        }
        Cell* v = ctx_global_value(sym_intern("r", 0));
        // Only the first cell is looked at, which is where these rows put the hash!.
        if (v->type == T_BLOCK) v = ser_cell(val_series(v), 0);   // copy/deep of a block holding it
        if (v->type != T_HASH) {
            ADD_FAILURE() << text << ": not a hash!";
            continue;
        }
        // Must come before the check of the links, which reads through this pointer.
        if (!v->p.ser.extra) {
            ADD_FAILURE() << text << ": no index";
            continue;
        }
        EXPECT_EQ(hash_index_fault(v), "") << text;
        // b holds the same elements without an index, so its answers come from a scan. Where a
        // value is absent, as in the empty result, both sides must still give the same text.
        run("b: to block! r");
        EXPECT_EQ(run("reduce [index? find r 2 index? find/last r \"a\" select r 0.3 index? find r 'x find r 99]"),
                  run("reduce [index? find b 2 index? find/last b \"a\" select b 0.3 index? find b 'x find b 99]")) << text;
    }
}
