// browse hands its target to the recorded browser as one argument, through no shell.
#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include "interp/natives_misc.h"
#include "script_support.h"

namespace {
struct Browse : ::testing::Test {
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/vantu-browse-XXXXXX";
        dir = mkdtemp(tmpl);
        std::ofstream(dir + "/browser") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.tmp\" && mv \"$0.tmp\" \"$0.log\"\n";
        chmod((dir + "/browser").c_str(), 0755);
        boot_core_init();
        boot_base_init();
    }
    void TearDown() override { (void)!system(("rm -rf '" + dir + "'").c_str()); }
    // The browser is a process of its own that may still be running when browse returns, so this
    // polls every 0.1 s for up to 5 s.
    std::string log() {
        for (int i = 0; i < 50; i++) {
            std::ifstream f(dir + "/browser.log");
            if (f) {
                std::stringstream s;
                s << f.rdbuf();
                return s.str();
            }
            usleep(100000);
        }
        return "(no browser ran)";
    }
};
}

TEST_F(Browse, NothingStartsWithoutABrowserPath) {
    EXPECT_EQ(eval_molded("browse \"http://x.invalid/\" 1"), "1");
    // Gives a browser started by mistake time to write its log before the check that there is
    // none.
    usleep(200000);
    EXPECT_FALSE(std::ifstream(dir + "/browser.log"));
}

TEST_F(Browse, TheTargetIsOneArgumentAsWritten) {
    // The 8 is the length of "/browser".
    val_init_string(BrowserPathCell, (dir + "/browser").c_str(), dir.size() + 8);
    eval_molded("browse {http://x.invalid/a b;c\"d}");
    // A shell would split this target at the space and the semicolon; a single line shows it
    // arrived as one argument.
    EXPECT_EQ(log(), "http://x.invalid/a b;c\"d\n");
}

TEST_F(Browse, AFileGoesByItsAbsoluteLocalPath) {
    val_init_string(BrowserPathCell, (dir + "/browser").c_str(), dir.size() + 8);
    eval_molded(("system/script/path: %" + dir + "/ browse %page.html").c_str());
    EXPECT_EQ(log(), dir + "/page.html\n");
}

TEST_F(Browse, TheRemoteCommandCannotBeExtendedByTheTarget) {
    val_init_string(BrowserPathCell, (dir + "/browser").c_str(), dir.size() + 8);
    (void)!system(("mkdir -p '" + dir + "/home/.netscape' && touch '" + dir + "/home/.netscape/lock'").c_str());
    // The lock file under the home directory selects the -remote form. Comma, parenthesis and
    // space are percent-encoded, since they would otherwise end the URL inside openURL(...).
    eval_molded(("system/user/home: %" + dir + "/home/ browse {http://x.invalid/a,b) c}").c_str());
    EXPECT_EQ(log(), "-remote\nopenURL(http://x.invalid/a%2Cb%29%20c, new-window)\n");
}
