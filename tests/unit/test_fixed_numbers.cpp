// The numbers the language itself fixes, pinned here and nowhere else: how many natives the boot
// script defines and where `quit` stands among them, how many actions there are, how many fields
// a port has, and where effects stand in the effect table. Adding a native, an action, a port
// field or an effect row breaks this test alone: change the number here when the change is meant.
#include <gtest/gtest.h>
#include "interp/boot.h"
#include "interp/boot_tables.h"
#include "interp/symbol.h"
#include "gui/effect.h"
#include "interp/boot_actions.h"

namespace {

TEST(FixedNumbers, NativesActionsAndPortFields) {
    boot_core_init();
    EXPECT_EQ(BOOT_NATIVE_COUNT, 114) << "natives of the boot script";
    EXPECT_EQ(BOOT_ALL_ACTION_COUNT, 76) << "actions, the port actions included";
    EXPECT_EQ(PO_COUNT - 1, 45) << "fields of a port";
    struct { int action; int number; } actions[] = {{A_ADD, 1}, {A_AND, 7}, {A_SAME, 10}, {A_ZERO, 29}, {A_HEAD_Q, 32}, {A_LENGTH, 39}};
    for (auto& a : actions) EXPECT_EQ(a.action, a.number) << boot_action_names[a.number];
    Series* natives = boot_block(BOOT_BLOCK_NATIVES);
    ASSERT_TRUE(natives && natives->tail > 44 * 3);
    const Cell* quit = ser_cell(natives, 44 * 3);
    ASSERT_EQ(quit->type, T_SET_WORD);
    EXPECT_STREQ(sym_name(val_word_sym(quit)), "quit") << "the place of quit among the natives";
}

TEST(FixedNumbers, PlacesOfTheEffects) {
    boot_core_init();
    struct { int row; const char* word; } cases[] = {{0, "clip"}, {17, "convolve"}, {31, "shadow"}, {FX_ROWS - 1, "alphamul"}};
    for (auto& c : cases) EXPECT_STREQ(sym_name(BootWordTable[effect_table[c.row].word]), c.word) << "effect row " << c.row;
}

}  // namespace
