// The numbers the language itself fixes, pinned here and nowhere else: how many natives the boot
// script defines and where `quit` stands among them, how many actions there are, how many fields
// a port has, where effects stand in the effect table, how many messages the error catalogue
// holds and the error codes scripts name. Adding a native, an action, a port field, an effect row
// or an error breaks this test alone: change the number here when the change is meant. The codes
// are checked as this file compiles, so an id inserted mid-category stops the build naming it.
#include <gtest/gtest.h>
#include "interp/boot.h"
#include "interp/boot_tables.h"
#include "interp/symbol.h"
#include "gui/effect.h"
#include "interp/boot_actions.h"
#include "interp/boot_errors.h"

namespace {

// Each category's base, then the codes scripts and peers test by number.
#define PINNED(id, code) static_assert(id == code, #id " must keep the code " #code);
PINNED(ERR_NO_LOOP, 0) PINNED(ERR_NO_LOAD, 100) PINNED(ERR_INVALID, 200) PINNED(ERR_NO_VALUE, 300)
PINNED(ERR_ZERO_DIVIDE, 400) PINNED(ERR_CANNOT_OPEN, 500) PINNED(ERR_FMT_TOO_SHORT, 600)
PINNED(ERR_MESSAGE, 800) PINNED(ERR_BAD_PATH, 900)
PINNED(ERR_MISSING, 201) PINNED(ERR_HEADER, 202) PINNED(ERR_EXPECT_SET, 304) PINNED(ERR_INVALID_ARG, 305)
PINNED(ERR_INVALID_PATH, 311) PINNED(ERR_PAST_END, 315) PINNED(ERR_NEEDS, 324) PINNED(ERR_TIMEOUT, 512)
PINNED(ERR_SECURITY, 514)
#undef PINNED

TEST(FixedNumbers, MessagesOfTheErrorCatalogue) {
    int total = 0;
    for (int messages : boot_error_message_counts) total += messages;
    EXPECT_EQ(total, 87) << "messages of the error catalogue";
}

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
