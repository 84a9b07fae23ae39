// Positions in the embedded boot script (src/boot/boot/) that the interpreter reads by number.
// The numbers come from the script itself through the generated header; what the script cannot
// say (its block layout, ranges of the word list) is written here by name.
#pragma once
#include "interp/boot_words.h"

enum : int {
    BOOT_BLOCK_ACTIONS = 0, BOOT_BLOCK_NATIVES = 1, BOOT_BLOCK_BASE = 2, BOOT_BLOCK_SYSTEM = 3,
    BOOT_BLOCK_WORDS = 4, BOOT_BLOCK_TEXTS = 5, BOOT_BLOCK_INIT = 6, BOOT_BLOCK_STARTUP = 7,
    BOOT_BLOCK_COUNT = 8,
};

// Sections of the word list that the system reads as ranges.
enum : int {
    BW_SCHEME_FIRST = BW_EVENT, BW_SCHEME_LAST = BW_REGISTRY,
    BW_DATE_FIRST = BW_ODD, BW_DATE_LAST = BW_ZONE,
    BW_PARSE_FIRST = BW_SCHEME, BW_PARSE_LAST = BW_BAR,
    BW_SORT_FIRST = BW_REVERSE, BW_SORT_LAST = BW_NO_CASE,
    BW_VARO_FIRST = BW_W_V + 1, BW_VARO_LAST = BW_DW - 1,
    // Every word of this run is an effect and has its row in the effect table.
    BW_EFFECT_FIRST = BW_UNDERLINE + 1, BW_EFFECT_LAST = BW_DITHER - 1,
    BW_DRAW_FIRST = BW_DW + 1, BW_DRAW_LAST = BW_TABLE_SIZE - 1,
};

// In a category object of the error catalogue: self, code, type, then message n at ERRMSG_FIRST + n.
enum : int { ERRMSG_CODE = 1, ERRMSG_TYPE = 2, ERRMSG_FIRST = 3 };
