// The scheme registry: a name is registered once. Another row for a name already held stops
// the start-up with one line naming both registrations; the same row again from the same file
// (an init run twice) keeps its index.
#include <gtest/gtest.h>
#include "interp/boot.h"
#include "ports/port.h"
#include "ports/scheme.h"
#include "interp/symbol.h"

static Cell* handler_a(Context*, int) { return nullptr; }
static Cell* handler_b(Context*, int) { return nullptr; }

struct Scheme : ::testing::Test {
    void SetUp() override {
        boot_core_init();
        boot_base_init();
        port_init();
    }
};

TEST_F(Scheme, TheSameRowFromTheSameFileKeepsItsIndex) {
    SchemeRow row = {"twice-same", handler_a, nullptr, 0, nullptr};
    int first = -1, second = -1;
    port_register_scheme_rows(&row, 1, &first);
    port_register_scheme_rows(&row, 1, &second);
    EXPECT_GE(first, 0);
    EXPECT_EQ(first, second);
    EXPECT_EQ(port_scheme_handler(first), handler_a);
}

TEST_F(Scheme, ASecondRegistrationStopsNamingBoth) {
    struct Case { const char* label; const char* want; void (*run)(); };
    const Case cases[] = {
        {"two rows of one call",
         "Scheme clash registered twice: first by unit/test_scheme.cpp row 0, then by unit/test_scheme.cpp row 1",
         [] {
             SchemeRow rows[] = {{"clash", handler_a, nullptr, 0, nullptr}, {"clash", handler_b, nullptr, 0, nullptr}};
             port_register_scheme_rows(rows, 2, nullptr);
         }},
        {"a scheme of the port layer taken again",
         "Scheme file registered twice: first by ports/file_scheme.cpp row 0, then by unit/test_scheme.cpp row 0",
         [] {
             SchemeRow row = {"file", handler_b, nullptr, 0, nullptr};
             port_register_scheme_rows(&row, 1, nullptr);
         }},
        {"the same row from another file",
         "Scheme dns registered twice: first by ports/net_scheme.cpp row 4, then by elsewhere/other.cpp row 0",
         [] {
             SchemeRow row = *port_scheme_row(port_scheme_index(sym_intern("dns", 0)));
             port_register_scheme_rows(&row, 1, nullptr, "/build/elsewhere/other.cpp");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EXIT(c.run(), ::testing::ExitedWithCode(50), c.want);
    }
}
