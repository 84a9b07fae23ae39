// Series actions on strings, binaries and blocks: navigation, picking and poking, copies,
// removal, paths, conversions, trim and comparisons, with their errors.
#include "test_series_support.h"

namespace {
// Runs small scripts on series and compares each molded result with the expected text, where
// "error 305" stands for a script that fails with that code. The fixture adds just a suite name to
// SeriesScript, and each test hands its table to EXPECT_SCRIPTS. Each script sets the words it
// uses, so rows can be added or moved freely. Where a script ends in the word that holds the
// series, the row checks the change made in place and not what the action returned.
struct SeriesActions : SeriesScript {};
}

// Positions start at 1, moves stop at head and tail, and 1.9 counts as 1. For skip, true stays and
// false moves one on. Clearing b leaves c with its old offset: it has length 0 and equals tail b,
// yet same? is false because the stored offsets, 2 and 0, differ.
TEST_F(SeriesActions, NavigationClampsAndCountsFromTheIndex) {
    ScriptCase cases[] = {
        {"head next [1 2 3]", "[1 2 3]"},
        {"tail? tail \"abc\"", "true"},
        {"index? next next \"abc\"", "3"},
        {"length? next [1 2 3]", "2"},
        {"at next [1 2 3] 0", "[2 3]"},
        {"at next [1 2 3] 1", "[2 3]"},
        {"at [1 2 3] 99", "[]"},
        {"at tail [1 2 3] -99", "[1 2 3]"},
        {"skip [1 2 3] true", "[1 2 3]"},
        {"skip [1 2 3] false", "[2 3]"},
        {"skip \"abc\" 1.9", "\"bc\""},
        {"back [1 2]", "[1 2]"},
        {"next tail [1 2]", "[]"},
        // a position left past the tail by another value behaves as the tail
        {"b: [1 2 3] c: skip b 3 clear b length? c", "0"},
        {"b: [1 2 3] c: skip b 3 clear b tail? c", "true"},
        {"b: [1 2 3] c: skip b 2 clear b c = tail b", "true"},
        {"b: [1 2 3] c: skip b 2 clear b (tail b) = c", "true"},
        {"b: [1 2 3] c: skip b 2 clear b same? c tail b", "false"},
        {"skip [1 2] 1x1", "error 305"},
    };
    EXPECT_SCRIPTS(cases);
}

// There is no position 0: -1 is the element just before the current one, so pick next [a b c] -1
// gives a. Out of range, pick gives none, an ordinal raises 315 and poke raises 314. Binary
// elements are integers up to 255, so poking 256 is refused, and a string takes a character, not a
// number.
TEST_F(SeriesActions, PickPokeAndOrdinals) {
    ScriptCase cases[] = {
        {"pick [a b c] 2", "b"},
        {"pick \"abc\" 0", "none"},
        {"pick next [a b c] -1", "a"},
        {"pick [a b] 3", "none"},
        {"pick [a b] true", "a"},
        {"pick [a b] false", "b"},
        {"first \"abc\"", "#\"a\""},
        {"pick #{0102} 2", "2"},
        {"pick #{FF} 1", "255"},
        {"third [1 2]", "error 315"},
        {"last [1 2 3]", "3"},
        {"last []", "error 315"},
        {"b: \"abc\" poke b 2 #\"x\" b", "\"axc\""},
        {"b: #{0102} poke b 1 pick b 2 b", "#{0202}"},
        {"b: #{0102} poke b 1 256 b", "error 305"},
        {"poke \"abc\" 1 1", "error 305"},
        {"poke [1 2] 0 'x", "error 314"},
        {"poke [1 2] 3 'x", "error 314"},
        {"b: [1 2] poke b 2 'x b", "[1 x]"},
    };
    EXPECT_SCRIPTS(cases);
}

// A negative part reaches back from the position: skip "abcdef" 3 stands at d, and -2 copies "bc".
// A position in the same series can mark the end instead of a count. A plain copy shares nested
// blocks, so appending to the inner one shows in the original; /deep separates them. Removing more
// than is left stops at the tail.
TEST_F(SeriesActions, CopyRemoveClear) {
    ScriptCase cases[] = {
        {"copy/part \"abcdef\" 3", "\"abc\""},
        {"copy/part skip \"abcdef\" 3 -2", "\"bc\""},
        {"s: \"abcdef\" copy/part s find s \"d\"", "\"abc\""},
        {"copy/part \"abc\" 0", "\"\""},
        {"copy/part [1 2] \"x\"", "error 318"},
        {"b: [[1] 2] c: copy/deep b append first c 9 b", "[[1] 2]"},
        {"b: [[1] 2] c: copy b append first c 9 b", "[[1 9] 2]"},
        {"copy tail [1 2]", "[]"},
        {"type? copy first [(a)]", "paren!"},
        {"b: [1 2 3] remove b b", "[2 3]"},
        {"b: [1 2 3] remove/part next b 5 b", "[1]"},
        {"b: [1 2 3 4] remove/part skip b 3 -2 b", "[1 4]"},
        {"b: [1 2 3 4] remove/part skip b 3 -2", "[4]"},
        {"remove tail [1]", "[]"},
        {"b: [1 2 3] clear next b b", "[1]"},
        {"s: \"abc\" clear s s", "\"\""},
    };
    EXPECT_SCRIPTS(cases);
}

// In a block a word selects the value after its match and an integer selects by position, so in [a
// 1 b] the word b is found but has nothing after it and raises 311. A file path joins with exactly
// one slash, whether or not the file already ends in one. Setting the host of an email without an
// @ adds it.
TEST_F(SeriesActions, PathsIntoSeries) {
    ScriptCase cases[] = {
        {"b: [a 1 b 2] b/b", "2"},
        {"b: [a 1 b 2] b/2", "1"},
        {"b: [a 1 b 2] b/b: 3 b", "[a 1 b 3]"},
        {"b: [a 1 b 2] b/c", "error 311"},
        {"b: [a 1 b] b/b", "error 311"},
        {"f: %a f/b", "%a/b"},
        {"f: %a/ f/b", "%a/b"},
        {"f: %a f/%/b", "%a/b"},
        {"s: \"abc\" s/2", "#\"b\""},
        {"s: \"abc\" s/x", "error 311"},
        {"e: to email! \"me@x.com\" form e/host", "\"x.com\""},
        {"e: to email! \"me@x.com\" form e/user", "\"me\""},
        {"e: to email! \"me@x.com\" e/user: \"you\" form e", "\"you@x.com\""},
        {"e: to email! \"me\" e/host: \"y.org\" form e", "\"me@y.org\""},
        {"e: to email! \"me@x.com\" e/name", "error 311"},
    };
    EXPECT_SCRIPTS(cases);
}

TEST_F(SeriesActions, MakeAndTo) {
    ScriptCase cases[] = {
        {"to email! [a b c]", "a@b.c"},
        {"to url! [http www.x.com p]", "http://www.x.com/p"},
        {"to file! [\"a/\" \"b\"]", "%a/b"},
        {"to file! [a b c]", "%a/b/c"},
        {"to issue! [a b]", "#ab"},
        {"to email! [a]", "error 305"},
        {"to tag! [a b]", "error 305"},
        {"to url! [a 1]", "error 305"},
        {"make string! 10", "\"\""},
        {"make block! -5", "[]"},
        {"make string! 'x", "\"x\""},
        {"make string! 1.2.3", "error 305"},
        {"to string! [a 1 \"b\"]", "\"a1b\""},
        {"to string! 'abc", "\"abc\""},
        {"to string! #\"a\"", "\"a\""},
        {"to string! 12", "\"12\""},
        {"to block! \"a b 1\"", "[a b 1]"},
        {"to block! 1", "[1]"},
        {"to binary! [1 2 255]", "#{0102FF}"},
        {"to binary! [1 x]", "error 305"},
        {"to binary! 1.2.3", "#{010203}"},
        {"make path! [a b]", "a/b"},
        {"make path! [1 b]", "error 305"},
        {"to paren! [a b]", "(a b)"},
        {"to string! next \"abc\"", "\"bc\""},
        {"to block! make list! [a b]", "[a b]"},
    };
    EXPECT_SCRIPTS(cases);
}

// Plain trim strips both sides of each line and the blank lines at the ends, keeping one final
// break and any blank line between text. With /auto the first line's indent is taken off every
// line: after an indent of 2, a line indented by 4 keeps 2, and a tab counts as 4. Trimming from a
// later position still changes the shared string.
TEST_F(SeriesActions, Trim) {
    ScriptCase cases[] = {
        {"trim \"  a  ^/  b  ^/^/\"", "\"a^/b^/\""},
        {"trim/tail \"  a  ^/  b  ^/^/\"", "\"  a  ^/  b\""},
        {"trim/head \"  a  ^/  b  ^/^/\"", "\"a  ^/  b  ^/^/\""},
        {"trim/head/tail \"  a  ^/  b  \"", "\"a  ^/  b\""},
        {"trim \"a^/^/b\"", "\"a^/^/b\""},
        {"trim/all \" a^-b ^/\"", "\"ab\""},
        {"trim/lines \"  a ^/ b  \"", "\"a b\""},
        {"trim/with \"a-b-c\" \"-\"", "\"abc\""},
        {"trim/with \"a-b-c\" #\"b\"", "\"a--c\""},
        {"trim/auto \"  a^/    b^/  c\"", "\"a^/  b^/c\""},
        {"trim/auto \"  a^/^-b\"", "\"a^/  b\""},
        {"trim/all/head \"a\"", "error 311"},
        {"trim/auto/lines \"a\"", "error 311"},
        {"trim [a]", "error 312"},
        {"s: \"ab  \" trim next s s", "\"ab\""},
    };
    EXPECT_SCRIPTS(cases);
}

// Equality ignores case and strict equality does not. A string and a file are merely unequal, but
// ordering them raises 304. In bitwise actions the bytes past the shorter operand are kept as they
// are: #{01} or #{0202} gives 03 and then 02, and "ab" and "a" leaves the b.
TEST_F(SeriesActions, ComparisonsAndBitwise) {
    ScriptCase cases[] = {
        {"[1 2] = [1 2]", "true"},
        {"[1 2] < [1 3]", "true"},
        {"[1] < [1 2]", "true"},
        {"\"abc\" = \"ABC\"", "true"},
        {"\"abc\" == \"ABC\"", "false"},
        {"\"a\" < \"b\"", "true"},
        {"\"a\" = %a", "false"},
        {"\"a\" <> %a", "true"},
        {"\"a\" < %a", "error 304"},
        {"b: [1] same? b back next b", "true"},
        {"same? [1] [1]", "false"},
        {"minimum \"b\" \"a\"", "\"a\""},
        {"maximum [1] [2]", "[2]"},
        {"complement #{00F0}", "#{FF0F}"},
        {"complement [a]", "error 303"},
        {"and~ \"ab\" \"a\"", "\"ab\""},
        {"or~ #{01} #{0202}", "#{0302}"},
        {"xor~ \"a\" 1", "error 312"},
    };
    EXPECT_SCRIPTS(cases);
}
