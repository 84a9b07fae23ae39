// The browser path: the start-up code unsets set-browser-path, so only a booted core without
// start-up code reaches it. Each call answers the path set before, in the language's form.
#include "test_series_support.h"
#include "interp/natives_misc.h"

using BrowserPath = SeriesScript;

TEST_F(BrowserPath, AnswersThePriorPathAndKeepsTheLocalForm) {
    run("set-browser-path none");
    static const ScriptCase cases[] = {
        {"set-browser-path %/usr/bin/browser/", "none"},
        {"set-browser-path \"/opt/other browser\"", "%/usr/bin/browser"},
        {"set-browser-path %/usr/bin/third", "%/opt/other%20browser"},
        {"set-browser-path %\"\"", "%/usr/bin/third"},
        {"set-browser-path \"/x\"", "none"},
        {"set-browser-path \"\"", "%/x"},
        {"set-browser-path none", "none"},
        {"set-browser-path next \"x/y\"", "none"},
        {"set-browser-path none", "%/y"},
    };
    EXPECT_SCRIPTS(cases);
}

TEST_F(BrowserPath, KeepsAStringOfItsOwnThatBrowseReads) {
    run("p: copy \"/usr/bin/b\" set-browser-path p clear p");
    ASSERT_NE(BrowserPathCell, nullptr);
    ASSERT_EQ(BrowserPathCell->type, T_STRING);
    Series* s = val_series(BrowserPathCell);
    EXPECT_EQ(std::string((const char*)s->data, s->tail), "/usr/bin/b");
    run("recycle");
    EXPECT_EQ(std::string((const char*)val_series(BrowserPathCell)->data, val_series(BrowserPathCell)->tail), "/usr/bin/b");
    run("set-browser-path none");
    EXPECT_EQ(BrowserPathCell->type, T_NONE);
}
