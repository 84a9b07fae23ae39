// The command line: flags of every option, security levels, "--", the script position and
// the texts of --do, --link, --server and --version.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "interp/options.h"

namespace {

struct Parsed {
    OptionsRecord options;
    SecurityPolicy security;
};

const SecurityPolicy INITIAL_POLICY = {SEC_ALLOW, SEC_ALLOW, SEC_ALLOW, SEC_ALLOW, 0x111};

// argv keeps its texts alive for the checks on the text pointers.
struct CommandLine {
    std::vector<std::string> texts;
    std::vector<char*> argv;
    explicit CommandLine(const std::vector<const char*>& args) {
        texts.push_back("vantu");
        for (const char* a : args) texts.push_back(a);
        for (auto& t : texts) argv.push_back(t.data());
        argv.push_back(nullptr);
    }
    CommandLine(const CommandLine&) = delete;   // argv points into texts
    Parsed parse() {
        Security = INITIAL_POLICY;
        Parsed p;
        options_parse((int)texts.size(), argv.data(), &p.options);
        p.security = Security;
        return p;
    }
};

Parsed parse(const std::vector<const char*>& args) { return CommandLine(args).parse(); }

bool same_policy(const SecurityPolicy& a, const SecurityPolicy& b) {
    return a.library == b.library && a.shell == b.shell && a.net == b.net &&
           a.registry == b.registry && a.file == b.file;
}

}  // namespace

TEST(Options, NoArgumentsIsQuietWithConsoleAndNoScript) {
    CommandLine line({});
    Parsed p = line.parse();
    EXPECT_EQ(p.options.flags, (uint32_t)OPT_QUIET);
    EXPECT_EQ(p.options.script_index, 0);
    EXPECT_EQ(p.options.program_path, line.argv[0]);
    EXPECT_EQ(p.options.do_text, nullptr);
    EXPECT_EQ(p.options.link_text, nullptr);
    EXPECT_EQ(p.options.server_text, nullptr);
    EXPECT_EQ(p.options.version_text, nullptr);
    EXPECT_TRUE(same_policy(p.security, INITIAL_POLICY));
}

TEST(Options, EveryFlagOptionSetsItsFlags) {
    const uint32_t CGI = OPT_CGI | OPT_QUIET | OPT_NO_CONSOLE;
    const struct { const char* arg; uint32_t flags; } cases[] = {
        {"-q", OPT_QUIET},
        {"-c", CGI},
        {"-i", OPT_NOINSTALL | OPT_QUIET},
        {"-t", OPT_TRACE | OPT_QUIET},
        {"-u", OPT_UNINSTALL | OPT_QUIET},
        {"-v", OPT_NO_DESKTOP | OPT_QUIET},
        {"-w", OPT_NO_CONSOLE | OPT_QUIET},
        {"-x", OPT_HELP | OPT_QUIET},
        {"-Q", OPT_HELP | OPT_QUIET},            // letters are exact
        {"-q\r", OPT_QUIET},                     // a script's CR line end
        {"-twv", OPT_TRACE | OPT_NO_CONSOLE | OPT_NO_DESKTOP | OPT_QUIET},
        {"+q", 0},
        {"+i", OPT_REINSTALL | OPT_QUIET},
        {"+z", OPT_QUIET},                       // unknown "+" letters are ignored
        {"--nowindow", OPT_NO_CONSOLE | OPT_QUIET},
        {"--quiet", OPT_QUIET},
        {"--cgi", CGI},
        {"--trace", OPT_TRACE | OPT_QUIET},
        {"--noinstall", OPT_NOINSTALL | OPT_QUIET},
        {"--no-install", OPT_NOINSTALL | OPT_QUIET},
        {"--reinstall", OPT_REINSTALL | OPT_QUIET},
        {"--uninstall", OPT_UNINSTALL | OPT_QUIET},
        {"--no-restart", OPT_NO_RESTART | OPT_QUIET},
        {"--nowandesk", OPT_NO_DESKTOP | OPT_QUIET},
        {"--NoWandesk", OPT_NO_DESKTOP | OPT_QUIET},   // long names ignore case
        {"--TRACE", OPT_TRACE | OPT_QUIET},
        {"--frobnicate", OPT_HELP | OPT_QUIET},
        {"--\rx", OPT_QUIET},
    };
    for (const auto& c : cases) {
        Parsed p = parse({c.arg});
        EXPECT_EQ(p.options.flags, c.flags) << c.arg;
        EXPECT_EQ(p.options.script_index, 0) << c.arg;
        EXPECT_TRUE(same_policy(p.security, INITIAL_POLICY)) << c.arg;
    }
}

TEST(Options, PlusQAfterQuietOptionsStillShowsTheBanner) {
    EXPECT_EQ(parse({"-q", "+q"}).options.flags, 0u);
    EXPECT_EQ(parse({"+q", "-q"}).options.flags, (uint32_t)OPT_QUIET);
}

TEST(Options, SecurityOptionsSetLevelsAndTheGivenFlag) {
    const uint32_t GIVEN = OPT_SECURE_GIVEN | OPT_QUIET;
    const struct {
        std::vector<const char*> args;
        uint32_t flags;
        SecurityPolicy policy;   // library, shell, net, registry, file
    } cases[] = {
        {{"-s"}, GIVEN, {1, 1, 1, 1, 0x111}},
        {{"+s"}, GIVEN, {1, 1, 2, 1, 0x222}},
        {{"--secure", "allow"}, GIVEN, {1, 1, 1, 1, 0x111}},
        {{"--secure", "ask"}, GIVEN, {2, 2, 2, 1, 0x222}},
        {{"--secure", "throw"}, GIVEN, {3, 3, 3, 1, 0x333}},
        {{"--secure", "quit"}, GIVEN, {4, 4, 4, 1, 0x444}},   // registry keeps its level
        {{"--SECURE", "Quit"}, GIVEN, {4, 4, 4, 1, 0x444}},
        {{"--secure-cmd"}, OPT_QUIET, {2, 2, 1, 1, 0x111}},
        {{"--secure", "quit", "-s"}, GIVEN, {4, 4, 1, 1, 0x111}},
        // A mistyped level asks for the usage text and leaves the default policy in force.
        {{"--secure", "qiut"}, OPT_HELP | OPT_QUIET, {1, 1, 1, 1, 0x111}},
        // After -l, -s and --secure do nothing; the level is still taken off the line.
        {{"-ls"}, OPT_QUIET, {1, 1, 1, 1, 0x111}},
        {{"-l", "--secure", "quit"}, OPT_QUIET, {1, 1, 1, 1, 0x111}},
        {{"-l", "--secure", "qiut"}, OPT_QUIET, {1, 1, 1, 1, 0x111}},
        {{"-sl", "+s"}, GIVEN, {1, 1, 2, 1, 0x222}},
        {{"--secure"}, OPT_QUIET, {1, 1, 1, 1, 0x111}},   // no level: ignored
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const char* a : c.args) shown += std::string(a) + " ";
        Parsed p = parse(c.args);
        EXPECT_EQ(p.options.flags, c.flags) << shown;
        EXPECT_TRUE(same_policy(p.security, c.policy))
            << shown << "got library " << p.security.library << " shell " << p.security.shell
            << " net " << p.security.net << " registry " << p.security.registry << " file 0x"
            << std::hex << p.security.file;
        EXPECT_EQ(p.options.script_index, 0) << shown;
    }
}

TEST(Options, TheFirstPlainArgumentIsTheScriptAndEndsParsing) {
    Parsed p = parse({"-q", "x.vn", "-s", "--cgi", "a"});
    EXPECT_EQ(p.options.script_index, 2);
    EXPECT_EQ(p.options.flags, (uint32_t)OPT_QUIET);   // -s and --cgi belong to the script
    EXPECT_TRUE(same_policy(p.security, INITIAL_POLICY));

    p = parse({"--script", "-odd-name.vn", "--cgi"});
    EXPECT_EQ(p.options.script_index, 2);
    EXPECT_EQ(p.options.flags, (uint32_t)OPT_QUIET);

    p = parse({"-v", "--script"});   // no file after it: ignored
    EXPECT_EQ(p.options.script_index, 0);
    EXPECT_EQ(p.options.flags, (uint32_t)(OPT_QUIET | OPT_NO_DESKTOP));
}

TEST(Options, NothingAfterDoubleDashIsAnOption) {
    Parsed p = parse({"-w", "--", "-s", "--cgi", "x.vn", "+q"});
    EXPECT_EQ(p.options.script_index, 2);   // points at "--": no script, arguments follow
    EXPECT_EQ(p.options.flags, (uint32_t)(OPT_QUIET | OPT_NO_CONSOLE));
    EXPECT_TRUE(same_policy(p.security, INITIAL_POLICY));

    p = parse({"--"});
    EXPECT_EQ(p.options.script_index, 1);
}

TEST(Options, TextOptionsTakeTheNextArgument) {
    CommandLine line({"--do", "print 1", "--link", "http://a.b/", "--server", "srv",
                      "--version", "1.2.3", "x.vn"});
    Parsed p = line.parse();
    ASSERT_NE(p.options.do_text, nullptr);
    EXPECT_STREQ(p.options.do_text, "print 1");
    EXPECT_EQ(p.options.do_text, line.argv[2]);   // points into argv
    ASSERT_NE(p.options.link_text, nullptr);
    EXPECT_STREQ(p.options.link_text, "http://a.b/");
    ASSERT_NE(p.options.server_text, nullptr);
    EXPECT_STREQ(p.options.server_text, "srv");
    ASSERT_NE(p.options.version_text, nullptr);
    EXPECT_STREQ(p.options.version_text, "1.2.3");
    EXPECT_EQ(p.options.script_index, 9);
    EXPECT_EQ(p.options.flags, (uint32_t)OPT_QUIET);

    // A text that looks like an option is still the text; one at the end is ignored.
    CommandLine odd({"--DO", "-s", "--version"});
    p = odd.parse();
    ASSERT_NE(p.options.do_text, nullptr);
    EXPECT_STREQ(p.options.do_text, "-s");
    EXPECT_EQ(p.options.version_text, nullptr);
    EXPECT_EQ(p.options.flags, (uint32_t)OPT_QUIET);
    EXPECT_TRUE(same_policy(p.security, INITIAL_POLICY));
}

// The policy a launching run hands over only ever restricts: -l leaves it, a second one does
// not replace the first, and it sets no level and no flag here (the policy folds it in later).
TEST(Options, AParentPolicyIsKeptAsGivenEvenAfterL) {
    CommandLine line({"-l", "--parent-policy", "3333333", "--parent-policy", "1111111", "x.vn"});
    Parsed p = line.parse();
    ASSERT_NE(p.options.parent_policy, nullptr);
    EXPECT_EQ(p.options.parent_policy, line.argv[3]);
    EXPECT_EQ(p.options.script_index, 6);
    EXPECT_EQ(p.options.flags, (uint32_t)OPT_QUIET);
    EXPECT_TRUE(same_policy(p.security, INITIAL_POLICY));
    EXPECT_EQ(parse({"--parent-policy"}).options.parent_policy, nullptr);
}

TEST(Options, ParsingAgainStartsFromAFreshRecord) {
    OptionsRecord options;
    CommandLine first({"--do", "x", "-t", "s.vn"});
    options_parse((int)first.texts.size(), first.argv.data(), &options);
    CommandLine second({});
    options_parse((int)second.texts.size(), second.argv.data(), &options);
    EXPECT_EQ(options.flags, (uint32_t)OPT_QUIET);
    EXPECT_EQ(options.do_text, nullptr);
    EXPECT_EQ(options.script_index, 0);
}
