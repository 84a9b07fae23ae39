// The fatal exit: the exit code it leaves, and where its message goes (standard error and the
// fatal message box, neither when the exit code is negative).
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "interp/error.h"
#include "interp/hooks.h"

namespace {
// At namespace scope because the hook is a plain function pointer and can carry no state of its
// own.
std::vector<std::string> Shown;
void record_box(const char* message) { Shown.push_back(message); }

struct FatalExit : ::testing::Test {
    void (*saved_hook)(const char*) = nullptr;
    int saved_code = 0;
    void SetUp() override {
        // The hook and the exit code are globals, so both are put back in TearDown, even after a
        // failed assertion.
        saved_hook = Hooks.fatal_box;
        saved_code = ExitCode;
        Hooks.fatal_box = record_box;
        Shown.clear();
    }
    void TearDown() override {
        Hooks.fatal_box = saved_hook;
        ExitCode = saved_code;
    }
};
}

TEST_F(FatalExit, MessageGoesToStandardErrorAndTheBoxUnlessTheCodeIsNegative) {
    // A message with code 0 leaves 20, while 3 and -1 stay as set; without a message 0 stays 0.
    const struct { int code; const char* message; int kind, after; const char* printed; bool boxed; } cases[] = {
        {0, "VANTU - Security Abort", 2, 20, "VANTU - Security Abort\n", true},
        {3, "VANTU - Security Violation", 2, 3, "VANTU - Security Violation\n", true},
        {-1, "VANTU - Security Abort", 2, -1, "", false},
        {0, nullptr, 1, 0, "", false},   // a plain quit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        Shown.clear();
        ExitCode = c.code;
        // Stays 0 if nothing is thrown, which matches no case, so a plain return fails the test.
        int kind = 0;
        testing::internal::CaptureStderr();
        try {
            err_fatal_exit(c.message);
        } catch (const QuitUnwind& q) {
            kind = q.kind;
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(ExitCode, c.after);
        // Stops here on a wrong count, since Shown[0] is read next.
        ASSERT_EQ(Shown.size(), c.boxed ? 1u : 0u);
        if (c.boxed) { EXPECT_EQ(Shown[0], c.message); }
    }
}
