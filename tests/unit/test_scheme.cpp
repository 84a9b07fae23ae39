// The scheme registry: a scheme's rows are declared once and checked against the booted core
// before it starts. Another row for a name already declared stops the start-up with one line
// naming both declarations; the same row again from the same file is nothing new; a row with
// a mistake, or one started without being declared, stops the start naming it; a scheme that
// is declared but whose init never ran is named in the error a script gets.
#include <gtest/gtest.h>
#include "interp/boot.h"
#include "interp/eval.h"
#include "ports/port.h"
#include "ports/scheme.h"
#include "interp/symbol.h"

static Cell* handler_a(Context*, int) { return nullptr; }
static Cell* handler_b(Context*, int) { return nullptr; }
static void release_nothing(void*) {}

struct Scheme : ::testing::Test {
    void SetUp() override {
        boot_core_init();
        boot_base_init();
        port_init();
    }
};

TEST_F(Scheme, TheSameRowFromTheSameFileKeepsItsIndex) {
    SchemeRow row = {"twice-same", handler_a, nullptr, 0, nullptr};
    port_declare_scheme_rows(&row, 1);
    port_declare_scheme_rows(&row, 1);
    int first = -1, second = -1;
    port_register_scheme_rows(&row, 1, &first);
    port_register_scheme_rows(&row, 1, &second);
    EXPECT_GE(first, 0);
    EXPECT_EQ(first, second);
    EXPECT_EQ(port_scheme_handler(first), handler_a);
}

TEST_F(Scheme, ASecondDeclarationStopsNamingBoth) {
    struct Case { const char* label; const char* want; void (*run)(); };
    const Case cases[] = {
        {"two rows of one call",
         "Scheme clash registered twice: first by unit/test_scheme.cpp row 0, then by unit/test_scheme.cpp row 1",
         [] {
             SchemeRow rows[] = {{"clash", handler_a, nullptr, 0, nullptr}, {"clash", handler_b, nullptr, 0, nullptr}};
             port_declare_scheme_rows(rows, 2);
         }},
        {"a scheme of the port layer taken again",
         "Scheme file registered twice: first by ports/file_scheme.cpp row 0, then by unit/test_scheme.cpp row 0",
         [] {
             SchemeRow row = {"file", handler_b, nullptr, 0, nullptr};
             port_declare_scheme_rows(&row, 1);
         }},
        {"the same row from another file",
         "Scheme dns registered twice: first by ports/net_scheme.cpp row 4, then by elsewhere/other.cpp row 0",
         [] {
             SchemeRow row = *port_scheme_row(port_scheme_index(sym_intern("dns", 0)));
             port_declare_scheme_rows(&row, 1, "/build/elsewhere/other.cpp");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EXIT(c.run(), ::testing::ExitedWithCode(50), c.want);
    }
}

TEST_F(Scheme, ARowWithAMistakeStopsTheStartNamingIt) {
    struct Case { SchemeRow row; const char* want; };
    const Case cases[] = {
        {{"bad:name", handler_a, nullptr, 0, nullptr},
         "Scheme row bad:name \\(unit/test_scheme.cpp row 0\\) has a name that is not a scheme word"},
        {{"", handler_a, nullptr, 0, nullptr}, "Scheme row  .* has a name that is not a scheme word"},
        {{"no-handler", nullptr, nullptr, 0, nullptr}, "Scheme row no-handler .* has no handler"},
        {{"no-record", handler_a, nullptr, 0, release_nothing}, "Scheme row no-record .* releases a record it never gets"},
        {{"lost-locals", handler_a, nullptr, 8, nullptr, "no-such-locals"},
         "Scheme row lost-locals .* names locals that system/standard does not hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EXIT(
            {
                port_declare_scheme_rows(&c.row, 1);
                port_check_scheme_rows();
            },
            ::testing::ExitedWithCode(50), c.want);
    }
    // locals that system/standard holds, and a record with nothing to release, pass
    SchemeRow sound = {"sound-locals", handler_a, nullptr, 8, nullptr, "crypt"};
    port_declare_scheme_rows(&sound, 1);
    port_check_scheme_rows();
}

TEST_F(Scheme, ARowStartedWithoutItsDeclarationStopsTheStart) {
    SchemeRow declared = {"declared-so", handler_a, nullptr, 0, nullptr};
    port_declare_scheme_rows(&declared, 1);
    struct Case { SchemeRow row; const char* want; };
    const Case cases[] = {
        {{"never-declared", handler_a, nullptr, 0, nullptr}, "Scheme row never-declared \\(its init row 0\\) was never declared"},
        {{"declared-so", handler_b, nullptr, 0, nullptr}, "Scheme row declared-so \\(its init row 0\\) was never declared"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EXIT(port_register_scheme_rows(&c.row, 1, nullptr), ::testing::ExitedWithCode(50), c.want);
    }
}

// The fixture boots the port layer alone: the console's, the components' and the other
// subsystems' schemes are declared but their inits never ran.
TEST_F(Scheme, ASchemeWhoseInitNeverRanIsNamed) {
    struct Case { const char* code; const char* want; };
    const Case cases[] = {
        {"open [scheme: 'console]", "Access Error: Scheme console was not initialised"},
        {"open [scheme: 'sound]", "Access Error: Scheme sound was not initialised"},
        {"open [scheme: 'system]", "Access Error: Scheme system was not initialised"},
        {"open [scheme: 'event]", "Access Error: Scheme event was not initialised"},
        {"open [scheme: 'ssl]", "Access Error: Scheme ssl was not initialised"},
        {"read [scheme: 'crypt]", "Access Error: Scheme crypt was not initialised"},
        {"open unknown-scheme://x", "Access Error: Invalid port spec: unknown-scheme://x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Cell error;
        ASSERT_FALSE(err_try([&] { eval_do_cstring(c.code); }, &error));
        EXPECT_EQ(err_report_line(&error), c.want);
    }
}
