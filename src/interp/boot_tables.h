// Positions in the embedded boot script (src/boot/boot.vn) that the interpreter reads by number.
// The numbers come from the script itself through the generated header; what the script cannot
// say (its block layout, the port actions, ranges of the word list) is written here by name.
#pragma once
#include "interp/boot_script_tables.h"

enum : int {
    BOOT_BLOCK_ACTIONS = 0, BOOT_BLOCK_NATIVES = 1, BOOT_BLOCK_BASE = 2, BOOT_BLOCK_SYSTEM = 3,
    BOOT_BLOCK_WORDS = 4, BOOT_BLOCK_TEXTS = 5, BOOT_BLOCK_INIT = 6, BOOT_BLOCK_STARTUP = 7,
    BOOT_BLOCK_COUNT = 8,
};

// Port actions continue the numbering of block 0.
enum : int {
    ACT_INIT = BOOT_ACTION_COUNT + 1,
    ACT_OPEN, ACT_READ, ACT_WRITE, ACT_UPDATE, ACT_CLOSE, ACT_QUERY, ACT_TRUNCATE, ACT_AWAKE,
    ACT_GET_SUB_PORT, ACT_GET_MODES, ACT_SET_MODES,
    BOOT_ALL_ACTION_COUNT = ACT_SET_MODES,
    BOOT_PORT_ACTION_COUNT = BOOT_ALL_ACTION_COUNT - BOOT_ACTION_COUNT,
};
// Their words, for the action-word table (errors name the action).
static const char* const boot_port_action_names[BOOT_PORT_ACTION_COUNT] = {
    "init", "open", "read", "write", "update", "close", "query", "truncate", "awake",
    "get-sub-port", "get-modes", "set-modes",
};

// Sections of the word list that the system reads as ranges.
enum : int {
    BW_SCHEME_FIRST = BW_EVENT, BW_SCHEME_LAST = BW_REGISTRY,
    BW_DATE_FIRST = BW_ODD, BW_DATE_LAST = BW_ZONE,
    BW_PARSE_FIRST = BW_SCHEME, BW_PARSE_LAST = BW_BAR,
    BW_SORT_FIRST = BW_REVERSE, BW_SORT_LAST = BW_NO_CASE,
    BW_VARO_FIRST = BW_W_V + 1, BW_VARO_LAST = BW_DW - 1,
    BW_DRAW_FIRST = BW_DW + 1, BW_DRAW_LAST = BW_TABLE_SIZE - 1,
};

// In a category object of the error catalogue: self, code, type, then message n at ERRMSG_FIRST + n.
enum : int { ERRMSG_CODE = 1, ERRMSG_TYPE = 2, ERRMSG_FIRST = 3 };
