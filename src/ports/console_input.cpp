// Console input on a terminal: the key decoder fed by a standing wait item, the lone Escape
// key, the line editor (history, Tab completion) and the multi-line reader; the plain
// standard-input reader and plain output when standard input or output is no terminal.
// Relies on term.h for output, wait.h for waiting, the port layer for system/ports.
#include "console_input.h"
#include "devterm.h"
#include "port_hooks.h"
#include "term.h"
#include "wait.h"
#include "ports/signals.h"
#include "interp/boot.h"
#include "interp/debug.h"
#include "interp/eval.h"
#include "interp/literal.h"
#include "interp/mold.h"
#include "interp/options.h"
#include "ports/port.h"
#include "ports/security.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <strings.h>
#include <sys/select.h>
#include <unistd.h>
#include <vector>

ConsoleState Console;
int (*con_byte_source)(uint8_t* byte) = con_read_byte;

enum { ESCAPE_WAIT_MS = 500 };

static int64_t now_us() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

// Both standard streams are terminals and the console is wanted: the only case in which
// anything but the plain bytes reaches standard output.
bool con_terminal_output() {
    static int answer = -1;
    if (answer < 0)
        answer = isatty(0) && isatty(1) && !(Options.flags & (OPT_NO_CONSOLE | OPT_CGI));
    return answer;
}

bool con_interactive() { return isatty(0); }

bool con_prompting() {
    if (!con_terminal_output()) return isatty(0) && isatty(1);
    con_setup();
    return Console.prompting;
}

// ---- set-up ----

static int pending_ready() { return !Console.pending.empty(); }
static int escape_pending() { return Console.escape != 0; }
static int pending_check(fd_set*, fd_set*, fd_set*) { return pending_ready(); }
static int escape_check(fd_set*, fd_set*, fd_set*) { return escape_pending(); }
// On a terminal: keys decoded by the standing reader, and the Escape key, which also wakes a
// console wait.
static const WaitSource TerminalInputSource = {"console", wait_kind_bit(WAIT_CONSOLE), nullptr, pending_check, nullptr};
static const WaitSource EscapeSource = {
    "escape", wait_kind_bit(WAIT_ESCAPE) | wait_kind_bit(WAIT_CONSOLE), nullptr, escape_check, nullptr,
};

void con_setup() {
    if (Console.set_up) return;
    Console.set_up = 1;
    Console.prompting = 1;
    if (!con_terminal_output()) return;
    if (term_init()) {
        Console.terminal = 1;
        WaitItem* reader = wait_item_alloc();
        reader->kind = WAIT_READ;
        reader->value = 0;
        reader->flags = WAIT_POLLED;
        reader->callback_mode = 1;
        reader->callback = con_read_key;
        wait_standing_add(reader);
        wait_source_register(&TerminalInputSource);
        wait_source_register(&EscapeSource);
    } else {
        Console.prompting = 0;
    }
    term_put_console_char('\f');
}

// ---- pending input ----

int con_queue_input_byte(uint8_t byte) {
    if (Console.escape == 0) Console.pending.push_back((char)byte);
    return Console.escape;
}

int con_queue_input_text(const char* text) {
    for (; *text; text++) con_queue_input_byte((uint8_t)*text);
    return Console.escape;
}

int con_input_count() {
    if (!Console.set_up) return 0;
    wait_poll_standing();
    return (int)Console.pending.size();
}

// ---- the key decoder ----

int con_read_byte(uint8_t* byte) {
    for (;;) {
        fd_set rs;
        FD_ZERO(&rs);
        FD_SET(0, &rs);
        struct timeval tv = {0, 0};
        int n = select(1, &rs, nullptr, nullptr, &tv);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        break;
    }
    for (;;) {
        ssize_t n = read(0, byte, 1);
        if (n == 1) return 1;
        if (n < 0 && errno == EINTR) {
            sig_poll();
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        dev_term_fatal_exit("VANTU console error (1)");
    }
}

static void timer_remove() {
    if (!Console.timer) return;
    wait_standing_remove(Console.timer);
    Console.timer = nullptr;
}

static void queue_mismatch() {
    con_queue_input_byte(27);
    con_queue_input_byte(27);
    for (int i = 1; i < Console.decoder_count; i++) con_queue_input_byte(Console.decoder[i]);
    Console.decoder_state = 0;
    Console.decoder_count = 0;
}

// Compares the collected bytes with the key strings: waits, queues a key, or gives up.
static void decoder_match() {
    int count = Console.decoder_count;
    auto try_keys = [&](const char* keys, const char* canonical) {
        if (!keys) return 0;
        size_t n = strlen(keys);
        if (n < (size_t)count || n >= CON_DECODER_SIZE) return 0;   // longer keys can never be collected
        if (memcmp(keys, Console.decoder, (size_t)count) != 0) return 0;
        if (n > (size_t)count) return 1;
        con_queue_input_text(canonical);
        Console.decoder_state = 0;
        Console.decoder_count = 0;
        return 2;
    };
    for (int row = 0; row < TERM_KEY_ROWS; row++)
        if (try_keys(TermCaps[row].value, TermCaps[row].canonical)) return;
    for (int k = 0; k < TermAliasCount; k++)
        if (try_keys(TermAliases[k].keys, TermCaps[TermAliases[k].row].canonical)) return;
    queue_mismatch();
}

static void decoder_collect(uint8_t byte) {
    if (Console.decoder_count >= CON_DECODER_SIZE) {
        queue_mismatch();
        con_queue_input_byte(byte);
        return;
    }
    Console.decoder[Console.decoder_count++] = byte;
    decoder_match();
}

static void queue_delete() {
    const char* kd = TermCaps[TERM_KEY_DELETE].value;
    const char* kb = TermCaps[TERM_KEY_BACKSPACE].value;
    if ((kd && kd[0] != 127) || (!kd && !kb)) con_queue_input_byte('\b');
    else if (!kd || !kb) con_queue_input_byte(127);
    else con_queue_input_byte(strncmp(kb, kd, strlen(kd)) == 0 ? 127 : '\b');
}

static void decode_byte(uint8_t byte) {
    if (Console.decoder_state == 1) {
        timer_remove();
        Console.decoder[0] = 27;
        Console.decoder_count = 1;
        Console.decoder_state = 2;
    }
    if (Console.decoder_state == 2) {
        decoder_collect(byte);
        return;
    }
    switch (byte) {
    case 27: {
        uint8_t next;
        if (con_byte_source(&next)) {
            Console.decoder[0] = 27;
            Console.decoder[1] = next;
            Console.decoder_count = 2;
            Console.decoder_state = 2;
            decoder_match();   // an ESC and a byte that no key starts with need not wait for more
            return;
        }
        Console.deadline_us = now_us() + ESCAPE_WAIT_MS * 1000;
        Console.decoder_state = 1;
        if (!Console.timer) {
            WaitItem* t = wait_item_alloc();
            wait_item_set_timer(t, ESCAPE_WAIT_MS);
            t->flags = WAIT_POLLED;
            t->callback_mode = 1;
            t->callback = con_escape_timeout;
            Console.timer = t;
            wait_standing_add(t);
        }
        return;
    }
    case 0x9B:
        Console.decoder[0] = 27;
        Console.decoder[1] = '[';
        Console.decoder_count = 2;
        Console.decoder_state = 2;
        return;
    case 127: queue_delete(); return;
    case 2: con_queue_input_text(TermCaps[TERM_KEY_HOME].canonical); return;
    case 5: con_queue_input_text(TermCaps[TERM_KEY_END].canonical); return;
    default: con_queue_input_byte(byte);
    }
}

void con_read_key(WaitItem*) {
    uint8_t byte;
    while (con_byte_source(&byte)) decode_byte(byte);
}

void con_escape_timeout(WaitItem*) {
    if (!Console.timer) return;
    if (Console.decoder_state == 1 && now_us() < Console.deadline_us) return;
    timer_remove();
    if (Console.decoder_state != 1) return;
    Console.decoder_state = 0;
    if (!con_break()) {
        con_queue_input_byte(27);   // the Escape key as the line editor sees it: ignored
        con_queue_input_byte(27);
    }
}

int con_break() {
    if (!boot_system_value(0)) return 0;
    Cell* b = boot_system_field("console", "break");
    if (!b) return 0;
    if (type_is_any_word(b->type) && strcasecmp(sym_name(val_word_sym(b)), "signal") == 0) {
        GcHold hold;
        PortHooks.escape_signal();
    }
    if (b->type != T_LOGIC || !val_logic(b)) return 0;
    Console.escape = CON_ESCAPE;
    Console.pending.clear();
    return 1;
}

int con_poll_escape() {
    if (Console.terminal) wait_poll_standing();
    return Console.escape;
}

void con_clear_escape() {
    Console.escape = 0;
    Console.pending.clear();
}

void con_show_escape() {
    con_clear_escape();
    Cell* e = boot_system_field("console", "escape");
    if (e) {
        Cell text = *e;
        mold_print(&text, 64, false);
    }
    dbg_newline();
}

int con_wait_input(int milliseconds) {
    WaitList list{nullptr, nullptr};
    if (milliseconds) {
        WaitItem* t = wait_item_alloc();
        wait_item_set_timer(t, (uint32_t)milliseconds);
        wait_list_append(&list, t);
    }
    WaitItem* c = wait_item_alloc();
    c->kind = WAIT_CONSOLE;
    wait_list_append(&list, c);
    int fired = -1;
    Cell error;
    bool ok = err_try([&] { fired = wait_run(&list); }, &error);
    wait_list_clear(&list);
    return ok ? fired > 0 : -1;
}

// Waits until input is pending; false when the Escape key broke in.
static bool wait_pending(const char* fatal) {
    while (Console.pending.empty()) {
        if (Console.escape) return false;
        if (con_wait_input(0) < 0) dev_term_fatal_exit(fatal);
    }
    return true;
}

// ---- history ----

static Cell* history_block() {
    Cell* h = boot_system_field("console", "history");
    return h && h->type == T_BLOCK ? h : nullptr;
}

void con_history_add(const char* text, uint64_t len) {
    while (len && *text == ' ') text++, len--;
    Cell* h = history_block();
    if (!h || !len) return;
    GcHold hold;
    Series* block = val_series(h);
    uint32_t from = val_index(h);
    for (uint32_t i = from; i < block->tail; i++) {
        Cell* e = ser_cell(block, i);
        if (e->type != T_STRING) continue;
        Series* s = val_series(e);
        uint64_t at = val_index(e) > s->tail ? s->tail : val_index(e);
        if (s->tail - at == len && memcmp(s->data + at, text, len) == 0) {
            Cell entry = *e;
            ser_remove(block, i, 1);
            ser_insert(block, from, &entry, 1);
            return;
        }
    }
    Cell entry;
    val_init_string(&entry, text, len);
    ser_insert(block, from, &entry, 1);
}

// Entry n, 1 the newest; false when there is no such entry.
static bool history_entry(int n, std::string* out) {
    out->clear();
    if (n == 0) return true;
    Cell* h = history_block();
    if (!h) return false;
    Series* block = val_series(h);
    uint32_t from = val_index(h);
    if (from >= block->tail || (uint32_t)n > block->tail - from) return false;
    Cell* e = ser_cell(block, from + (uint32_t)n - 1);
    if (e->type == T_STRING) {
        Series* s = val_series(e);
        uint64_t at = val_index(e) > s->tail ? s->tail : val_index(e);
        out->assign((const char*)s->data + at, s->tail - at);
    }
    return true;
}

// ---- the line editor ----

struct Editor {
    int start;          // screen column of offset 0
    int width;
    uint64_t cursor;    // offset of the cursor in the line
    int64_t column;     // screen columns of the line before the cursor
    int history;
    std::string prompt; // what the row held before offset 0, to draw again; empty when unknown
};

static void put_bytes(const char* bytes, uint64_t n) {
    for (uint64_t i = 0; i < n; i++) term_put_console_char((uint8_t)bytes[i]);
}

static void put_text(const char* text) { put_bytes(text, strlen(text)); }

// With a UTF-8 locale a character is a lead byte and its continuation bytes, as wide on the
// screen as the terminal draws it; otherwise every byte is a character one column wide.
static bool continuation(uint8_t byte) { return Term.utf8 && (byte & 0xC0) == 0x80; }

static uint64_t char_after(uint64_t offset) {
    const std::string& line = Console.line;
    if (offset >= line.size()) return offset + 1;
    do offset++;
    while (offset < line.size() && continuation((uint8_t)line[offset]));
    return offset;
}

static uint64_t char_before(uint64_t offset) {
    const std::string& line = Console.line;
    if (offset == 0) return 0;
    do offset--;
    while (offset > 0 && continuation((uint8_t)line[offset]));
    return offset;
}

// Screen columns of the character from offset to next.
static int char_width(uint64_t offset, uint64_t next) {
    if (!Term.utf8 || (uint8_t)Console.line[offset] < 0x80) return 1;
    return term_char_width(term_utf8_code((const uint8_t*)Console.line.data() + offset, next - offset));
}

// Screen columns of a text written from a row's start.
static int64_t text_columns(const std::string& text) {
    int64_t n = 0;
    for (size_t i = 0; i < text.size();) {
        size_t next = i + 1;
        if (Term.utf8 && (uint8_t)text[i] >= 0x80) {
            while (next < text.size() && continuation((uint8_t)text[next])) next++;
            n += term_char_width(term_utf8_code((const uint8_t*)text.data() + i, next - i));
        } else {
            n += (uint8_t)text[i] >= 32 ? 1 : 0;
        }
        i = next;
    }
    return n;
}

// Screen columns of the characters from offset `from` to offset `to` (blanks past the line's
// end count one each): the work is that stretch, never the line from its start.
static int64_t span_columns(uint64_t from, uint64_t to) {
    const std::string& line = Console.line;
    int64_t n = 0;
    uint64_t i = from;
    while (i < to && i < line.size()) {
        uint64_t next = char_after(i);
        n += char_width(i, next);
        i = next;
    }
    return n + (int64_t)(to > i ? to - i : 0);
}

// The screen column (within the line) of an offset, counted from the cursor's.
static int64_t column_at(const Editor* ed, uint64_t offset) {
    if (offset >= ed->cursor) return ed->column + span_columns(ed->cursor, offset);
    return ed->column - span_columns(offset, ed->cursor);
}

// Writes the line's row `row` (row 0 holds the prompt) from the row's first column up to the
// position `stop`. Only writing moves the cursor, from a carriage return: where the row is on
// the screen need not be known.
static void write_row(const Editor* ed, int64_t row, int64_t stop) {
    const std::string& line = Console.line;
    int64_t width = ed->width > 0 ? ed->width : 80;
    int64_t first = row * width, pos = first, at = ed->start;   // pos: the cursor's; at: character i's
    term_put_console_char('\r');
    if (row == 0 && !ed->prompt.empty()) {
        put_bytes(ed->prompt.data(), ed->prompt.size());
        pos = ed->start;
    }
    uint64_t i = 0;
    while (i < line.size() && at < first) {
        uint64_t next = char_after(i);
        at += char_width(i, next);
        i = next;
    }
    while (pos < stop) {
        if (pos < at) {   // a prompt not known, or a wide character begun on the row before
            term_put_console_char(' ');
            pos++;
            continue;
        }
        if (i >= line.size()) break;
        uint64_t next = char_after(i);
        int w = char_width(i, next);
        if (at + w > stop) break;
        put_bytes(line.data() + i, next - i);
        pos = at += w;
        i = next;
    }
}

// Scrolls the screen a row (down when `up`, so that the row above the top comes into view)
// and draws the line's row `row` there; the cursor ends at `column` of it.
static void draw_row(Editor* ed, int64_t row, int64_t column, bool up) {
    int64_t width = ed->width > 0 ? ed->width : 80;
    if (up) term_scroll_back();
    else term_newline();
    int screen_row = Term.row;
    write_row(ed, row, (row + 1) * width);
    Term.row = screen_row;   // a row written whole leaves the cursor on it, whatever the count says
    write_row(ed, row, row * width + column);
}

// Moves the screen cursor from column `from` of the edited line, where offset `at` is, to
// column `to`: back with backspaces, forward by writing the characters again.
static void column_move(Editor* ed, int64_t to, int64_t from, uint64_t at) {
    int64_t width = ed->width > 0 ? ed->width : 80;
    int64_t here = ed->start + from, there = ed->start + to;
    while (there % width < here % width) {
        term_put_console_char('\b');
        here--;
    }
    while (there % width > here % width) {
        if (at < Console.line.size()) {
            uint64_t next = char_after(at);
            put_bytes(Console.line.data() + at, next - at);
            here += char_width(at, next);
            at = next;
        } else {
            term_put_console_char(' ');
            here++;
        }
    }
    while (there % width < here % width) {   // a wide character went past the column
        term_put_console_char('\b');
        here--;
    }
    // A line taller than the screen has rows off its top or bottom: those are scrolled back
    // into view and drawn again, never reached by a cursor move the terminal stops short of.
    for (; there / width < here / width; here -= width) {
        if (Term.row > 0) put_text("\033[A");
        else draw_row(ed, here / width - 1, here % width, true);
    }
    for (; there / width > here / width; here += width) {
        if (Term.row < Term.height - 1) put_text("\033[B");
        else draw_row(ed, here / width + 1, here % width, false);
    }
}

static void move_to(Editor* ed, uint64_t to) {
    int64_t column = column_at(ed, to);
    column_move(ed, column, ed->column, ed->cursor);
    ed->cursor = to;
    ed->column = column;
}

static void replace_line(Editor* ed, const std::string& text) {
    move_to(ed, 0);
    int64_t old = span_columns(0, Console.line.size());
    for (int64_t i = 0; i < old; i++) term_put_console_char(' ');
    Console.line = text;
    column_move(ed, 0, old, Console.line.size());
    put_bytes(Console.line.data(), Console.line.size());
    ed->cursor = Console.line.size();
    ed->column = span_columns(0, Console.line.size());
}

// Where the rewrite of an edit at the cursor begins. A mark of no width at the cursor is drawn
// in the cell of the character it follows, which only writing that character again clears:
// the rewrite begins there.
static uint64_t rewrite_from(const Editor* ed) {
    const std::string& line = Console.line;
    uint64_t from = ed->cursor;
    if (from >= line.size() || char_width(from, char_after(from)) != 0) return from;
    while (from > 0) {
        from = char_before(from);
        if (char_width(from, char_after(from)) != 0) break;
    }
    return from;
}

// Steps the screen cursor back to offset `from` (at or before the cursor) and writes the line
// from there to its end.
static void rewrite_tail(Editor* ed, uint64_t from) {
    column_move(ed, column_at(ed, from), ed->column, ed->cursor);
    put_bytes(Console.line.data() + from, Console.line.size() - from);
}

static void delete_at_cursor(Editor* ed) {
    std::string& line = Console.line;
    if (ed->cursor >= line.size()) return;
    uint64_t from = rewrite_from(ed);
    uint64_t next = char_after(ed->cursor);
    int width = char_width(ed->cursor, next);
    line.erase(ed->cursor, next - ed->cursor);
    rewrite_tail(ed, from);
    for (int i = 0; i < width; i++) term_put_console_char(' ');   // the columns it took
    column_move(ed, ed->column, column_at(ed, line.size()) + width, line.size());
}

// Inserts characters (whole ones) at the cursor: the cost is theirs and the rest of the line's.
static void insert_at_cursor(Editor* ed, const char* bytes, uint64_t n) {
    std::string& line = Console.line;
    uint64_t from = rewrite_from(ed);
    line.insert(ed->cursor, bytes, n);
    rewrite_tail(ed, from);
    int64_t end = column_at(ed, line.size());
    int64_t column = column_at(ed, ed->cursor + n);
    column_move(ed, column, end, line.size());
    ed->cursor += n;
    ed->column = column;
}

static void queue_front(const std::string& text) { Console.pending.insert(0, text); }

static std::string cell_text(const Cell* c) {
    if (!type_is_any_string(c->type) || c->type == T_BINARY) return std::string();
    Series* s = val_series(c);
    uint64_t at = val_index(c) > s->tail ? s->tail : val_index(c);
    return std::string((const char*)s->data + at, s->tail - at);
}

static void file_matches(const std::string& word, std::vector<std::string>* matches, std::string* typed) {
    size_t slash = word.rfind('/');
    *typed = slash == std::string::npos ? word.substr(1) : word.substr(slash + 1);
    Cell* lookup = boot_system_field("console", "lookup");
    if (!lookup || lookup->type != T_FUNCTION) return;
    Cell file;
    if (!lit_file((const uint8_t*)word.data(), word.size(), &file)) return;
    Series* call = ser_make_block(nullptr, 2);
    Cell callv;
    val_init_series(&callv, T_BLOCK, call, 0);
    GcProtect keep;
    gc_protect_value(&callv);
    *ser_append_cell(call) = *lookup;
    *ser_append_cell(call) = file;
    // the user asked for no read: a folder the policy would ask about gives no matches
    struct NoAsking {
        NoAsking() { sec_no_asking(true); }
        ~NoAsking() { sec_no_asking(false); }
    } quiet;
    Cell result = *eval_try(call, 0, true);
    if (result.type != T_BLOCK) return;
    Series* b = val_series(&result);
    for (uint32_t i = val_index(&result); i < b->tail; i++) {
        std::string t = cell_text(ser_cell(b, i));
        if (t.compare(0, typed->size(), *typed) == 0 && t.size() >= typed->size()) matches->push_back(t);
    }
}

static void word_matches(const std::string& word, std::vector<std::string>* matches) {
    Context* g = GlobalContext;
    for (uint32_t slot = 1; slot < ctx_slots(g); slot++) {
        Cell* key = ctx_key(g, slot);
        if (!type_is_any_word(key->type) || ctx_value(g, slot)->type == T_UNSET) continue;
        const char* name = sym_name(val_word_sym(key));
        if (strncmp(name, word.c_str(), word.size()) == 0) matches->push_back(name);
    }
}

static void complete(Editor* ed) {
    Console.tab_count++;
    const std::string& line = Console.line;
    size_t begin = ed->cursor;
    while (begin > 0 && line[begin - 1] != ' ') begin--;
    while (begin < ed->cursor && line[begin] == '[') begin++;
    std::string word = line.substr(begin, ed->cursor - begin);
    if (word.empty()) return;
    std::vector<std::string> matches;
    std::string typed = word;
    bool file = word[0] == '%';
    if (file) file_matches(word, &matches, &typed);
    else word_matches(word, &matches);
    if (matches.empty()) return;
    if (matches.size() == 1) {
        queue_front(matches[0].substr(typed.size()) + (file ? "" : " "));
        Console.tab_count = 0;
        return;
    }
    if (Console.tab_count == 1) {
        std::string shared;
        for (size_t at = typed.size();; at++) {
            if (at >= matches[0].size()) break;
            char c = matches[0][at];
            bool same = true;
            for (const std::string& m : matches) same = same && at < m.size() && m[at] == c;
            if (!same) break;
            shared += c;
        }
        if (!shared.empty()) {
            queue_front(shared);
            Console.tab_count = 0;
        }
        return;
    }
    // The second Tab in a row lists the candidates and writes the line again below them.
    std::string keep = line;
    uint64_t cursor = ed->cursor;
    replace_line(ed, std::string());
    Console.line = keep;
    put_text("\r\n");
    for (size_t i = 0; i < matches.size(); i++) {
        if (i) term_put_console_char(' ');
        put_bytes(matches[i].data(), matches[i].size());
    }
    put_text("\r\n");
    ed->start = Term.column;
    put_bytes(Console.line.data(), Console.line.size());
    ed->cursor = Console.line.size();
    ed->column = span_columns(0, Console.line.size());
    move_to(ed, cursor);
    Console.tab_count = 0;
}

static bool next_byte(uint8_t* byte) {
    if (!wait_pending("VANTU console error (4)")) return false;
    *byte = (uint8_t)Console.pending[0];
    Console.pending.erase(0, 1);
    return true;
}

static void escape_key(Editor* ed) {
    uint8_t b, c;
    if (!next_byte(&b) || b == 27 || !next_byte(&c)) return;
    switch (c) {
    case 'A': {
        std::string entry;
        if (history_entry(ed->history + 1, &entry)) {
            ed->history++;
            replace_line(ed, entry);
        }
        return;
    }
    case 'B': {
        if (ed->history > 0) ed->history--;
        std::string entry;
        history_entry(ed->history, &entry);
        replace_line(ed, entry);
        return;
    }
    case 'C':
        if (ed->cursor < Console.line.size()) {
            uint64_t next = char_after(ed->cursor);
            put_bytes(Console.line.data() + ed->cursor, next - ed->cursor);
            ed->column += char_width(ed->cursor, next);
            ed->cursor = next;
        }
        return;
    case 'D':
        if (ed->cursor > 0) move_to(ed, char_before(ed->cursor));
        return;
    default: break;
    }
    if (c >= '1' && c <= '9') {
        int number = c - '0';
        while (!Console.pending.empty() && Console.pending[0] >= '0' && Console.pending[0] <= '9') {
            if (number < 100000) number = number * 10 + (Console.pending[0] - '0');
            Console.pending.erase(0, 1);
        }
        uint8_t tilde;
        if (!next_byte(&tilde)) return;
        if (number == 1) move_to(ed, 0);
        else if (number == 4) move_to(ed, Console.line.size());
        else if (number == 5) term_page_up();
        else if (number == 6) term_page_down();
        return;
    }
    term_put_console_char(27);
    term_put_console_char(b);
    term_put_console_char(c);
}

static bool plain_byte(uint8_t byte) { return byte >= 32 && byte != 127; }

// Typed or pasted text: the byte taken and the plain bytes pending after it go in as one
// insertion, up to the last whole character. False when not even the first character is whole
// yet (it waits for its bytes).
static bool take_run(Editor* ed, uint8_t byte) {
    const std::string& pending = Console.pending;
    size_t run = 0;
    while (run < pending.size() && plain_byte((uint8_t)pending[run])) run++;
    std::string text(1, (char)byte);
    text.append(pending, 0, run);
    size_t keep = text.size();
    if (Term.utf8) {
        size_t lead = keep;
        while (lead > 0 && continuation((uint8_t)text[lead - 1])) lead--;
        if (lead > 0) {
            uint8_t b = (uint8_t)text[lead - 1];
            size_t want = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            if (keep - (lead - 1) < want) keep = lead - 1;   // its other bytes are still to come
        }
    }
    if (keep == 0) return false;
    Console.pending.erase(0, keep - 1);
    insert_at_cursor(ed, text.data(), keep);
    return true;
}

static int64_t hand_out_line(Series* buffer, uint64_t max) {
    uint64_t rest = Console.line.size() - Console.line_taken;
    uint64_t n = rest < max ? rest : max;
    ser_append(buffer, Console.line.data() + Console.line_taken, n);
    Console.line_taken += n;
    Console.partial = Console.line_taken < Console.line.size();
    if (!Console.partial) {
        Console.line.clear();
        Console.line_taken = 0;
    }
    return (int64_t)n;
}

int64_t con_edit_line(Series* buffer, uint64_t max, bool wait, bool raw) {
    con_setup();
    if (Console.partial) return hand_out_line(buffer, max);
    if (!wait) {
        wait_poll_standing();
        if (Console.escape) return Console.escape;
        if (Console.pending.empty()) return CON_NO_DATA;
    }
    if (raw) {
        while (Console.pending.empty()) {
            if (Console.escape) return 0;
            if (con_wait_input(0) < 0) dev_term_fatal_exit("VANTU console error (3)");
        }
        uint64_t n = Console.pending.size() < max ? Console.pending.size() : max;
        ser_append(buffer, Console.pending.data(), n);
        Console.pending.erase(0, n);
        return (int64_t)n;
    }
    Editor ed;
    int column, row, height;
    term_window_size(&column, &row, &ed.width, &height);
    ed.start = column;
    ed.cursor = 0;
    ed.column = 0;
    ed.history = 0;
    ed.prompt.assign(Term.row_text, (size_t)Term.row_text_length);
    if (text_columns(ed.prompt) != column) ed.prompt.clear();
    Console.line.clear();
    Console.line_taken = 0;
    uint8_t byte;
    while (Console.escape == 0 && next_byte(&byte)) {
        switch (byte) {
        case '\b':
            if (ed.cursor == 0) break;
            move_to(&ed, char_before(ed.cursor));
            delete_at_cursor(&ed);
            break;
        case 127: delete_at_cursor(&ed); break;
        case '\t': complete(&ed); break;
        case '\r': case '\n':
            move_to(&ed, Console.line.size());
            put_text("\r\n");
            wait_poll_standing();
            con_history_add(Console.line.data(), Console.line.size());
            Console.line.push_back('\n');
            return hand_out_line(buffer, max);
        case 27: escape_key(&ed); break;
        default:
            Console.tab_count = 0;
            if (byte >= 32 && take_run(&ed, byte)) break;
            if (byte >= 32) {
                // A UTF-8 character goes in whole: its lead byte says how many follow.
                char bytes[4] = {(char)byte};
                uint64_t n = 1, want = !Term.utf8 || byte < 0xC0 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
                while (n < want && wait_pending("VANTU console error (4)") && continuation((uint8_t)Console.pending[0])) {
                    bytes[n++] = Console.pending[0];
                    Console.pending.erase(0, 1);
                }
                insert_at_cursor(&ed, bytes, n);
            }
        }
    }
    Console.partial = 0;
    move_to(&ed, Console.line.size());
    Console.line.clear();
    Console.line_taken = 0;
    return Console.escape;
}

// ---- lines and whole inputs for the console loop ----

int64_t con_read_line(Series* buffer) {
    Cell* in = boot_system_field("ports", "input");
    if (!in || in->type != T_PORT) return CON_INPUT_CLOSED;
    Cell port = *in, one;
    val_init_integer(&one, 1);
    Cell r = *port_do_action(&port, A_PICK, &one, nullptr, nullptr);
    if (Console.escape < 0) return Console.escape;
    if (r.type != T_STRING) return CON_INPUT_CLOSED;
    std::string t = cell_text(&r);
    ser_append(buffer, t.data(), t.size());
    return (int64_t)t.size();
}

static void continuation_prompt(char open, int levels) {
    std::string p(1, open);
    p.append((size_t)levels * 4, ' ');
    con_write(p.data(), p.size());
}

static int64_t terminal_read_input(Series* buffer) {
    ser_set_tail(buffer, 0);
    int brackets = 0, braces = 0;
    uint64_t line_start = 0;
    for (;;) {
        int64_t n = con_read_line(buffer);
        if (n < 0) return n;
        bool in_string = false;
        for (uint64_t i = line_start; i < line_start + (uint64_t)n; i++) {
            uint8_t c = buffer->data[i];
            if (in_string) {
                if (c == '^') i++;
                else if (c == '"' && braces <= 0) in_string = false;
                continue;
            }
            if (c == '"' && braces <= 0) in_string = true;
            else if (c == '[' && braces <= 0) brackets++;
            else if (c == ']' && braces <= 0) brackets--;
            else if (c == '{') braces++;
            else if (c == '}') braces--;
        }
        if (in_string) {
            Cell line, quote;
            val_init_string(&line, (const char*)buffer->data + line_start, (uint64_t)n);
            GcProtect keep;
            gc_protect_value(&line);
            val_init_string(&quote, "\"", 1);
            gc_protect_value(&quote);
            err_raise_arg2(ERR_MISSING, &line, &quote);
        }
        if (braces > 0) continuation_prompt('{', braces + (brackets > 0 ? brackets : 0));
        else if (brackets > 0) continuation_prompt('[', brackets);
        else return buffer->tail;
        uint8_t lf = '\n';
        ser_append(buffer, &lf, 1);
        line_start = buffer->tail;
    }
}

// Depth of open blocks, parens and braced strings after the text; quotes close on their line.
static int open_depth(const uint8_t* p, uint64_t n) {
    int depth = 0, braces = 0;
    bool quoted = false;
    for (uint64_t i = 0; i < n; i++) {
        uint8_t c = p[i];
        if (quoted) {
            if (c == '^' && i + 1 < n) i++;
            else if (c == '"' || c == '\n') quoted = false;
            continue;
        }
        if (braces) {
            if (c == '^' && i + 1 < n) i++;
            else if (c == '{') braces++;
            else if (c == '}') braces--;
            continue;
        }
        switch (c) {
        case ';':
            while (i < n && p[i] != '\n') i++;
            break;
        case '"': quoted = true; break;
        case '{': braces++; break;
        case '[': case '(': depth++; break;
        case ']': case ')': if (depth) depth--; break;
        default: break;
        }
    }
    return depth + braces;
}

static int64_t plain_read_input(Series* buffer) {
    ser_set_tail(buffer, 0);
    bool any = false;
    for (;;) {
        int ch;
        bool line = false;
        while ((ch = fgetc(stdin)) != EOF) {
            any = true;
            uint8_t b = (uint8_t)ch;
            ser_append(buffer, &b, 1);
            if (ch == '\n') { line = true; break; }
        }
        if (!line && !any) return CON_INPUT_CLOSED;
        if (!line || open_depth(buffer->data, buffer->tail) <= 0) break;
    }
    return buffer->tail;
}

int64_t con_read_input(Series* buffer) {
    if (con_terminal_output()) {
        con_setup();
        if (Console.terminal) return terminal_read_input(buffer);
    }
    return plain_read_input(buffer);
}

// ---- output ----

static bool port_closed(const Cell* port) { return port_state_flags(port_state(port)) & PF_CLOSED; }

static Cell insert_text(const Cell* port, const char* bytes, uint64_t len) {
    Cell text;
    val_init_string(&text, bytes, len);
    GcProtect keep;
    gc_protect_value(&text);
    Cell p = *port;
    Cell r = *port_do_action(&p, A_INSERT, &text, FalseCell, NoneCell);
    return r;
}

// The echo port keeps the position after each insert, so the copy is in the order written.
static void echo_text(const char* bytes, uint64_t len) {
    Cell* echo = boot_system_field("ports", "echo");
    if (!echo || echo->type != T_PORT || port_closed(echo)) return;
    Cell r = insert_text(echo, bytes, len);
    echo = boot_system_field("ports", "echo");
    if (r.type == T_PORT && echo && echo->type == T_PORT && port_state(&r) == port_state(echo)) *echo = r;
}

// A text that cannot be written (a full device, a closed pipe) is an error, as on the port.
static void plain_write(const char* bytes, uint64_t len) {
    fflush(stdout);
    uint64_t done = 0;
    while (done < len) {
        ssize_t n = write(1, bytes + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {   // a descriptor left non-blocking
            struct pollfd ready = {1, POLLOUT, 0};
            if (poll(&ready, 1, -1) >= 0) continue;
        }
        if (n < 0 && errno == EPIPE) sig_output_closed();
        if (n <= 0) {
            Cell* output = boot_system_field("ports", "output");
            Cell name;
            if (output && output->type == T_PORT && port_field(output, PO_TARGET)->type == T_FILE)
                name = *port_field(output, PO_TARGET);
            else
                val_init_series(&name, T_FILE, ser_make_string("output", 6), 0);
            err_raise_arg1(ERR_WRITE_ERROR, &name);
        }
        done += (uint64_t)n;
    }
}

void con_write(const char* bytes, uint64_t len) {
    if (!con_terminal_output()) {
        echo_text(bytes, len);
        plain_write(bytes, len);
        return;
    }
    Cell* output = boot_system_field("ports", "output");
    if (!output || output->type != T_PORT) {
        term_write_raw(bytes, len);
        return;
    }
    if (port_closed(output)) return;
    Cell out = *output;
    echo_text(bytes, len);
    insert_text(&out, bytes, len);
    if (Console.escape < 0) err_halt();
}

// Polled by the evaluator: Escape at a terminal halts the evaluation.
void con_eval_poll() {
    if (Console.terminal && con_poll_escape() < 0) {
        con_show_escape();
        err_halt();
    }
}
