// The terminal output layer: raw mode on descriptor 0, capabilities from the termcap interface
// over built-in VT100 defaults, the tracked cursor and the ANSI/VT100 output interpreter.
// Relies on termios, termcap (tgetent, tgetstr, tgetnum), devterm.h and console_input.h.
#include "term.h"
#include "console_input.h"
#include "devterm.h"
#include "wait.h"
#include "interp/boot.h"
#include "ports/port.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <clocale>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <termcap.h>
#include <termios.h>
#include <unistd.h>

// Turns bytes written to the console into terminal output while keeping a model of the screen in
// Term. Bytes enter at term_write_raw, pass one at a time through the state machine in
// term_put_console_char, and end as plain characters, cursor moves or replayed sequences sent
// through term_output. term_init has to run first: it enters raw mode, then loads the strings in
// TermCaps that the moves expand. The screen is never read back, so code that moves the real
// cursor must update Term.column and Term.row as well, or later relative moves and wrapping go
// astray.
TermState Term = {80, 24, 0, 0, 0, 0, {}, 0, -1, -1, 0, 0, 0, 0, {}, 0};

#define E "\033"
// Rows are indexed by the TERM_KEY_ and TERM_CAP_ constants, with the key rows first, so order
// matters: term_load_capabilities treats rows below TERM_KEY_ROWS differently. LE, RI, UP and DO
// have no built-in string, so unless the description supplies one, relative moves go through cm.
TermCapability TermCaps[TERM_CAP_ROWS] = {
    {"ku", nullptr, E "[A", nullptr, E "[A"},
    {"kd", nullptr, E "[B", nullptr, E "[B"},
    {"kl", nullptr, E "[D", nullptr, E "[D"},
    {"kr", nullptr, E "[C", nullptr, E "[C"},
    {"kh", nullptr, E "[H", nullptr, E "[1~"},
    {"@7", "kH", E "[F", nullptr, E "[4~"},   // End; kH is home-down, taken only without @7
    {"kP", nullptr, E "[5~", nullptr, E "[5~"},
    {"kN", nullptr, E "[6~", nullptr, E "[6~"},
    {"kI", nullptr, E "[2~", nullptr, E "[2~"},
    {"kD", nullptr, nullptr, nullptr, "\177"},
    {"kb", nullptr, nullptr, nullptr, "\b"},
    {"k1", nullptr, E "[11~", nullptr, E "OP"},
    {"k2", nullptr, E "[12~", nullptr, E "OQ"},
    {"k3", nullptr, E "[13~", nullptr, E "OR"},
    {"k4", nullptr, E "[14~", nullptr, E "OS"},
    {"k5", nullptr, E "[15~", nullptr, E "[15~"},
    {"k6", nullptr, E "[17~", nullptr, E "[17~"},
    {"k7", nullptr, E "[18~", nullptr, E "[18~"},
    {"k8", nullptr, E "[19~", nullptr, E "[19~"},
    {"k9", nullptr, E "[20~", nullptr, E "[20~"},
    {"k;", nullptr, E "[21~", nullptr, E "[21~"},
    {"F1", nullptr, nullptr, nullptr, E "[22~"},
    {"F2", nullptr, E "[24~", nullptr, E "[23~"},
    {"LE", nullptr, nullptr, nullptr, nullptr},
    {"RI", nullptr, nullptr, nullptr, nullptr},
    {"UP", nullptr, nullptr, nullptr, nullptr},
    {"DO", nullptr, nullptr, nullptr, nullptr},
    {"DC", nullptr, E "[%dP", nullptr, nullptr},
    {"IC", nullptr, E "[%d@", nullptr, nullptr},
    {"cm", nullptr, E "[%i%d;%dH", nullptr, nullptr},
    {"cl", nullptr, E "[H" E "[J", nullptr, nullptr},
    {"ce", nullptr, E "[K", nullptr, nullptr},
};
// Only the first TermAliasCount entries are valid.
TermKeyAlias TermAliases[4];
int TermAliasCount;

static struct termios RawSettings;
static char ExpandBuffer[TERM_EXPAND_SIZE];
static char KeypadStart[64];
static char KeypadEnd[64];

// A short write continues with the remaining bytes and an interrupted one is retried. On any other
// error the rest of the text is dropped without notice to the caller.
static void write_fd1(const char* bytes, size_t len) {
    while (len > 0) {
        ssize_t n = write(1, bytes, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        len -= (size_t)n;
    }
}

// ncurses keeps the string itself when no area is given, so nothing is copied unbounded here.
static const char* termcap_lookup(const char* name) { return tgetstr(name, nullptr); }

// Output and lookup go through these pointers, so either can be replaced without touching the rest
// of the code.
void (*term_output)(const char* bytes, size_t len) = write_fd1;
const char* (*term_lookup)(const char* name) = termcap_lookup;

static void out(const char* text) { term_output(text, strlen(text)); }

// ---- raw mode and set-up ----

int term_raw_mode() {
    // Also run by the continue handler: only async-signal-safe calls.
    if (tcgetattr(0, &DevTerm.saved) != 0) return 0;
    // Set only once the settings have been read. Each successful call overwrites the saved copy,
    // so a call made while raw mode is already on would save the raw settings.
    DevTerm.saved_valid = 1;
    RawSettings = DevTerm.saved;
    // With these off, Enter arrives as a carriage return and a received newline stays a newline.
    RawSettings.c_iflag &= ~(INLCR | ICRNL);
    // A newline now moves down without returning to column 0. term_move_cursor and term_newline
    // both rely on this.
    RawSettings.c_oflag &= ~ONLCR;
    RawSettings.c_lflag &= ~(ICANON | ECHO);   // ISIG stays: the interrupt and stop keys still signal
    // A read waits for at least one byte and then returns without a timer.
    RawSettings.c_cc[VMIN] = 1;
    RawSettings.c_cc[VTIME] = 0;
    // TCSADRAIN lets output already written leave under the old settings before the new ones
    // apply.
    tcsetattr(0, TCSADRAIN, &RawSettings);
    // After a child or a stop the terminal may have left keypad mode: cursor keys would
    // send what the key table does not know.
    dev_term_keypad_on();
    return 1;
}

// Puts each row back on its built-in string. A value that differs from the default is a heap copy
// made by copy_text and is freed; the defaults are literals and must not be.
void term_reset_capabilities() {
    for (TermCapability& c : TermCaps) {
        if (c.value && c.value != c.default_value) free((void*)c.value);
        c.value = c.default_value;
    }
    // term_load_capabilities may change this field, so a reload has to start from the original.
    TermCaps[TERM_KEY_DELETE].canonical = "\177";
    TermAliasCount = 0;
}

static const char* copy_text(const char* text) {
    size_t n = strlen(text) + 1;
    char* c = (char*)malloc(n);
    memcpy(c, text, n);
    return c;
}

// Reads strings through term_lookup, so with the standard lookup tgetent must have succeeded
// first. A row found under neither its name nor its fallback keeps the default.
void term_load_capabilities(const char* term_name) {
    term_reset_capabilities();
    for (int row = 0; row < TERM_CAP_ROWS; row++) {
        TermCapability& c = TermCaps[row];
        const char* found = term_lookup(c.name);
        if ((!found || !*found) && c.fallback) found = term_lookup(c.fallback);
        if (!found || !*found) continue;
        // Key strings take no parameters, so they are expanded once here. The other rows keep
        // their raw text, because parameters are filled in at each use.
        if (row < TERM_KEY_ROWS) {
            const char* expanded = term_expand_capability(found, nullptr, 0);
            // The expansion lives in a shared buffer that the next call overwrites, hence the
            // copy. An empty expansion leaves the default in place.
            if (*expanded) c.value = copy_text(expanded);
        } else {
            c.value = copy_text(found);
        }
    }
    // An xterm's own Home and End strings depend on its keypad mode: both forms are decoded.
    if (term_name && strcmp(term_name, "xterm") == 0) {
        TermAliases[0] = {E "[1~", TERM_KEY_HOME};
        TermAliases[1] = {E "[4~", TERM_KEY_END};
        TermAliasCount = 2;
    }
    const char* kb = TermCaps[TERM_KEY_BACKSPACE].value;
    const char* kd = TermCaps[TERM_KEY_DELETE].value;
    if (kb && kd && strlen(kb) == 1 && strlen(kd) == 1 && kb[0] == kd[0]) TermCaps[TERM_KEY_DELETE].canonical = "\b";
}

// Whether the user's locale speaks UTF-8; the program itself keeps the C locale.
static int term_locale_utf8() {
    // The empty name selects the locale from the environment. nl_langinfo reports on the current
    // locale, so it must be asked before the C locale is put back; if the locale cannot be set,
    // the answer is 0.
    const char* set = setlocale(LC_CTYPE, "");
    int utf8 = set && strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    setlocale(LC_CTYPE, "C");
    return utf8;
}

int term_init() {
    // Returns 1 when raw mode and a terminal description are both available, otherwise 0.
    Term.in_use = 1;
    DevTerm.raw_in_use = 1;
    if (!term_raw_mode()) {
        DevTerm.raw_in_use = 0;
        return 0;
    }
    const char* name = getenv("TERM");
    // Static because the termcap interface may go on using the buffer for lookups after tgetent
    // returns.
    static char entry[2048];
    if (tgetent(entry, name ? name : "unknown") != 1) {
        // No description: the console goes on in the terminal's own line mode.
        term_restore();
        DevTerm.raw_in_use = 0;
        // Cleared after term_restore, which does nothing once this flag is 0.
        Term.in_use = 0;
        return 0;
    }
    term_load_capabilities(name);
    Term.utf8 = term_locale_utf8();
    // co and li are numbers in the description.
    int co = tgetnum((char*)"co"), li = tgetnum((char*)"li");
    // tgetnum gives a negative number for a missing entry, so the 80 by 24 start values survive.
    if (co > 0) Term.width = co;
    if (li > 0) Term.height = li;
    if (const char* ks = term_lookup("ks")) {
        snprintf(KeypadStart, sizeof KeypadStart, "%s", term_expand_capability(ks, nullptr, 0));
        // DevTerm keeps its existing string when the expansion is empty.
        if (*KeypadStart) DevTerm.keypad_start = KeypadStart;
        // Raw mode already switched the keypad on before the description was read; this repeats it
        // with the terminal's own string.
        dev_term_keypad_on();
    }
    if (const char* ke = term_lookup("ke")) {
        snprintf(KeypadEnd, sizeof KeypadEnd, "%s", term_expand_capability(ke, nullptr, 0));
        if (*KeypadEnd) DevTerm.keypad_end = KeypadEnd;
    }
    int c, r, w, h;
    // Called for its effect on Term. It comes after co and li so that those serve as the size to
    // fall back on when the system reports none.
    term_window_size(&c, &r, &w, &h);
    return 1;
}

void term_restore() {
    if (!Term.in_use) return;
    dev_term_restore();
}

// ---- capability expansion ----

const char* term_expand_capability(const char* text, const int* parameters, int count) {
    // The result is in a static buffer, valid until the next call, and is cut off silently when
    // full. Parameters are consumed in order and missing ones count as 0. With cm as ESC [%i%d;%dH
    // and parameters 4 and 9, %i adds one to each and the result is ESC [5;10H.
    char* o = ExpandBuffer;
    char* end = ExpandBuffer + sizeof ExpandBuffer - 1;
    int next = 0, plus = 0;
    auto put = [&](char c) { if (o < end) *o++ = c; };
    auto param = [&]() { return (next < count ? parameters[next++] : 0) + plus; };
    auto put_number = [&](int width) {
        char digits[16];
        snprintf(digits, sizeof digits, width == 3 ? "%03d" : width == 2 ? "%02d" : "%d", param());
        for (char* d = digits; *d; d++) put(*d);
    };
    // Expansion starts at the first escape byte, which skips any leading padding digits. Text
    // without an escape byte, or a null pointer, gives an empty string.
    const char* p = text ? strchr(text, '\033') : nullptr;
    while (p && *p) {
        unsigned char c = (unsigned char)*p++;
        if (c == '\\') {
            if (!*p) break;
            char e = *p++;
            switch (e) {
            case 'e': case 'E': put('\033'); break;
            case 'r': put('\r'); break;
            case 'n': put('\n'); break;
            case 'b': put('\b'); break;
            case 't': put('\t'); break;
            case 'f': put('\f'); break;
            case '\\': put('\\'); break;
            default:
                if (e >= '0' && e <= '7') {
                    int v = e - '0';
                    // Takes at most three octal digits in all: \033 gives 3 * 8 + 3 = 27.
                    for (int k = 0; k < 2 && *p >= '0' && *p <= '7'; k++) v = v * 8 + (*p++ - '0');
                    put((char)v);
                }
            }
        } else if (c == '^') {
            if (!*p) break;
            // Caret notation: ^H keeps the low five bits of H and gives 8.
            put((char)(*p++ & 0x1F));
        } else if (c == '%') {
            if (!*p) break;
            char f = *p++;
            if (f == 'i') {
                plus = 1;
            } else if (f == 'd') {
                put_number(0);
            } else if (f == 'p') {
                // Handles the terminfo style: in %p1%d the 1 and the second percent sign are
                // skipped and the d prints the next parameter.
                if (*p) p++;                    // the parameter number: parameters go in order
                if (*p == '%') p++;
                if (strncmp(p, "02d", 3) == 0) { p += 3; put_number(2); }
                else if (strncmp(p, "03d", 3) == 0) { p += 3; put_number(3); }
                else if (*p == 'd') { p++; put_number(0); }
            } else {
                put(f);
            }
        } else if (c == '$') {
            // Padding such as $<50> is a delay request, not text, and is skipped up to the closing
            // bracket.
            const char* close = strchr(p, '>');
            if (close) p = close + 1;
        } else if ((c >= 1 && c <= 26) || c >= 128) {
            // dropped
        } else {
            put((char)c);
        }
    }
    *o = 0;
    return ExpandBuffer;
}

// ---- window size and cursor ----

void term_window_size(int* column, int* row, int* width, int* height) {
    // Refreshes Term from the system before reporting, so a resized window is noticed at the next
    // call. The old size is kept for the case where no new one can be had.
    int old_width = Term.width, old_height = Term.height;
    Term.width = Term.height = 0;
    struct winsize ws;
    if (ioctl(1, TIOCGWINSZ, &ws) == 0) {
        Term.width = ws.ws_col;
        Term.height = ws.ws_row;
    }
    // COLUMNS is consulted only when the system gave no width; text that is not a number becomes
    // 0.
    if (Term.width == 0) {
        if (const char* c = getenv("COLUMNS")) Term.width = atoi(c);
        if (Term.width < 0) Term.width = 0;
    }
    // Width and height are replaced together: if either is still 0, the previous pair comes back.
    if (Term.width == 0 || Term.height == 0) {
        Term.width = old_width;
        Term.height = old_height;
    }
    *column = Term.column;
    *row = Term.row;
    *width = Term.width;
    *height = Term.height;
}

static const char* cap(int row) { return TermCaps[row].value; }

static void out_cap(int row, int a, int b, int count) {
    int params[2] = {a, b};
    out(term_expand_capability(cap(row), params, count));
}

// Does no range check; callers clamp first. It picks the shortest form: a newline for straight
// down one row, a carriage return for column 0 of the same row, otherwise cm, which takes the row
// before the column. The collected row text is dropped because it only covers characters written
// since the last move.
void term_move_cursor(int column, int row) {
    Term.row_text_length = 0;
    if (column == Term.column && row == Term.row + 1) out("\n");
    else if (column == 0 && row == Term.row) out("\r");
    else if (cap(TERM_CAP_CM)) out_cap(TERM_CAP_CM, row, column, 2);
    Term.column = column;
    Term.row = row;
}

void term_goto(int column, int row) {
    // The keep marker is resolved before clamping, which would otherwise treat it as a position.
    if (column == TERM_KEEP) column = Term.column;
    if (row == TERM_KEEP) row = Term.row;
    if (column < 0) column = 0;
    if (row < 0) row = 0;
    if (column >= Term.width) column = Term.width - 1;
    if (row >= Term.height) row = Term.height - 1;
    term_move_cursor(column, row);
}

// May return zero or less when there is no room; the callers then do nothing.
static int limit(int n, int room) { return n > room ? room : n; }

// Stops at the last column: with width 80 and column 75, a move of 10 becomes 4 and ends at 79.
void term_right(int n) {
    n = limit(n, Term.width - 1 - Term.column);
    if (n <= 0) return;
    if (cap(TERM_CAP_RI)) {
        out_cap(TERM_CAP_RI, n, 0, 1);
        Term.column += n;
        Term.row_text_length = 0;
    } else {
        term_move_cursor(Term.column + n, Term.row);
    }
}

void term_left(int n) {
    n = limit(n, Term.column);
    if (n <= 0) return;
    if (cap(TERM_CAP_LE)) {
        out_cap(TERM_CAP_LE, n, 0, 1);
        Term.column -= n;
        Term.row_text_length = 0;
    } else {
        term_move_cursor(Term.column - n, Term.row);
    }
}

// Stops at the bottom row and so never scrolls, unlike term_newline.
void term_down(int n) {
    n = limit(n, Term.height - 1 - Term.row);
    if (n <= 0) return;
    if (cap(TERM_CAP_DO)) {
        out_cap(TERM_CAP_DO, n, 0, 1);
        Term.row += n;
        Term.row_text_length = 0;
    } else {
        term_move_cursor(Term.column, Term.row + n);
    }
}

void term_up(int n) {
    n = limit(n, Term.row);
    if (n <= 0) return;
    if (cap(TERM_CAP_UP)) {
        out_cap(TERM_CAP_UP, n, 0, 1);
        Term.row -= n;
        Term.row_text_length = 0;
    } else {
        term_move_cursor(Term.column, Term.row - n);
    }
}

// These three leave the cursor where it is, so the tracked position is not touched.
void term_clear_eol() { if (cap(TERM_CAP_CE)) out_cap(TERM_CAP_CE, 0, 0, 0); }
void term_insert_chars(int n) { if (cap(TERM_CAP_IC)) out_cap(TERM_CAP_IC, n, 0, 1); }
void term_delete_chars(int n) { if (cap(TERM_CAP_DC)) out_cap(TERM_CAP_DC, n, 0, 1); }

void term_clear_screen() {
    if (cap(TERM_CAP_CL)) out_cap(TERM_CAP_CL, 0, 0, 0);
    // The clear string also homes the cursor, as the built-in ESC [H ESC [J shows.
    Term.column = Term.row = 0;
    Term.row_text_length = 0;
}

struct CodeRange { uint32_t first, last; };
static const CodeRange ZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
};
static const CodeRange DoubleWidth[] = {
    {0x1100, 0x115F}, {0x231A, 0x231B}, {0x2329, 0x232A}, {0x23E9, 0x23EC}, {0x2E80, 0x303E},
    {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA000, 0xA4CF}, {0xA960, 0xA97F},
    {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE10, 0xFE19}, {0xFE30, 0xFE6F}, {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

int term_char_width(uint32_t code) {
    // No range in either table starts below 0x300, so common text skips both searches.
    if (code < 0x300) return 1;
    for (const CodeRange& r : ZeroWidth)
        if (code >= r.first && code <= r.last) return 0;
    for (const CodeRange& r : DoubleWidth)
        if (code >= r.first && code <= r.last) return 2;
    return 1;
}

// Decodes exactly one character; n must equal the length its first byte announces, otherwise the
// result is 0xFFFD.
uint32_t term_utf8_code(const uint8_t* p, size_t n) {
    if (n == 0) return 0xFFFD;
    if (p[0] < 0x80) return p[0];
    size_t want = p[0] >= 0xF0 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC0 ? 2 : 0;
    if (want == 0 || n != want) return 0xFFFD;
    // The mask keeps the payload bits of the first byte. For E2 82 AC it is 0x0F, leaving 2; the
    // next bytes add six bits each, giving 0x82 and then 0x20AC.
    uint32_t code = p[0] & (0x7F >> want);
    for (size_t i = 1; i < n; i++) {
        if ((p[i] & 0xC0) != 0x80) return 0xFFFD;
        code = code << 6 | (p[i] & 0x3F);
    }
    return code;
}

// Mirrors the terminal's own wrapping and sends nothing. On the bottom row the row number stays,
// since the screen scrolls instead.
static void column_forward() {
    if (++Term.column >= Term.width) {
        Term.column = 0;
        Term.row_text_length = 0;
        if (Term.row < Term.height - 1) Term.row++;
    }
}

// A character's first byte advances one column at once, and its last byte corrects that when the
// real width is known. E4 B8 AD builds 4, 0x138 and 0x4E2D, which is double width, so a second
// column is added.
void term_put_char(uint8_t byte) {
    term_output((const char*)&byte, 1);
    // Once the buffer is full, bytes still reach the terminal but are no longer recorded.
    if (Term.row_text_length < TERM_ROW_TEXT_SIZE) Term.row_text[Term.row_text_length++] = (char)byte;
    if (Term.utf8 && (byte & 0xC0) == 0x80) {   // inside a character: its last byte sets its width
        // A continuation byte that belongs to no character takes no column.
        if (Term.code_left <= 0) return;
        Term.code = Term.code << 6 | (byte & 0x3F);
        if (--Term.code_left > 0) return;
        int width = term_char_width(Term.code);
        if (width == 2) column_forward();
        else if (width == 0 && Term.column > 0) Term.column--;
        return;
    }
    // Any other byte abandons a character left unfinished.
    Term.code_left = 0;
    if (Term.utf8 && byte >= 0xC0) {
        Term.code_left = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
        Term.code = byte & (0x7F >> (Term.code_left + 1));
    }
    column_forward();
}

// Keeps the column; plain_byte makes the return to column 0 separately.
void term_newline() {
    out("\n");
    if (Term.row < Term.height - 1) Term.row++;
    Term.row_text_length = 0;
}

void term_scroll_back() {
    // ESC M moves up one row, or scrolls the screen down when already at the top, where the
    // tracked row stays 0.
    out("\033M");
    if (Term.row > 0) Term.row--;
    Term.row_text_length = 0;
}

void term_page_up() {}
void term_page_down() {}

// ---- the output interpreter ----

static int tab_size() {
    Cell* t = boot_system_field("console", "tab-size");
    // A size of at least 1 is required, since plain_byte divides by it. Anything outside 1 to 255
    // or not an integer gives 4.
    if (t && t->type == T_INTEGER && val_int(t) > 0 && val_int(t) < 256) return (int)val_int(t);
    return 4;
}

static void sequence_reset() {
    Term.output_state = 0;
    // -1 means no digits were given, which sequence_final must tell apart from an explicit 0.
    Term.first = Term.second = -1;
    Term.second_seen = 0;
    Term.sequence_length = 0;
}

// Sends a sequence this interpreter does not handle on to the terminal as ordinary bytes. State 3
// makes plain_byte output the leading escape rather than start a new sequence, which would recurse
// without end.
static void sequence_replay() {
    Term.output_state = 3;
    int n = Term.sequence_length;
    uint8_t bytes[TERM_SEQUENCE_SIZE];
    memcpy(bytes, Term.sequence, (size_t)n);
    for (int i = 0; i < n; i++) term_put_console_char(bytes[i]);
    sequence_reset();
}

// Appends when there is room; a sequence that would outgrow the buffer is replayed as text.
static bool sequence_append(uint8_t byte) {
    if (Term.sequence_length >= TERM_SEQUENCE_SIZE) return false;
    Term.sequence[Term.sequence_length++] = byte;
    return true;
}

// Queues the answer as console input, so the program reads it as if the terminal had replied.
static void report(int a, int b) {
    char text[48];
    snprintf(text, sizeof text, "\033[%d;%dR", a, b);
    con_queue_input_text(text);
}

static void sequence_final(uint8_t byte) {
    // An omitted number counts as 1, so ESC [A moves up one row, while ESC [0A moves nowhere.
    int first = Term.first < 0 ? 1 : Term.first;
    int second = Term.second < 0 ? 1 : Term.second;
    switch (byte) {
    case '@': term_insert_chars(first); break;
    case 'A': term_up(first); break;
    case 'B': term_down(first); break;
    case 'C': term_right(first); break;
    case 'D': term_left(first); break;
    // Sequences give the row first and count from 1; term_goto takes the column first and counts
    // from 0.
    case 'H': case 'f': term_goto(second - 1, first - 1); break;
    case 'J': term_clear_screen(); break;
    case 'K': term_clear_eol(); break;
    case 'P': term_delete_chars(first); break;
    case 'n': {
        int c, r, w, h;
        term_window_size(&c, &r, &w, &h);
        // With the cursor at column 4, row 2, the reply is ESC [3;5R.
        if (first == 6) report(r + 1, c + 1);
        else if (first == 7) report(h, w);
        break;
    }
    case '~':
        if (first == 5) term_page_up();
        else if (first == 6) term_page_down();
        break;
    default:
        // An unknown final byte joins the sequence before the replay. If there is no room, the
        // sequence is replayed first and the byte then handled on its own.
        if (!sequence_append(byte)) {
            sequence_replay();
            term_put_console_char(byte);
        } else {
            sequence_replay();
        }
        return;
    }
    sequence_reset();
}

static void plain_byte(uint8_t byte) {
    switch (byte) {
    case '\b': term_left(1); break;
    case '\t': {
        int size = tab_size();
        // Fills with spaces up to the next stop: column 10 with size 4 needs 4 - 2 = 2.
        for (int n = size - Term.column % size; n > 0; n--) term_put_console_char(' ');
        break;
    }
    case '\n':
        wait_poll_standing();
        term_newline();
        // Raw mode turned newline translation off, so the carriage return has to be made here.
        if (!boot_system_value(0)) term_goto(0, TERM_KEEP);
        break;
    case '\r': term_goto(0, Term.row); break;
    case '\f':
        term_goto(0, 0);
        term_clear_screen();
        break;
    case 27:
        // In state 3 an escape belongs to a replay and is plain output.
        if (Term.output_state == 0) {
            Term.output_state = 1;
            Term.sequence[0] = 27;
            Term.sequence_length = 1;
        } else {
            term_put_char(byte);
        }
        break;
    default: term_put_char(byte);
    }
}

// States are 0 for text, 1 after an escape, 2 after ESC [ and 3 during a replay. The state lives
// in Term, so a sequence may be split across several writes.
void term_put_console_char(uint8_t byte) {
    switch (Term.output_state) {
    case 0: case 3: plain_byte(byte); return;
    case 1:
        if (byte == '[') {
            Term.output_state = 2;
            Term.sequence[1] = '[';
            Term.sequence_length = 2;
            return;
        }
        // Only ESC [ sequences are interpreted; an escape followed by another byte is passed
        // through whole.
        sequence_append(byte);
        sequence_replay();
        return;
    default: break;
    }
    if (byte >= '0' && byte <= '9') {
        if (!sequence_append(byte)) {
            sequence_replay();
            // The replay has reset the state to 0, so this byte is now taken as text.
            term_put_console_char(byte);
            return;
        }
        int* p = Term.second_seen ? &Term.second : &Term.first;
        // Growth stops above 99999, so the largest value is 999999 and the int cannot overflow.
        // The digits themselves are still stored for a replay.
        int v = *p < 0 ? 0 : *p;
        *p = v > 99999 ? v : v * 10 + (byte - '0');   // long runs stop growing
        return;
    }
    if (byte == ';') {
        if (!sequence_append(byte)) {
            sequence_replay();
            term_put_console_char(byte);
            return;
        }
        // Only two numbers are kept. A second semicolon replays what has arrived, and the rest
        // follows as text, so the terminal still receives a longer sequence such as ESC [38;5;1m
        // complete.
        if (Term.second_seen) sequence_replay();
        else Term.second_seen = 1;
        return;
    }
    sequence_final(byte);
}

// Returns the escape flag. It is tested before each byte, so once it is set the remaining bytes
// are not written.
int term_write_raw(const char* bytes, uint64_t len) {
    con_setup();
    wait_poll_standing();
    for (uint64_t i = 0; i < len && Console.escape == 0; i++) {
        term_put_console_char((uint8_t)bytes[i]);
        // Polls after every 100 bytes so that a long write does not hold up standing work.
        if (i % 100 == 99) wait_poll_standing();
    }
    return Console.escape;
}
