// The native table and the boot script's native specs are one interface: same count, same order.
#include <gtest/gtest.h>
#include "interp/boot.h"
#include "interp/natives.h"

TEST(NativeTable, MatchesTheBootScriptInCountAndOrder) {
    boot_core_init();
    int bound = boot_check_native_table();
    ASSERT_GE(bound, 0) << "native spec " << (-bound - 1) << " does not match " << NativeNames[-bound - 1];
    EXPECT_EQ(bound, NATIVE_COUNT);
    EXPECT_EQ(NativeTableNext, (uint32_t)NATIVE_COUNT);
}
