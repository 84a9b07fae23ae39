// Boot stage 1 from a command line: script arguments, the script value taken byte for byte,
// system/options fields, the install word and the CGI variables; and script headers made from
// system/standard/script with the needs check against the system version.
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>
#include "interp/boot.h"
#include "interp/boot_tables.h"
#include "interp/load.h"
#include "interp/mold.h"
#include "interp/options.h"
#include "interp/startup.h"

namespace {

// Runs made-up command lines through options_parse and boot_stage1, then compares the resulting
// system object fields in molded form. boot_with may be called repeatedly in one test, each time
// replacing the argument storage and booting again on the same options record. The header test
// goes another way: it calls load_script directly and inspects the header object or the error it
// returns.
struct Startup : ::testing::Test {
    // Owns the bytes argv points at. Both are members, so the pointers stay valid after boot_with
    // returns, until its next call.
    std::vector<std::string> texts;
    std::vector<char*> argv;
    OptionsRecord options;

    void SetUp() override { boot_core_init(); }

    // Parses the command line and runs the stage-1 steps on it.
    void boot_with(const std::vector<const char*>& args) {
        texts = {"vantu"};
        for (const char* a : args) texts.push_back(a);
        argv.clear();
        // Pointers are taken only once texts is complete: a push_back that reallocates would move
        // the strings and leave earlier pointers dangling.
        for (auto& t : texts) argv.push_back(t.data());
        // Ends the array with a null as main's argv does; the count passed on is texts.size(),
        // which leaves it out.
        argv.push_back(nullptr);
        options_parse((int)texts.size(), argv.data(), &options);
        boot_stage1(&options, (int)texts.size(), argv.data());
    }
    static std::string molded(const Cell* v) {
        // Keeps a missing field apart from one that holds none.
        if (!v) return "<absent>";
        Cell copy = *v;
        // Molding can allocate, so the copy is registered with the collector for the duration;
        // gc_unprotect(1) takes that one registration off again.
        gc_protect_value(&copy);
        mold_reset();
        Series* s = mold_value(&copy, nullptr, nullptr);
        gc_unprotect(1);
        return std::string((const char*)s->data, s->tail);
    }
    static std::string option(int slot) { return molded(startup_options_field(slot)); }
};

}  // namespace

TEST_F(Startup, ScriptArgumentsAfterTheScript) {
    // options_args keeps the arguments apart in a block, while script_args joins them with spaces:
    // "two words" and "" become "two words " with a trailing space. A "--" is dropped and ends
    // option parsing, so "-q" after it is an ordinary argument, and a leading "--" means there is
    // no script.
    struct { std::vector<const char*> args; const char* options_args; const char* script_args; const char* script; } cases[] = {
        {{}, "none", "none", "none"},
        {{"s.vn"}, "none", "none", "%s.vn"},
        {{"s.vn", "a", "b"}, R"(["a" "b"])", R"("a b")", "%s.vn"},
        {{"s.vn", "--", "a", "b"}, R"(["a" "b"])", R"("a b")", "%s.vn"},
        {{"s.vn", "--"}, "none", "none", "%s.vn"},
        {{"--", "a", "-q"}, R"(["a" "-q"])", R"("a -q")", "none"},
        {{"-q", "--script", "x.vn", "y"}, R"(["y"])", R"("y")", "%x.vn"},
        {{"s.vn", "two words", ""}, R"(["two words" ""])", R"("two words ")", "%s.vn"},
    };
    for (auto& c : cases) {
        // Rows expecting none also follow rows that set arguments, so values left from the
        // previous boot would show up here.
        boot_with(c.args);
        std::string line = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(option(SYSOPT_ARGS), c.options_args) << line;
        EXPECT_EQ(molded(startup_script_field(SYSSCRIPT_ARGS)), c.script_args) << line;
        EXPECT_EQ(option(SYSOPT_SCRIPT), c.script) << line;
    }
}

TEST_F(Startup, ScriptTakenByteForByte) {
    // A scheme followed by "://" makes a url whatever its case; "httpx.vn" shows that the letters
    // http alone do not.
    struct { const char* arg; int type; const char* text; } cases[] = {
        {"%/tmp/x.vn", T_FILE, "/tmp/x.vn"},
        {"/tmp/x.vn", T_FILE, "/tmp/x.vn"},
        {"%%x.vn", T_FILE, "%x.vn"},                 // one % dropped only
        {"/tmp/a%41.vn", T_FILE, "/tmp/a%41.vn"},   // no escapes decoded
        {"/tmp/run(1).vn", T_FILE, "/tmp/run(1).vn"},
        {"a\\b.vn", T_FILE, "a\\b.vn"},
        {"http://host/s.vn", T_URL, "http://host/s.vn"},
        {"HTTPS://host/s.vn", T_URL, "HTTPS://host/s.vn"},
        {"ftp://host/s.vn", T_URL, "ftp://host/s.vn"},
        {"httpx.vn", T_FILE, "httpx.vn"},
    };
    for (auto& c : cases) {
        boot_with({c.arg});
        Cell* v = startup_options_field(SYSOPT_SCRIPT);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->type, c.type) << c.arg;
        Series* s = val_series(v);
        // Compares the stored bytes from the value's index to the tail rather than the molded
        // form, which could add escapes of its own.
        EXPECT_EQ(std::string((const char*)s->data + val_index(v), s->tail - val_index(v)), c.text) << c.arg;
    }
}

TEST_F(Startup, OptionsFromTheRecord) {
    // "+q" turns quiet off even though a script is named, and the boot flags below then hold the
    // trace bit alone.
    boot_with({"+q", "-t", "--do", "print 1", "--link", "http://l/", "--server", "srv", "--version", "1.2.3", "s.vn"});
    EXPECT_EQ(option(SYSOPT_QUIET), "false");
    EXPECT_EQ(option(SYSOPT_TRACE), "true");
    EXPECT_EQ(option(SYSOPT_HELP), "false");
    EXPECT_EQ(option(SYSOPT_DO_ARG), R"("print 1")");
    EXPECT_EQ(option(SYSOPT_LINK_URL), R"("http://l/")");
    EXPECT_EQ(option(SYSOPT_SERVER), R"("srv")");
    EXPECT_EQ(option(SYSOPT_BOOT_VERSION), R"("1.2.3")");
    EXPECT_EQ(option(SYSOPT_BOOT_FLAGS), std::to_string(OPT_TRACE));
    EXPECT_EQ(option(SYSOPT_BOOT), "%vantu");
    EXPECT_EQ(option(SYSOPT_INSTALL), "none");

    // The same record is parsed again: the version from the first command line must be gone, and
    // "-x" turns on both quiet and help.
    boot_with({"-x"});
    EXPECT_EQ(option(SYSOPT_QUIET), "true");
    EXPECT_EQ(option(SYSOPT_HELP), "true");
    EXPECT_EQ(option(SYSOPT_BOOT_VERSION), "none");
    EXPECT_EQ(option(SYSOPT_BOOT_FLAGS), std::to_string(OPT_QUIET | OPT_HELP));
}

TEST_F(Startup, InstallWordByPrecedence) {
    // With several options given, "+i" wins over "-i" and "-u" wins over both.
    struct { std::vector<const char*> args; const char* word; } cases[] = {
        {{"-i"}, "noinstall"},
        {{"+i"}, "reinstall"},
        {{"-u"}, "uninstall"},
        {{"-i", "+i"}, "reinstall"},
        {{"-i", "+i", "-u"}, "uninstall"},
    };
    for (auto& c : cases) {
        boot_with(c.args);
        EXPECT_EQ(option(SYSOPT_INSTALL), c.word);
    }
}

TEST_F(Startup, CgiVariablesOnlyInCgiMode) {
    setenv("QUERY_STRING", "a=1&b=2", 1);
    setenv("CONTENT_LENGTH", "12", 1);
    // An empty value must come out as none, not as an empty string.
    setenv("HTTP_X_A", "", 1);
    // The value has an equals sign of its own, so name and value must be split at the first one.
    setenv("HTTP_ACCEPT", "text/html=x", 1);
    setenv("http_lower", "ignored", 1);
    // Removed so that the none expected below does not depend on the environment the tests run in.
    unsetenv("REMOTE_USER");
    boot_with({"-q"});
    Cell* cgi = startup_options_field(SYSOPT_CGI);
    EXPECT_EQ(molded(startup_object_field(cgi, SYSCGI_QUERY_STRING)), "none");

    boot_with({"-c"});
    // Fetched again because the second boot fills in the options anew.
    cgi = startup_options_field(SYSOPT_CGI);
    EXPECT_EQ(molded(startup_object_field(cgi, SYSCGI_QUERY_STRING)), R"("a=1&b=2")");
    EXPECT_EQ(molded(startup_object_field(cgi, SYSCGI_CONTENT_LENGTH)), R"("12")");
    EXPECT_EQ(molded(startup_object_field(cgi, SYSCGI_REMOTE_USER)), "none");
    std::string headers = molded(startup_object_field(cgi, SYSCGI_OTHER_HEADERS));
    EXPECT_NE(headers.find(R"("HTTP_X_A" none)"), std::string::npos) << headers;
    EXPECT_NE(headers.find(R"("HTTP_ACCEPT" "text/html=x")"), std::string::npos) << headers;
    EXPECT_EQ(headers.find("lower"), std::string::npos) << headers;
    // Cleared for later tests in this process. The checks above are all EXPECT, which do not
    // return early, so this line is reached.
    for (const char* v : {"QUERY_STRING", "CONTENT_LENGTH", "HTTP_X_A", "HTTP_ACCEPT", "http_lower"}) unsetenv(v);
}

TEST_F(Startup, HeadersAndNeedsAgainstTheSystemVersion) {
    Cell header;
    auto scan = [&](const char* text) -> Cell {
        // load_script writes the header through this pointer, so it is reset first to keep one
        // scan's header out of the next.
        val_init_none(&header);
        return *load_script(text, std::strlen(text), &header, true, nullptr);
    };
    Cell body = scan("VANTU [Title: \"T\" Version: 1.2.3 Extra: 5] a");
    EXPECT_EQ(body.type, T_BLOCK);
    EXPECT_EQ(molded(startup_object_field(&header, STDSCRIPT_TITLE)), R"("T")");
    EXPECT_EQ(molded(startup_object_field(&header, STDSCRIPT_VERSION)), "1.2.3");
    EXPECT_EQ(molded(startup_object_field(&header, STDSCRIPT_DATE)), "none");

    // A code of -1 means the script loads. A lone version is checked against the system; a block
    // holds names, each with an optional version. Names match in any case, so Mersk 0.1.0 passes,
    // and mersk 0.1.1 fails with the name reported as written. Unknown words and plain strings are
    // ignored.
    struct { const char* needs; int code; const char* arg1; const char* arg2; } cases[] = {
        {"0.1.0", -1, "", ""},
        {"99.0.0", ERR_NEEDS, "Tovel", "99.0.0"},
        {"[core 0.0.9 Mersk 0.1.0]", -1, "", ""},
        {"[core 0.2.0]", ERR_NEEDS, "core", "0.2.0"},
        {"[mersk 0.1.1]", ERR_NEEDS, "mersk", "0.1.1"},
        {"[Tovel]", ERR_NEEDS, "Tovel", "none"},
        {"[plain-word]", -1, "", ""},
        {"\"text\"", -1, "", ""},
    };
    for (auto& c : cases) {
        std::string text = std::string("VANTU [Needs: ") + c.needs + "] 1";
        Cell r = scan(text.c_str());
        if (c.code < 0) {
            EXPECT_EQ(r.type, T_BLOCK) << c.needs;
            continue;
        }
        // Fatal on purpose: the calls below read the cell as an error and make no sense on another
        // type.
        ASSERT_EQ(r.type, T_ERROR) << c.needs;
        EXPECT_EQ(err_code(&r), c.code) << c.needs;
        Context* e = val_context(&r);
        EXPECT_EQ(molded(ctx_value(e, 4)), c.arg1) << c.needs;   // arg1 and arg2 of the error object
        EXPECT_EQ(molded(ctx_value(e, 5)), c.arg2) << c.needs;
    }
}
