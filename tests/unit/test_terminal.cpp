// The terminal layer without a terminal: capability expansion, the output interpreter against
// a fake capability table with its writes recorded, and the key decoder fed from a string.
#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include <string>
#include "interp/boot.h"
#include "ports/console_input.h"
#include "ports/port_hooks.h"
#include "ports/term.h"
#include "script_support.h"

static std::string Written;
static std::map<std::string, std::string> FakeCaps;
static std::string Typed;

static void record(const char* bytes, size_t len) { Written.append(bytes, len); }
static const char* fake_lookup(const char* name) {
    auto it = FakeCaps.find(name);
    return it == FakeCaps.end() ? nullptr : it->second.c_str();
}
static int fake_source(uint8_t* byte) {
    if (Typed.empty()) return 0;
    *byte = (uint8_t)Typed[0];
    Typed.erase(0, 1);
    return 1;
}

struct Terminal : ::testing::Test {
    void SetUp() override {
        term_output = record;
        term_lookup = fake_lookup;
        con_byte_source = fake_source;
        FakeCaps.clear();
        Written.clear();
        Typed.clear();
        term_load_capabilities("fake");
        Term.width = 80;
        Term.height = 24;
        Term.column = Term.row = 0;
        Term.output_state = 0;
        Term.sequence_length = 0;
        Term.first = Term.second = -1;
        Term.second_seen = 0;
        Console.pending.clear();
        Console.escape = 0;
        Console.decoder_state = 0;
        Console.decoder_count = 0;
    }
    void TearDown() override { term_reset_capabilities(); }
    // Each output capability writes a distinct marker with its parameters.
    void fake_output_caps() {
        FakeCaps = {{"LE", "\033<L%d>"}, {"RI", "\033<R%d>"}, {"UP", "\033<U%d>"}, {"DO", "\033<D%d>"},
                    {"DC", "\033<X%d>"}, {"IC", "\033<I%d>"}, {"cm", "\033<M%i%p1%d,%p2%d>"},
                    {"cl", "\033<C>"}, {"ce", "\033<E>"}};
        term_load_capabilities("fake");
    }
    void put(const std::string& bytes) {
        for (char c : bytes) console_put_char((uint8_t)c);
    }
    std::string decode(const std::string& bytes) {
        Typed = bytes;
        console_read_key(nullptr);
        std::string p = Console.pending;
        Console.pending.clear();
        return p;
    }
};

TEST_F(Terminal, CapabilitiesExpand) {
    struct Row { const char* text; int a, b, count; const char* expanded; };
    const Row rows[] = {
        {"\033[%i%d;%dH", 0, 0, 2, "\033[1;1H"},            // the default cm
        {"\033[%i%p1%d;%p2%dH", 4, 9, 2, "\033[5;10H"},     // terminfo form
        {"\033[%p1%02d;%p2%03dX", 7, 5, 2, "\033[07;005X"},
        {"$<5>\033[K", 0, 0, 0, "\033[K"},                  // padding before the ESC
        {"\033[K$<2*>", 0, 0, 0, "\033[K"},                 // padding after it
        {"\033[$K", 0, 0, 0, "\033[K"},                     // a $ without > goes alone
        {"^H", 0, 0, 0, ""},                               // no ESC: nothing
        {"\033\\E[\\101^I\\q%%", 0, 0, 0, "\033\033[A\t%"},
        {"\033[\001\200A", 0, 0, 0, "\033[A"},              // control and high bytes dropped
    };
    for (const Row& r : rows) {
        int params[2] = {r.a, r.b};
        EXPECT_EQ(expand_capability(r.text, params, r.count), std::string(r.expanded)) << r.text;
    }
    std::string longer = "\033" + std::string(5000, 'x');
    EXPECT_EQ(strlen(expand_capability(longer.c_str(), nullptr, 0)), (size_t)TERM_EXPAND_SIZE - 1);
}

TEST_F(Terminal, OutputSequencesBecomeCapabilityCalls) {
    fake_output_caps();
    struct Row { int column, row; const char* in; const char* out; int to_column, to_row; };
    const Row rows[] = {
        {0, 0, "ab", "ab", 2, 0},
        {3, 2, "\033[5;10H", "\033<M5,10>", 9, 4},
        {3, 2, "\033[H", "\033<M1,1>", 0, 0},
        {3, 2, "\033[99;99H", "\033<M24,80>", 79, 23},
        {5, 2, "\033[3C", "\033<R3>", 8, 2},
        {5, 2, "\033[9D", "\033<L5>", 0, 2},                // limited to the columns there are
        {5, 2, "\033[A", "\033<U1>", 5, 1},
        {5, 2, "\033[30B", "\033<D21>", 5, 23},
        {5, 2, "\033[K", "\033<E>", 5, 2},
        {5, 2, "\033[2P", "\033<X2>", 5, 2},
        {5, 2, "\033[4@", "\033<I4>", 5, 2},
        {5, 2, "\033[2J", "\033<C>", 0, 0},
        {5, 2, "\f", "\033<M1,1>\033<C>", 0, 0},
        {5, 2, "\r", "\r", 0, 2},
        {5, 2, "x\b", "x\033<L1>", 5, 2},
        {5, 2, "\033[Z", "\033[Z", 8, 2},                   // unknown: plain text, ESC included
        {5, 2, "\033[1;2;3H", "\033[1;2;3H", 13, 2},
        {5, 2, "\033x", "\033x", 7, 2},
        {5, 2, "\t", "   ", 8, 2},
        {8, 2, "\t", "    ", 12, 2},
        {79, 23, "ab", "ab", 1, 23},                        // the last row stays the last
    };
    for (const Row& r : rows) {
        Written.clear();
        Term.column = r.column;
        Term.row = r.row;
        put(r.in);
        EXPECT_EQ(Written, r.out) << r.in;
        EXPECT_EQ(Term.column, r.to_column) << r.in;
        EXPECT_EQ(Term.row, r.to_row) << r.in;
        EXPECT_EQ(Term.output_state, 0) << r.in;
    }
}

TEST_F(Terminal, DefaultsStandWithoutADescription) {
    Term.column = 3;
    Term.row = 2;
    put("\033[5;10H\033[K\033[2C");
    // No RI in the defaults: the move right goes through cm.
    EXPECT_EQ(Written, "\033[5;10H\033[K\033[5;12H");
    Written.clear();
    put("\033[J");
    EXPECT_EQ(Written, "\033[H\033[J");
}

TEST_F(Terminal, LongSequencesStayInTheirBuffer) {
    std::string digits(60, '7');
    put("\033[" + digits + ";" + digits + "H" + "\033[" + digits + "C");
    EXPECT_EQ(Term.output_state, 0);
    EXPECT_EQ(Written.substr(0, 2), "\033[");
    EXPECT_NE(Written.find(digits.substr(0, 20)), std::string::npos);
    Written.clear();
    put("\033[99999999999999999999A");   // a parameter past 32 bits
    EXPECT_EQ(Term.output_state, 0);
}

TEST_F(Terminal, ReportsAreQueuedAsInput) {
    Term.column = 9;
    Term.row = 4;
    put("\033[6n");
    EXPECT_EQ(Console.pending, "\033[5;10R");
    Console.pending.clear();
    put("\033[7n");
    // The size as the window gives it; 80 x 24 where there is no window.
    EXPECT_EQ(Console.pending, "\033[" + std::to_string(Term.height) + ";" + std::to_string(Term.width) + "R");
    EXPECT_EQ(Written, "");
}

TEST_F(Terminal, KeysDecodeToCanonicalSequences) {
    struct Row { const char* in; const char* out; };
    const Row rows[] = {
        {"\033[A", "\033[A"},
        {"\033[H", "\033[1~"},          // Home by its default string
        {"\033[F", "\033[4~"},
        {"\033[11~", "\033OP"},          // F1
        {"\033[24~", "\033[23~"},        // F12
        {"\x9b" "A", "\033[A"},          // the 8-bit CSI
        {"\033[Z", "\033\033[Z"},        // unknown: doubled ESC and the rest
        {"\033x", "\033\033x"},          // no key starts so: at once, not at the next key
        {"a\002b\005", "a\033[1~b\033[4~"},
        {"\177", "\b"},                  // without kD and kb, DEL is the backspace key
        {"\033[1", ""},                  // a key string still coming
    };
    for (const Row& r : rows) EXPECT_EQ(decode(r.in), r.out) << r.in;
    EXPECT_EQ(decode("~"), "\033\033[1~");
}

TEST_F(Terminal, DescriptionKeysAndXtermAliases) {
    FakeCaps = {{"kh", "\033OH"}, {"@7", "\033OF"}, {"kH", "\033[Q"}, {"ku", "\033OA"},
                {"kD", "\033[3~"}, {"kb", "^H"}};
    term_load_capabilities("xterm");
    struct Row { const char* in; const char* out; };
    const Row rows[] = {
        {"\033OH", "\033[1~"}, {"\033[1~", "\033[1~"}, {"\033OF", "\033[4~"}, {"\033[4~", "\033[4~"},
        {"\033OA", "\033[A"},
        {"\033[A", "\033\033[A"},        // the description replaced the default
        {"\033[3~", "\177"},             // Delete
        {"\177", "\b"},                  // kD is no DEL: the DEL byte is backspace
        {"\033[Q", "\033\033[Q"},        // kH counts only without @7
    };
    for (const Row& r : rows) EXPECT_EQ(decode(r.in), r.out) << r.in;
    FakeCaps = {{"kD", "\033[3~"}};
    term_load_capabilities("xterm-color");
    EXPECT_EQ(decode("\033[1~"), "\033\033[1~");   // aliases only for plain xterm
}

TEST_F(Terminal, LoneEscapeWaitsForItsTimer) {
    EXPECT_EQ(decode("\033"), "");
    EXPECT_EQ(Console.decoder_state, 1);
    con_escape_timeout(nullptr);             // before the deadline: nothing
    EXPECT_EQ(Console.decoder_state, 1);
    EXPECT_EQ(decode("[A"), "\033[A");       // a byte in time makes it a key
    EXPECT_EQ(Console.decoder_state, 0);
    EXPECT_EQ(decode("\033"), "");
    Console.deadline_us = 0;
    con_escape_timeout(nullptr);
    EXPECT_EQ(Console.decoder_state, 0);
    if (!boot_system_value(0)) {
        EXPECT_EQ(Console.pending, "\033\033");   // the Escape key as the editor sees it
    }
}

static int EscapePosts;
static void count_post() { EscapePosts++; }

TEST(TerminalBreak, BreakSettingDecidesWhatEscapeDoes) {
    boot_core_init();
    boot_base_init();
    void (*saved_signal)() = PortHooks.escape_signal;
    PortHooks.escape_signal = count_post;
    struct Row { const char* setting; int answer, escape, posts; };
    const Row rows[] = {
        {"system/console/break: true", 1, CON_ESCAPE, 0},
        {"system/console/break: false", 0, 0, 0},
        {"system/console/break: 'signal", 0, 0, 1},
        {"system/console/break: 'SIGNAL", 0, 0, 1},
    };
    for (const Row& r : rows) {
        eval_molded(r.setting);
        Console.escape = 0;
        Console.pending = "x";
        EscapePosts = 0;
        EXPECT_EQ(con_break(), r.answer) << r.setting;
        EXPECT_EQ(Console.escape, r.escape) << r.setting;
        EXPECT_EQ(Console.pending, r.answer ? "" : "x") << r.setting;
        EXPECT_EQ(EscapePosts, r.posts) << r.setting;
    }
    PortHooks.escape_signal = saved_signal;
    Console.escape = 0;
    Console.pending.clear();
}
