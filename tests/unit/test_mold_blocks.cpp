// The molder's blocks, paths, hashes and lists, objects, functions and images: new-line markers,
// indentation, /flat, /only, /all construction forms, the cycle guard, printing and the %R hook.
// Relies on test_mold_support.h.
#include "interp/host.h"
#include "interp/debug.h"
#include "ports/struct.h"
#include "test_mold_support.h"

using namespace moldtest;

namespace {

// Checks how nested values are written: blocks, paths, lists, objects, functions, structs and
// images, in plain, flat, /only, /all and form output. The tests build their values by hand and
// overwrite single cells to get cycles, bad amounts or a corrupt type. Blocks and objects being
// molded are tracked on the shared MoldStack, which is how a cycle is noticed, so several tests
// check that it is empty again afterwards, also after an error. The last tests cover the routes
// from the molder to printed output and to formatted debug text.
class MoldBlocks : public ::testing::Test {
protected:
    void SetUp() override {
        boot_for_test();
        GcEnabled = false;
    }
    void TearDown() override { GcEnabled = true; }
};

TEST_F(MoldBlocks, NewLineMarkersAndIndentation) {
    Cell a = w("a"), b = w("b"), c = w("c");
    // A marked cell starts a new line, indented by four spaces for each open block, and the space
    // that separates it from its neighbour stays in front of the line feed. A block with such a
    // line puts its closing bracket on a line of its own. In [[[ a ]]] the marked a is three
    // levels deep and gets 12 spaces, while the closing line gets 8. A marker on the end of a
    // block moves just the bracket. Flat output keeps the line feeds and drops the indentation.
    struct { Cell value; const char *mold, *flat; } cases[] = {
        { blk({}), "[]", "[]" },
        { blk({ a, b }), "[a b]", "[a b]" },
        { blk({ a, nl(b) }), "[a \n    b\n]", "[a \nb\n]" },
        { blk({ nl(a), nl(b) }), "[\n    a \n    b\n]", "[\na \nb\n]" },
        { end_marked(blk({ a, b })), "[a b\n]", "[a b\n]" },
        { end_marked(blk({})), "[\n]", "[\n]" },
        { blk({ a, nl(blk({ nl(b), c })) }), "[a \n    [\n        b c\n    ]\n]", "[a \n[\nb c\n]\n]" },
        { block(T_PAREN, { a, nl(b) }), "(a \n    b\n)", "(a \nb\n)" },
        { blk({ blk({ blk({ nl(a) }) }) }), "[[[\n            a\n        ]]]", "[[[\na\n]]]" },
        { block(T_BLOCK, { a, b, nl(c) }, 1), "[b \n    c\n]", "[b \nc\n]" },
    };
    for (auto& t : cases) {
        EXPECT_EQ(mold(t.value), t.mold);
        EXPECT_EQ(mold(t.value, false, true), t.flat);
    }
}

TEST_F(MoldBlocks, PathsParensAndOnly) {
    Cell a = w("a"), b = w("b"), c = w("c");
    EXPECT_EQ(mold(block(T_PATH, { a, b, c })), "a/b/c");
    EXPECT_EQ(mold(block(T_SET_PATH, { a, b })), "a/b:");
    EXPECT_EQ(mold(block(T_LIT_PATH, { a, b })), "'a/b");
    EXPECT_EQ(mold(block(T_PATH, { word(T_GET_WORD, "a"), integer(2), block(T_PAREN, { c }) })), ":a/2/(c)");
    EXPECT_EQ(mold(block(T_PATH, { a, nl(b) })), "a/b");          // no line break inside a path
    EXPECT_EQ(form(block(T_PATH, { a, b })), "a/b");
    EXPECT_EQ(mold(block(T_PATH, { a, b, c }, 1)), "b/c");

    EXPECT_EQ(mold_only(blk({ a, b })), "a b");
    // Without the outer brackets the indentation starts one level lower, so the inner block begins
    // at column 0 and its content at 4.
    EXPECT_EQ(mold_only(blk({ a, nl(blk({ nl(b) })) })), "a \n[\n    b\n]");
    EXPECT_EQ(mold_only(blk({ a, nl(b) }), true), "a \nb");
    EXPECT_EQ(mold_only(block(T_BLOCK, { a, b, c }, 2)), "c");
    EXPECT_EQ(mold_only(integer(5)), "5");                          // not a block: plain mold
}

TEST_F(MoldBlocks, ConstructionFormsUnderAll) {
    Cell a = w("a"), b = w("b"), c = w("c");
    // Under /all a series away from its head is written whole, with its position counted from 1
    // after the bracket: index 1 gives 2. A path then loses its slashes, since its parts stand in
    // a block. Plain mold shows just the rest, which for a set-path at its tail is the bare colon.
    // A hash takes the construction form even at its head. Cells inside follow the same mode, so
    // none becomes #[none].
    struct { Cell value; const char *mold, *all; } cases[] = {
        { blk({ a, b }), "[a b]", "[a b]" },
        { block(T_BLOCK, { a, b }, 1), "[b]", "#[block![a b]2]" },
        { block(T_PAREN, { a, b }, 1), "(b)", "#[paren![a b]2]" },
        { block(T_PATH, { a, b, c }, 1), "b/c", "#[path![a b c]2]" },
        { block(T_SET_PATH, { a, b }, 2), ":", "#[set-path![a b]3]" },
        { block(T_HASH, { a, b }), "make hash! [a b]", "#[hash![a b]]" },
        { block(T_HASH, { a, b }, 1), "make hash! [b]", "#[hash![a b]2]" },
        { blk({ none(), integer(1), decimal(0.1 + 0.2) }), "[none 1 0.3]", "[#[none] 1 0.30000000000000004]" },
        { blk({ str(T_STRING, "xyz", 1) }), "[\"yz\"]", "[#[string! \"xyz\" 2]]" },
    };
    for (auto& t : cases) {
        EXPECT_EQ(mold(t.value), t.mold);
        EXPECT_EQ(mold_all(t.value), t.all);
    }
    EXPECT_EQ(form(block(T_HASH, { a, b })), "a b");
}

TEST_F(MoldBlocks, FormSeparatesBySpacesExceptAfterALineFeed) {
    Cell a = w("a"), b = w("b");
    // The space goes in before a value is written, unless the text so far is empty or ends in a
    // line feed. An empty block in front therefore leaves no trace, while one behind a gives a and
    // a space. Nested blocks run together without brackets, and new-line markers have no effect.
    struct { Cell value; const char* text; } cases[] = {
        { blk({}), "" },
        { blk({ a, str(T_STRING, "b c"), blk({ word(T_SET_WORD, "d"), word(T_LIT_WORD, "e") }) }), "a b c d e" },
        { blk({ blk({}), a }), "a" },                                 // nothing so far: no space
        { blk({ a, blk({}) }), "a " },
        { blk({ str(T_STRING, "x\n"), b }), "x\nb" },
        { blk({ money(1), char_cell('z'), str(T_TAG, "p"), str(T_FILE, "a b") }), "$1.00 z <p> a b" },
        { block(T_PAREN, { a, nl(b) }), "a b" },
        { block(T_BLOCK, { a, b }, 1), "b" },
    };
    for (auto& t : cases) EXPECT_EQ(form(t.value), t.text);
}

TEST_F(MoldBlocks, CycleGuard) {
    Cell a = w("a");
    // A cell refers to its series, so storing a copy of self in the second slot makes the block
    // contain itself. The second a just holds that place.
    Cell self = blk({ a, a });
    *ser_cell(val_series(&self), 1) = self;                     // [a <itself>]
    EXPECT_EQ(mold(self), "[a [...]]");
    EXPECT_EQ(form(self), "a ...");
    EXPECT_EQ(mold_all(self), "[a [...]]");

    Cell paren = block(T_PAREN, { a, a });
    *ser_cell(val_series(&paren), 1) = paren;
    EXPECT_EQ(mold(paren), "(a (...))");

    // Each block has to hold the other, so outer starts with a placeholder that is replaced once
    // inner exists. Where the dots appear depends on the start: from outer the cycle closes at the
    // third level, and so it does from inner.
    Cell outer = blk({ a, a });                                  // [a [b <outer>]]
    Cell inner = blk({ w("b"), outer });
    *ser_cell(val_series(&outer), 1) = inner;
    EXPECT_EQ(mold(outer), "[a [b [...]]]");
    EXPECT_EQ(mold(inner), "[b [a [...]]]");

    Cell twice = blk({ a });                                      // the same block twice is no cycle
    // The guard covers the series that are open at the moment and not those seen before, so a
    // second visit after the first has finished is written in full.
    EXPECT_EQ(mold(blk({ twice, twice })), "[[a] [a]]");
    EXPECT_EQ(MoldStack->tail, 0u);
}

// An error raised halfway through leaves nothing on the mold stack for the next mold.
TEST_F(MoldBlocks, ErrorsLeaveTheMoldStackClean) {
    // An amount of 10^16 cannot be molded, so the error comes up while both outer and inner are
    // still open.
    Cell inner = blk({ money(1e16) });
    Cell outer = blk({ inner, inner });
    EXPECT_EQ(raised([&] { mold(outer); }), ERR_OVERFLOW);
    EXPECT_EQ(MoldStack->tail, 0u);
    *ser_cell(val_series(&inner), 0) = integer(1);
    // Both slots of outer share the series of inner, so the single repair above shows twice. An
    // entry left over from the failed mold would turn one of these blocks into dots.
    EXPECT_EQ(mold(outer), "[[1] [1]]");
    EXPECT_EQ(raised([] { mold(block(T_BLOCK, { w("a") }, 2)); }), ERR_PAST_END);
    EXPECT_EQ(raised([] { form(block(T_BLOCK, { w("a") }, 2)); }), ERR_PAST_END);
    EXPECT_EQ(MoldStack->tail, 0u);
    EXPECT_EQ(mold(block(T_BLOCK, { w("a") }, 1)), "[]");       // at the tail is fine
}

TEST_F(MoldBlocks, DeepNestingRaisesStackOverflow) {
    Cell v = blk({ integer(1) });
    // Each pass wraps the value in one more block. The recursion has to end in an error that can
    // be caught, and the stack must be usable for the small mold at the end.
    for (int i = 0; i < 100000; i++) v = blk({ v });
    EXPECT_EQ(raised([&] { mold(v); }), ERR_STACK_OVERFLOW);
    EXPECT_EQ(MoldStack->tail, 0u);
    EXPECT_EQ(raised([&] { form(v); }), ERR_STACK_OVERFLOW);
    EXPECT_EQ(mold(blk({ blk({}) })), "[[]]");
}

TEST_F(MoldBlocks, CorruptDatatypeInABlockIsFatal) {
    Cell bad = blk({ integer(1) });
    // The type is overwritten in the cell itself, as 99 is no datatype. The death test runs the
    // mold in a child process, so the abort does not end the test program.
    ser_cell(val_series(&bad), 0)->type = 99;
    EXPECT_DEATH(mold(bad), "Corrupt datatype");
}

// ---- lists: nodes {next, prev}, node n holds value n - 2, node 0 {first, last} ----

static Cell list_of(std::vector<Cell> cells, uint32_t position_node) {
    Cell v = blk(cells);
    uint32_t n = (uint32_t)cells.size();
    // There is room for n + 3 nodes of two 32-bit numbers. Nodes 0 to n + 1 are in use, and node 1
    // stays zero.
    Series* nodes = ser_make(n + 3, 8, false);
    ser_set_tail(nodes, n + 2);
    uint32_t* node = (uint32_t*)nodes->data;
    node[0] = n ? 2 : 0;
    node[1] = n ? n + 1 : 0;
    node[2] = node[3] = 0;
    // A link of 0 means no neighbour. For three values the nodes 2, 3 and 4 get next links 3, 4, 0
    // and previous links 0, 2, 3.
    for (uint32_t i = 2; i < n + 2; i++) {
        node[2 * i] = i + 1 < n + 2 ? i + 1 : 0;
        node[2 * i + 1] = i > 2 ? i - 1 : 0;
    }
    val_set_type(&v, T_LIST);
    // In a list cell the index is a node number and not an offset into the values, so the first
    // value is at 2 and the tail is at 0.
    v.p.ser.index = position_node;
    v.p.ser.extra = nodes;
    return v;
}

TEST_F(MoldBlocks, Lists) {
    Cell a = w("a"), b = w("b"), c = w("c");
    // The written position is counted from the links: node 3 holds the second value and gives 2,
    // and node 0, the tail of three values, gives 4. An empty list is at node 0 too but gets no
    // position.
    struct { uint32_t node; const char *mold, *all, *form; } cases[] = {
        { 2, "make list! [a b c]", "#[list![a b c]]", "a b c" },
        { 3, "make list! [b c]", "#[list![a b c]2]", "b c" },
        { 4, "make list! [c]", "#[list![a b c]3]", "c" },
        { 0, "make list! []", "#[list![a b c]4]", "" },
    };
    for (auto& t : cases) {
        Cell list = list_of({ a, nl(b), c }, t.node);            // no line breaks in lists
        EXPECT_EQ(mold(list), t.mold);
        EXPECT_EQ(mold_all(list), t.all);
        EXPECT_EQ(form(list), t.form);
    }
    EXPECT_EQ(mold(list_of({}, 0)), "make list! []");
    EXPECT_EQ(mold_all(list_of({}, 0)), "#[list![]]");
}

// ---- objects, functions, images ----

TEST_F(MoldBlocks, Objects) {
    Cell obj = object({ { "a", integer(1) }, { "b", w("c") } });
    // Plain mold writes text to be evaluated, so the word c gets a quote that keeps it a word. The
    // /all form below is not evaluated and leaves the quote out.
    EXPECT_EQ(mold(obj), "make object! [\n    a: 1\n    b: 'c\n]");
    EXPECT_EQ(mold(obj, false, true), "make object! [\na: 1\nb: 'c\n]");
    EXPECT_EQ(mold_all(obj), "#[object! [\n    a: 1\n    b: c\n]]");
    EXPECT_EQ(form(obj), "a: 1\nb: c\n");
    EXPECT_EQ(mold(object({})), "make object! [\n]");
    EXPECT_EQ(mold(object({ { "p", str(T_STRING, "x") } }, T_PORT)), "make port! [\n    p: \"x\"\n]");
    EXPECT_EQ(mold_all(object({ { "p", none() } }, T_PORT)), "#[port! [\n    p: #[none]\n]]");

    Cell nested = blk({ w("x"), nl(object({ { "a", blk({ nl(integer(1)) }) } })) });
    EXPECT_EQ(mold(nested), "[x \n    make object! [\n        a: [\n            1\n        ]\n    ]\n]");
    // The formed object ends in a line feed, so no space comes before y. In the next case the
    // object inside a field is molded rather than formed, with brackets and indentation.
    EXPECT_EQ(form(blk({ w("x"), obj, w("y") })), "x a: 1\nb: c\ny");
    EXPECT_EQ(form(blk({ w("x"), object({ { "o", object({ { "z", integer(2) } }) } }) })),
              "x o: make object! [\n    z: 2\n]\n");
}

TEST_F(MoldBlocks, ObjectsContainingThemselves) {
    // Field slots count from 1, so me is slot 1 and its none is a placeholder for the object
    // itself.
    Cell obj = object({ { "me", none() }, { "n", integer(3) } });
    *ctx_value(val_context(&obj), 1) = obj;
    EXPECT_EQ(mold(obj), "make object! [\n    me: make object! [...]\n    n: 3\n]");
    EXPECT_EQ(mold_all(obj), "#[object! [\n    me: #[object! [...]]\n    n: 3\n]]");
    // The outer object is formed, but its field is molded, so the cycle shows with the make
    // object! text.
    EXPECT_EQ(form(obj), "me: make object! [...]\nn: 3\n");
    EXPECT_EQ(MoldStack->tail, 0u);
}

TEST_F(MoldBlocks, FunctionsAndOtherFunctionTypes) {
    Cell spec = blk({ w("a"), str(T_STRING, "doc") });
    Cell body = blk({ w("print"), w("a"), none() });
    Cell fn;
    val_clear(&fn, T_FUNCTION);
    fn.p.fn.spec = val_series(&spec);
    fn.p.fn.body = val_series(&body);
    EXPECT_EQ(mold(fn), "func [a \"doc\"][print a none]");
    EXPECT_EQ(mold_all(fn), "#[function! [a \"doc\"][print a #[none]]]");
    EXPECT_EQ(form(fn), "?function?");

    Cell struct_spec = blk({ w("a"), blk({ w("int") }), w("b"), blk({ w("char") }) });
    Cell init = blk({ integer(5) });
    Cell struct_value = *struct_make_value(&struct_spec, &init);
    // The initial values cover just a. The field b shows the zero byte it has without one.
    EXPECT_EQ(mold(struct_value), "make struct! [a [int] b [char]] [5 #\"^@\"]");
    EXPECT_EQ(mold_all(struct_value), "#[struct! [a [int] b [char]] [5 #\"^@\"]]");
}

static Cell image_of(int32_t width, int32_t height, std::vector<uint32_t> pixels, uint32_t flags = 0,
                     uint32_t index = 0) {
    // The header is three 32-bit numbers: width, height and flags. Its tail is set by hand because
    // the fields are written straight into the data.
    Series* header = ser_make(12, 1, false);
    ser_set_tail(header, 12);
    int32_t* h = (int32_t*)header->data;
    h[0] = width;
    h[1] = height;
    ((uint32_t*)h)[2] = flags;
    Series* data = ser_make(pixels.size() + 1, 4, false);
    ser_append(data, pixels.data(), pixels.size());
    Cell c;
    val_init_series(&c, T_IMAGE, data, index);
    c.p.ser.extra = header;
    return c;
}

TEST_F(MoldBlocks, Images) {
    // Each pixel gives its lower three bytes from high to low, so 0x00FF0000 becomes FF0000. A top
    // byte that is not zero adds a second binary with one byte for each pixel, as the 80 and 00 of
    // the next image show.
    Cell opaque = image_of(2, 1, { 0x00FF0000, 0x000000FF });
    EXPECT_EQ(mold(opaque), "make image! [2x1 #{\nFF00000000FF\n}]");
    EXPECT_EQ(form(opaque), "make image! [2x1 #{\nFF00000000FF\n}]");
    EXPECT_EQ(mold_all(opaque), "#[image! 2x1 #{\nFF00000000FF\n}]");

    Cell clear = image_of(2, 1, { 0x80FF0000, 0x000000FF });
    EXPECT_EQ(mold(clear), "make image! [2x1 #{\nFF00000000FF\n} #{\n8000\n}]");
    // the header's cache decides without looking at the pixels
    EXPECT_EQ(mold(image_of(2, 1, { 0x80FF0000, 0 }, 0x01000000)), "make image! [2x1 #{\nFF0000000000\n}]");
    EXPECT_EQ(mold(image_of(1, 1, { 0x00123456 }, 0x02000000)), "make image! [1x1 #{\n123456\n} #{\n00\n}]");

    std::vector<uint32_t> eleven(11, 0x00010203);
    std::string ten;
    for (int i = 0; i < 10; i++) ten += "010203";
    // A row takes ten pixels, so the eleventh goes on a line of its own.
    EXPECT_EQ(mold(image_of(11, 1, eleven)), "make image! [11x1 #{\n" + ten + "\n010203\n}]");
    // The pixels start at the index, while the size still comes from the header: 3x1 is written
    // with two pixels.
    EXPECT_EQ(mold(image_of(3, 1, { 1, 2, 3 }, 0, 1)), "make image! [3x1 #{\n000002000003\n}]");
    EXPECT_EQ(mold(image_of(0, 0, {})), "make image! [0x0 #{\n}]");
}

// ---- printing and the formatter ----

static std::string printed;
static void capture(const char* bytes, uint64_t len) { printed.append(bytes, len); }

TEST_F(MoldBlocks, PrintingCutsAndSkipsNul) {
    // The output hook is shared by the whole program, so it is put back at the end. The checks in
    // between are EXPECTs, which go on after a failure and so reach that line.
    auto saved = Host.write_output;
    Host.write_output = capture;
    printed.clear();
    mold_print(ptr_of(str(T_STRING, std::string("a\0b", 3))), 0, false);
    EXPECT_EQ(printed, "ab");
    printed.clear();
    // The limit of 3 keeps the opening bracket, a and the space; the dots and the line feed come
    // on top of it. The last argument picks mold, where false above picked form.
    mold_print_line(ptr_of(blk({ w("a"), w("b"), w("c"), w("d") })), 3, true);
    EXPECT_EQ(printed, "[a ...\n");
    Host.write_output = saved;
}

TEST_F(MoldBlocks, DebugFormatterMoldsAndForms) {
    Cell value = blk({ str(T_STRING, "a b"), w("c") });
    char buf[100];
    // Both directives take a pointer to a cell: %R molds it, with quotes and brackets, and %V
    // forms it.
    dbg_format(buf, sizeof buf, "%R|%V", &value, &value);
    EXPECT_STREQ(buf, "[\"a b\" c]|a b c");
}

}  // namespace
