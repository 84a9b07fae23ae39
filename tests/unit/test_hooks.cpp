// The plug-in rows of the core, the port layer and the window layer: none is ever null, so no
// caller tests for one (a row added without its stand-in fails here).
#include <gtest/gtest.h>
#include "gui/gui_hooks.h"
#include "interp/hooks.h"
#include "ports/port_hooks.h"

namespace {
// Each table is a record of function pointers only.
template <class Table> int null_rows(const Table& t) {
    static_assert(sizeof(Table) % sizeof(void (*)()) == 0);
    void (*const* rows)() = reinterpret_cast<void (*const*)()>(&t);
    int nulls = 0;
    for (size_t k = 0; k < sizeof(Table) / sizeof rows[0]; k++) nulls += rows[k] == nullptr;
    return nulls;
}
}  // namespace

TEST(Hooks, NoRowIsNull) {
    EXPECT_EQ(null_rows(Hooks), 0);
    EXPECT_EQ(null_rows(PortHooks), 0);
    EXPECT_EQ(null_rows(GuiHooks), 0);
}
