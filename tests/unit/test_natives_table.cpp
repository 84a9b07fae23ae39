// Natives bind by name: every native spec of the boot script to the row of its name, whichever
// subsystem registered it and in whatever order; a spec or a row without its match panics naming it.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <cstring>
#include "interp/boot.h"
#include "interp/eval.h"
#include "interp/load.h"
#include "interp/natives.h"
#include "ports/process.h"
#include "interp/natives_core.h"
#include "interp/natives_misc.h"
#include "interp/compress.h"
#include "interp/number.h"

namespace {

std::vector<NativeRow> main_rows() {
    uint32_t count;
    const NativeRow* rows = native_main_rows(&count);
    return std::vector<NativeRow>(rows, rows + count);
}

const Cell* global(const char* name) { return ctx_global_value(sym_intern(name, 0)); }

TEST(NativesTable, EverySpecOfTheBootScriptIsBoundToItsNamedFunction) {
    boot_core_init();
    EXPECT_EQ(boot_check_native_table(), (int)BOOT_NATIVE_COUNT);
    EXPECT_EQ(main_rows().size(), (size_t)BOOT_NATIVE_COUNT) << "the core and the port layer register a row each";
    // Rows of the core and of the port layer, bound whatever their order of registration.
    struct { const char* name; NativeFn function; } cases[] = {
        {"alias", native_alias}, {"quit", native_quit}, {"do-browser", native_do_browser},
        {"type?", native_type_q}, {"compress", native_compress}, {"exp", native_exp},
    };
    for (auto& c : cases) {
        const Cell* v = global(c.name);
        ASSERT_TRUE(v && v->type == T_NATIVE) << c.name;
        EXPECT_EQ(v->p.fn.native, c.function) << c.name;
    }
    for (const NativeRow& row : main_rows()) {
        const Cell* v = global(row.name);
        ASSERT_TRUE(v && v->type == T_NATIVE) << row.name;
        EXPECT_EQ(v->p.fn.native, row.function) << row.name;
    }
}

TEST(NativesTable, OrderOfTheRowsDoesNotMatter) {
    boot_core_init();
    std::vector<NativeRow> rows = main_rows();
    std::swap(rows[0], rows[rows.size() - 1]);
    std::swap(rows[3], rows[40]);
    EXPECT_EQ(native_check_table(boot_block(BOOT_BLOCK_NATIVES), 0, rows.data(), (uint32_t)rows.size()),
              (uint32_t)BOOT_NATIVE_COUNT);
}

TEST(NativesTable, ASpecWithoutItsFunctionOrARowWithoutItsSpecPanicsNamingIt) {
    struct { const char* leave_out; const char* extra; const char* message; } cases[] = {
        {"quit", nullptr, "Native has no function: quit"},
        {"to-vantu-file", nullptr, "Native has no function: to-vantu-file"},   // a row of the port layer
        {nullptr, "frobnicate", "Native function has no spec: frobnicate"},
    };
    for (auto& c : cases) {
        EXPECT_EXIT(
            {
                boot_core_init();
                std::vector<NativeRow> rows;
                for (const NativeRow& r : main_rows())
                    if (!c.leave_out || std::string(r.name) != c.leave_out) rows.push_back(r);
                if (c.extra) rows.push_back({c.extra, native_alias});
                native_check_table(boot_block(BOOT_BLOCK_NATIVES), 0, rows.data(), (uint32_t)rows.size());
                std::exit(0);
            },
            ::testing::ExitedWithCode(50), std::string("VANTU Internal Error: ") + c.message);
    }
}

// A name given twice, by two rows (of one function or of two) or by two specs, stops the start
// naming it; so does a row that names no function.
TEST(NativesTable, ANameTwiceOrARowWithoutItsFunctionPanicsNamingIt) {
    boot_core_init();
    const char* twice = "spec-a: native [] spec-b: native [] spec-a: native [value]";
    Cell block = *load_source(twice, std::strlen(twice));
    gc_protect_value(&block);
    const NativeRow two_rows[] = {{"spec-a", native_quit}, {"spec-b", native_alias}};
    EXPECT_EXIT(
        {
            native_check_table(val_series(&block), 0, two_rows, 2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(50), "Native named twice: spec-a");
    gc_unprotect(1);
    struct { NativeRow rows[2]; const char* message; } cases[] = {
        {{{"spec-x", native_quit}, {"spec-x", native_alias}}, "Native named twice: spec-x"},
        {{{"spec-y", native_quit}, {"SPEC-Y", native_quit}}, "Native named twice: SPEC-Y"},   // the same row again
        {{{"quit", native_quit}, {"spec-z", native_alias}}, "Native named twice: quit"},      // one the core holds
        {{{"spec-w", nullptr}, {"spec-v", native_alias}}, "Native has no function: spec-w"},
    };
    for (auto& c : cases)
        EXPECT_EXIT(
            {
                native_register(c.rows, 2);
                std::exit(0);
            },
            ::testing::ExitedWithCode(50), c.message);
}

// Before the program arms its fatal exit (a registration mistake, or the build's image maker,
// which never arms it) a panic still prints its message.
TEST(NativesTable, APanicBeforeTheFatalExitIsArmedPrintsItsMessage) {
    static const NativeRow rows[] = {{"spec-q", native_quit}, {"spec-q", native_quit}};
    EXPECT_EXIT(
        {
            FatalExitArmed = 0;
            native_register(rows, 2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(50), "VANTU Internal Error: #406 Native named twice: spec-q");
}

// A component's script binds from its own rows only, by name, whatever their order.
TEST(NativesTable, AComponentSpecBindsToItsOwnRowByName) {
    boot_core_init();
    const char* script = "spec-b: native [] spec-a: native [value]";
    Cell block = *load_source(script, std::strlen(script));
    gc_protect_value(&block);
    const NativeRow rows[] = {{"spec-a", native_quit}, {"spec-b", native_alias}};
    EXPECT_EQ(native_check_table(val_series(&block), 0, rows, 2), 2u);
    NativeTableCurrent = rows;
    NativeTableSize = 2;
    eval_do_global(val_series(&block), 0);
    NativeTableCurrent = nullptr;
    NativeTableSize = 0;
    ASSERT_TRUE(global("spec-a") && global("spec-b"));
    EXPECT_EQ(global("spec-a")->p.fn.native, native_quit);
    EXPECT_EQ(global("spec-b")->p.fn.native, native_alias);
    EXPECT_EXIT(
        {
            native_check_table(val_series(&block), 0, rows, 1);
            std::exit(0);
        },
        ::testing::ExitedWithCode(50), "Native has no function: spec-b");
    gc_unprotect(1);
}

}  // namespace
