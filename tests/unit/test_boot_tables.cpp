// Checks that the numbers generated from the boot script name what the interpreter means by them.
// Reads the boot script (the parts in src/boot/boot/, joined in name order) with the generator's own reader, so it needs no part of the interpreter.
#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "interp/boot_tables.h"
#include "interp/error.h"
#include "interp/types.h"
#include "boot/boot_script.h"
#include "interp/boot_system.h"
#include "interp/boot_texts.h"

namespace {

using boot_script::Node;

// Returns the whole script as one string. The blocks are later picked by position, so the order in
// which the parts are joined decides which block each index names.
std::string read_boot_script() {
    std::string here = __FILE__;
    // Cuts the path at its last tests/unit/: /w/tests/unit/test_boot_tables.cpp gives /w/, while a
    // path that starts with tests/unit/ gives an empty root, and the parts are then looked up from
    // the working directory.
    std::string root = here.substr(0, here.rfind("tests/unit/"));   // __FILE__ may be relative
    std::vector<std::filesystem::path> parts;
    for (const auto& entry : std::filesystem::directory_iterator(root + "src/boot/boot"))
        if (entry.path().extension() == ".vn") parts.push_back(entry.path());
    // A directory iterator promises no order, so without the sort the blocks could come out in a
    // different sequence on another file system.
    std::sort(parts.begin(), parts.end());
    std::string text;
    for (const auto& part : parts) {
        std::ifstream in(part, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        text += s.str();
        // Keeps the last token of one part from running into the first token of the next when a
        // part lacks its final newline.
        if (!text.empty() && text.back() != '\n') text += '\n';
    }
    return text;
}

// Parses the script in its constructor. A read error is recorded as a test failure instead of
// escaping, and blocks stays empty; the tests then reach blocks through at(), which throws on a
// lacking index rather than reading past the end.
struct BootScript {
    std::vector<Node> blocks;
    BootScript() {
        std::string text = read_boot_script();
        std::vector<Node> top;
        try {
            top = boot_script::read_script(text);
        } catch (const boot_script::BootScriptError& e) {
            ADD_FAILURE() << e.what();
        }
        // The reader returns the top-level nodes, and the script must be exactly one outer block
        // whose items are the numbered blocks. Any other shape leaves blocks empty, which
        // HasEightBlocks reports as a wrong count.
        if (top.size() == 1 && top[0].kind == 'b') blocks = top[0].items;
    }
};

// The script is read on the first call and shared by the tests after that, so a read error is
// reported only in the test that happens to call this first. Pointers into the tree stay good for
// the whole run because the static object is not changed.
const BootScript& boot() {
    static BootScript b;
    return b;
}

// The reader gives plain words and set-words the same kind, so the spelling decides: "x:" passes,
// while a lone ":" and ":x" do not.
bool is_set_word(const Node& n) { return n.kind == 'w' && n.text.size() > 1 && n.text.back() == ':' && n.text[0] != ':'; }

// Field names of an object spec in slot order (slot 0, self, not included).
std::vector<std::string> fields_of(const std::vector<Node>& spec) {
    std::vector<std::string> f;
    // Looks at the top level only: set-words inside a nested block belong to that inner object and
    // must not take up slots here.
    for (const Node& n : spec)
        if (is_set_word(n)) {
            std::string name = n.text.substr(0, n.text.size() - 1);
            bool seen = false;
            // A field set twice keeps its first slot: a: 1 b: 2 a: 3 gives a, b. Counting it again
            // would shift the slots after it.
            for (auto& x : f) seen |= x == name;
            if (!seen) f.push_back(name);
        }
    return f;
}

// The spec block of the object made for a field: field: make object! [...] or make proto [...].
const std::vector<Node>* object_spec(const std::vector<Node>& spec, const std::string& field) {
    // Matches four nodes in a row: the set-word, make, whatever is made from, and a block. The
    // third is not checked, which lets both forms through. If the field is made more than once the
    // last one counts, and null means there was none. The result points into the given tree and
    // owns nothing.
    const std::vector<Node>* found = nullptr;
    for (size_t i = 0; i + 3 < spec.size(); i++)
        if (spec[i].text == field + ":" && spec[i + 1].text == "make" && spec[i + 3].kind == 'b') found = &spec[i + 3].items;
    return found;
}

// Falls back to an empty spec when no system object is found, so callers can take a reference
// without a null check and fail on their size or pointer assertions instead. The empty vector is
// static because a reference to it is returned.
const std::vector<Node>& system_spec() {
    static const std::vector<Node> empty;
    const auto& b3 = boot().blocks.at(BOOT_BLOCK_SYSTEM).items;
    const auto* s = object_spec(b3, "system");
    return s ? *s : empty;
}

TEST(BootTables, HasEightBlocks) {
    ASSERT_EQ(boot().blocks.size(), (size_t)BOOT_BLOCK_COUNT);
    for (const Node& b : boot().blocks) EXPECT_EQ(b.kind, 'b');
}

TEST(BootTables, ActionsAreNumberedInSpecOrder) {
    const auto& b0 = boot().blocks.at(BOOT_BLOCK_ACTIONS).items;
    size_t i = 0;
    int n = 0;
    // An action takes three nodes: name, the word action, and a spec block. The loop ends at the
    // first node that is not a set-word, and i carries on into the operator loop below.
    for (; i + 2 < b0.size() && is_set_word(b0[i]); i += 3) {
        n++;
        // n is raised before use because action numbers start at 1. The assertion has to come
        // before the name lookup, or surplus actions in the script would read past the counted
        // names.
        ASSERT_LE(n, BOOT_ACTION_COUNT);
        EXPECT_EQ(b0[i].text, std::string(boot_action_names[n]) + ":") << "action " << n;
        EXPECT_EQ(b0[i + 1].text, "action");
        EXPECT_EQ(b0[i + 2].kind, 'b');
    }
    EXPECT_EQ(n, BOOT_ACTION_COUNT);
    int ops = 0;
    for (; i + 2 < b0.size() && b0[i].text == "infix"; i += 3) {
        ops++;
        EXPECT_EQ(b0[i + 1].kind, 's');
        bool known = false;
        // An operator ends in the name of the action it stands for. Only numbers 1 to
        // BOOT_ACTION_COUNT are searched, so one that names a port action fails.
        for (int a = 1; a <= BOOT_ACTION_COUNT; a++) known |= b0[i + 2].text == boot_action_names[a];
        EXPECT_TRUE(known) << b0[i + 2].text;
    }
    EXPECT_EQ(ops, BOOT_OPERATOR_COUNT);
    // Both loops simply stop at a node they do not expect, so this comparison is what shows up a
    // malformed or stray entry: i would fall short of the end.
    EXPECT_EQ(i, b0.size()) << "block 0 holds only actions and operators";
    EXPECT_STREQ(boot_action_names[A_MAKE], "make");
    EXPECT_STREQ(boot_action_names[A_SORT], "sort");
    EXPECT_STREQ(boot_action_names[A_AND], "and~");
    EXPECT_STREQ(boot_action_names[A_GET_SUB_PORT], "get-sub-port");
    EXPECT_EQ(A_INIT, BOOT_ACTION_COUNT + 1) << "port actions follow the actions of block 0";
}

// The handlers switch on the generated action enum, whose names come from the action words.
static_assert((int)A_SET_MODES == BOOT_ALL_ACTION_COUNT && (int)A_MAX == BOOT_ALL_ACTION_COUNT + 1);

// Natives bind by name (test_natives_table checks the functions); block 1 holds only their specs.
TEST(BootTables, NativeBlockHoldsOnlyNamedSpecs) {
    const auto& b1 = boot().blocks.at(BOOT_BLOCK_NATIVES).items;
    // Each native takes three nodes, so the block size is three times the count. This must be an
    // assertion that stops the test, since the loop below indexes without bounds checks.
    ASSERT_EQ(b1.size(), (size_t)BOOT_NATIVE_COUNT * 3);
    for (int n = 0; n < BOOT_NATIVE_COUNT; n++) {
        EXPECT_TRUE(is_set_word(b1[n * 3])) << "native " << n;
        EXPECT_EQ(b1[n * 3 + 1].text, "native");
        EXPECT_EQ(b1[n * 3 + 2].kind, 'b');
    }
}

TEST(BootTables, WordListPositions) {
    const auto& b4 = boot().blocks.at(BOOT_BLOCK_WORDS).items;
    ASSERT_EQ(b4.size(), (size_t)BW_COUNT);
    // Positions count from 0 and index the block directly. The same spelling can stand at several
    // positions, as "pane" does for BW_PANE and BW_VARO_FIRST if those differ, so a match shows
    // the right word and not that the position is the only one.
    struct { int pos; const char* word; } cases[] = {
        {BW_W, "w:"}, {BW_W_V, "w_v:"}, {BW_DW, "dw:"}, {BW_DRAW_END, "end:"},
        {BW_ODD, "odd"}, {BW_ZONE, "zone"}, {BW_SCHEME, "scheme"}, {BW_BAR, "|"}, {BW_MINUS, "-"},
        {BW_THROW, "throw"}, {BW_CATCH, "catch"}, {BW_NONE, "none"}, {BW_OFF, "off"}, {BW_HOST, "host"},
        {BW_USER, "user"}, {BW_CHAR_PTR, "char*"}, {BW_CALLBACK, "callback"}, {BW_X, "x"}, {BW_Y, "y"},
        {BW_VANTU, "vantu"}, {BW_REVERSE, "reverse"}, {BW_NO_CASE, "no-case"}, {BW_SHA1, "sha1"},
        {BW_MD4, "md4"}, {BW_BREAK, "break"}, {BW_NOINSTALL, "noinstall"}, {BW_UNINSTALL, "uninstall"},
        {BW_PANE, "pane"}, {BW_RESTORE, "restore"}, {BW_RADIAL, "radial"}, {BW_DRAW_REFLECT, "reflect"},
        {BW_VARO_TIME, "time"}, {BW_VARO_END, "end"}, {BW_VARO_FIRST, "pane"}, {BW_DRAW_LAST, "reflect"},
    };
    for (auto& c : cases) EXPECT_EQ(b4.at(c.pos).text, c.word) << "boot word " << c.pos;
    for (const Node& n : b4) EXPECT_EQ(n.kind, 'w');
}

TEST(BootTables, TextsByIndex) {
    const auto& b5 = boot().blocks.at(BOOT_BLOCK_TEXTS).items;
    ASSERT_EQ(b5.size(), (size_t)BT_COUNT);
    struct { int n; const char* text; } cases[] = {
        {BT_SECURE_LABEL, "secure:"}, {BT_SECOPTS_LABEL, "secopts:"}, {BT_TRACE_LABEL, "trace:"},
        {BT_STATS_LABEL, "stats:"}, {BT_ERROR_LABEL, "error:"},
        {BT_SECURE_SCRIPT_REQUESTS_PERMISSION_TO, "Script requests permission to "},
        {BT_SECURE_SCRIPT_REQUESTS_PERMISSION_TO_LOWER, "Script requests permission to lower security level"},
        {BT_SECURE_VANTU_SECURITY_VIOLATION, "VANTU - Security Violation"},
        {BT_SECOPTS_OPEN_A_PORT_FOR_READ_ONLY, "open a port for read only on: "},
        {BT_SECOPTS_OPEN_A_PORT_FOR_READ_WRITE, "open a port for read/write on: "},
        {BT_SECOPTS_CREATE_A_NEW, "create a new link: "},
        {BT_TRACE_INFIX_R_S, "Infix:  %r (%s)"}, {BT_TRACE_S, "Trace:  (%s)"}, {BT_TRACE_R_S, "Trace:  %r (%s)"},
        {BT_TRACE_RESULT_S, "Result: (%s)"}, {BT_TRACE_RESULT_R_S, "Result: %r (%s)"},
        {BT_STATS_BAD_SERIES_VALUE, "Stats: bad series value: %d in: %x offset: %d size: %d"},
        {BT_ERROR_BAD_FACE_IN, "Bad face in screen pane!"}, {BT_ERROR_CANNOT_EXECUTE_COMMAND, "Cannot execute command"},
        {BT_ERROR_TOO_MANY_CALLBACKS, "Too many callbacks"}, {BT_ERROR_BAD_FONT_STYLE, "Bad font style!"},
    };
    for (auto& c : cases) EXPECT_EQ(b5.at(c.n).text, c.text) << "text " << c.n;
    // The indexes are generated along with the texts and move with them, so the table above would
    // still match if a text were added between these two. The fixed distance catches that.
    EXPECT_EQ(BT_SECOPTS_CREATE_A_NEW - BT_SECOPTS_OPEN_A_PORT_FOR_READ_ONLY, 8) << "one text per security operation";
}

TEST(BootTables, SystemObjectSlots) {
    std::vector<std::string> f = fields_of(system_spec());
    struct { int slot; const char* name; } cases[] = {
        {SYS_VERSION, "version"}, {SYS_BUILD, "build"}, {SYS_PRODUCT, "product"}, {SYS_MERSK, "mersk"},
        {SYS_COMPONENTS, "components"}, {SYS_WORDS, "words"}, {SYS_OPTIONS, "options"}, {SYS_USER, "user"},
        {SYS_SCRIPT, "script"}, {SYS_CONSOLE, "console"}, {SYS_PORTS, "ports"}, {SYS_NETWORK, "network"},
        {SYS_SCHEMES, "schemes"}, {SYS_ERROR, "error"}, {SYS_STANDARD, "standard"}, {SYS_VIDU, "vidu"},
        {SYS_STATS, "stats"}, {SYS_LOCALE, "locale"},
    };
    // The field list leaves out self, so it is one shorter than the slot count, and slot n is
    // found at index n - 1.
    ASSERT_EQ(f.size(), (size_t)SYS_COUNT - 1);
    for (auto& c : cases) EXPECT_EQ(f.at(c.slot - 1), c.name) << "system slot " << c.slot;
    EXPECT_EQ(SYS_NOTES, 7);
}

TEST(BootTables, SubObjectSlots) {
    const auto& sys = system_spec();
    const auto* options = object_spec(sys, "options");
    const auto* standard = object_spec(sys, "standard");
    // Both specs are dereferenced while the table below is built, so they have to be checked
    // before it.
    ASSERT_TRUE(options && standard);
    struct { const std::vector<Node>* spec; int count; int slot; const char* name; } cases[] = {
        {options, SYSOPT_COUNT, SYSOPT_BOOT_FLAGS, "boot-flags"},
        {options, SYSOPT_COUNT, SYSOPT_BROWSER_TYPE, "browser-type"},
        {object_spec(*options, "cgi"), SYSCGI_COUNT, SYSCGI_CONTENT_LENGTH, "content-length"},
        {object_spec(*options, "cgi"), SYSCGI_COUNT, SYSCGI_OTHER_HEADERS, "other-headers"},
        {object_spec(sys, "console"), SYSCONSOLE_COUNT, SYSCONSOLE_PROMPT, "prompt"},
        {object_spec(sys, "console"), SYSCONSOLE_COUNT, SYSCONSOLE_LOOKUP, "lookup"},
        {object_spec(sys, "ports"), SYSPORTS_COUNT, SYSPORTS_WAIT_LIST, "wait-list"},
        {object_spec(sys, "script"), SYSSCRIPT_COUNT, SYSSCRIPT_ARGS, "args"},
        {standard, STD_COUNT, STD_ERROR, "error"},
        {standard, STD_COUNT, STD_PORT_STATE, "port-state"},
        {standard, STD_COUNT, STD_CRYPT_RSA, "crypt-rsa"},
        {object_spec(*standard, "port"), PO_COUNT, PO_HANDLER, "handler"},
        {object_spec(*standard, "port"), PO_COUNT, PO_AWAKE, "awake"},
        {object_spec(*standard, "port-state"), PS_COUNT, PS_OUT_BUFFER, "outBuffer"},
        {object_spec(*standard, "port-state"), PS_COUNT, PS_FUNC, "func"},
        {object_spec(*standard, "error"), EF_COUNT, EF_WHERE, "where"},
        {object_spec(*standard, "error"), EF_COUNT, EF_ARG1, "arg1"},
        {object_spec(*standard, "email"), STDEMAIL_COUNT, STDEMAIL_X_VANTU, "X-VANTU"},
        {object_spec(*options, "cgi"), SYSCGI_COUNT, SYSCGI_CONTENT_TYPE, "Content-Type"},
        {object_spec(*standard, "script"), STDSCRIPT_COUNT, STDSCRIPT_CONTENT, "Content"},
    };
    for (auto& c : cases) {
        // The table may hold null for an object the script does not make. Stopping here names the
        // case instead of dereferencing null in the next line.
        ASSERT_TRUE(c.spec) << c.name;
        std::vector<std::string> f = fields_of(*c.spec);
        EXPECT_EQ(f.size(), (size_t)c.count - 1) << c.name;
        EXPECT_EQ(f.at(c.slot - 1), c.name);
    }
}

TEST(BootTables, ErrorCatalogueMatchesErrorCodes) {
    const auto* catalogue = object_spec(system_spec(), "error");
    ASSERT_TRUE(catalogue);
    ASSERT_FALSE(catalogue->empty());
    EXPECT_EQ(catalogue->front().kind, 's') << "the catalogue opens with its note on order";
    std::vector<std::string> cats = fields_of(*catalogue);
    ASSERT_EQ(cats.size(), (size_t)ERRCAT_COUNT - 1);
    EXPECT_EQ(cats.at(ERRCAT_RESV700 - 1), "resv700");
    for (int c = 1; c < ERRCAT_COUNT; c++) {   // the total is pinned with the fixed numbers
        const auto* cat = object_spec(*catalogue, cats[c - 1]);
        // Two fields of a category are not messages and are taken off. A category whose value is
        // not made as an object has no spec and counts as 0. The cast comes before the subtraction
        // so that a spec with fewer than two fields gives a negative number and not a huge
        // unsigned one.
        int messages = cat ? (int)fields_of(*cat).size() - 2 : 0;
        EXPECT_EQ(messages, boot_error_message_counts[c - 1]) << cats[c - 1];
    }
    // the code of a message is its category base plus its position there
    struct { int code; const char* category; const char* id; } cases[] = {
        {ERR_NO_CATCH, "throw", "no-catch"}, {ERR_EXITED, "note", "exited"}, {ERR_HEADER, "syntax", "header"},
        {ERR_NO_VALUE, "script", "no-value"}, {ERR_CANNOT_USE, "script", "cannot-use"},
        {ERR_FEATURE_NA, "script", "feature-na"}, {ERR_BAD_REFINE, "script", "bad-refine"},
        {ERR_POSITIVE, "math", "positive"}, {ERR_SECURITY, "access", "security"},
        {ERR_NOT_OPEN_LIB, "access", "not-open-lib"}, {ERR_INVALID_PATH, "script", "invalid-path"},
        {ERR_ACCESS_INVALID_PATH, "access", "invalid-path"}, {ERR_SSL_ERROR, "command", "ssl-error"},
        {ERR_MESSAGE, "user", "message"}, {ERR_STACK_OVERFLOW, "internal", "stack-overflow"},
        {ERR_BAD_INTERNAL, "internal", "bad-internal"},
    };
    for (auto& c : cases) {
        // Codes count categories from 0, while the ERRCAT numbers start at 1, hence no - 1 here.
        // Code 305 means cats[3], the fourth category, and its message at position 5, the sixth.
        // The category is compared as well because an id need not be unique: invalid-path is found
        // under both script and access.
        EXPECT_EQ(cats.at(c.code / 100), c.category) << c.code;
        const auto* cat = object_spec(*catalogue, c.category);
        ASSERT_TRUE(cat);
        std::vector<std::string> f = fields_of(*cat);
        // ERRMSG_FIRST is a slot number, so 1 is taken off to turn it into an index into the field
        // list before the message's position is added.
        EXPECT_EQ(f.at(ERRMSG_FIRST - 1 + c.code % 100), c.id) << c.code;
    }
}

}  // namespace
