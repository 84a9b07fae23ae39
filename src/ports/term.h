// The terminal output layer: raw mode, the terminal description's capabilities, the tracked
// cursor and the small ANSI/VT100 interpreter that every console output byte goes through.
// Relies on termios and the termcap interface; devterm.h keeps the settings for the signal handlers.
#pragma once
#include <cstddef>
#include <cstdint>

enum {
    TERM_KEY_ROWS = 23,        // rows 0-22: key strings with their canonical sequences
    TERM_CAP_ROWS = 32,
    TERM_CAP_LE = 23, TERM_CAP_RI, TERM_CAP_UP, TERM_CAP_DO, TERM_CAP_DC, TERM_CAP_IC,
    TERM_CAP_CM, TERM_CAP_CL, TERM_CAP_CE,
    TERM_KEY_UP = 0, TERM_KEY_DOWN, TERM_KEY_LEFT, TERM_KEY_RIGHT, TERM_KEY_HOME, TERM_KEY_END,
    TERM_KEY_DELETE = 9, TERM_KEY_BACKSPACE = 10,
    TERM_ROW_TEXT_SIZE = 256,
    TERM_KEEP = -111,          // a term_goto coordinate that keeps the current one
    TERM_EXPAND_SIZE = 2048,
    TERM_SEQUENCE_SIZE = 32,
};

struct TermCapability {
    const char* name;          // termcap name
    const char* fallback;      // a second name tried when the first is missing, or null
    const char* default_value; // what stands when the description lacks it, or null
    const char* value;         // key rows: expanded; output rows: as the description gives it
    const char* canonical;     // key rows: the sequence the line editor and binary reads see
};

struct TermState {
    int width, height;         // 80 x 24 until the terminal says otherwise
    int column, row;           // tracked cursor, 0-based
    int in_use;
    int output_state;          // 0 normal, 1 ESC seen, 2 inside ESC [, 3 replaying
    uint8_t sequence[TERM_SEQUENCE_SIZE];
    int sequence_length;
    int first, second;         // parameters, -1 when not given
    int second_seen;
    int utf8;                  // the locale's characters are UTF-8, each as wide as term_char_width says
    uint32_t code;             // the UTF-8 character being written, and how many bytes it still needs
    int code_left;
    // What was written on the cursor's row since the cursor last moved there (the prompt, for
    // the line editor to draw again); emptied by any other move.
    char row_text[TERM_ROW_TEXT_SIZE];
    int row_text_length;
};

extern TermState Term;
extern TermCapability TermCaps[TERM_CAP_ROWS];
// Extra key strings that decode to a row (kept beside the description's own strings).
struct TermKeyAlias { const char* keys; int row; };
extern TermKeyAlias TermAliases[4];
extern int TermAliasCount;

// Where terminal output goes: descriptor 1 with write(); tests put a recorder here.
extern void (*term_output)(const char* bytes, size_t len);
// Looks a capability up in the terminal description; null when missing. Tests put a fake here.
extern const char* (*term_lookup)(const char* name);

int term_init();
int term_raw_mode();
void term_restore();
// Fills the table from term_lookup over the defaults (steps of term_init after the description loaded).
void term_load_capabilities(const char* term_name);
void term_reset_capabilities();
const char* term_expand_capability(const char* text, const int* parameters, int count);
void term_window_size(int* column, int* row, int* width, int* height);

void term_move_cursor(int column, int row);
void term_goto(int column, int row);
void term_right(int n);
void term_left(int n);
void term_down(int n);
void term_up(int n);
void term_clear_eol();
void term_insert_chars(int n);
void term_delete_chars(int n);
void term_clear_screen();
void term_put_char(uint8_t byte);
// Screen columns of a character: 2 for the wide East Asian ones and emoji, 0 for combining
// marks, else 1. term_utf8_code decodes the character of n bytes at p (U+FFFD when malformed).
int term_char_width(uint32_t code);
uint32_t term_utf8_code(const uint8_t* p, size_t n);
void term_newline();
// Reverse index: at the top row the screen scrolls down a row, leaving it blank; else one row up.
void term_scroll_back();

void term_put_console_char(uint8_t byte);
int term_write_raw(const char* bytes, uint64_t len);
// Page keys of the platform layer: they do nothing here.
void term_page_up();
void term_page_down();
