// What the core's start leaves behind: nothing pushed on the protect stack or the frame stack
// (what it keeps for good, the system object among it, is held by root cells).
#include <gtest/gtest.h>
#include "interp/boot.h"
#include "interp/collector.h"

TEST(BootRoots, TheStartLeavesTheStacksAsItFoundThem) {
    boot_core_init();
    EXPECT_EQ(ProtectStack->tail, 0u);
    EXPECT_EQ(FrameStack->tail, 0u);
    boot_base_init();
    EXPECT_EQ(ProtectStack->tail, 0u);
    EXPECT_EQ(FrameStack->tail, 0u);
    // the system object stays reachable through its root once the stack is empty
    gc_collect();
    Cell* product = boot_system_value(SYS_PRODUCT);
    ASSERT_TRUE(product && product->type == T_WORD);
    EXPECT_STREQ(sym_name(val_word_sym(product)), "Tovel");
}
