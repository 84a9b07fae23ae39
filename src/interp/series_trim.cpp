// The trim action on any-string values: whitespace at the ends and of every line, runs of
// whitespace, chosen characters, and indentation relative to the first line.
// Relies on series_actions.h; works in place from the value's index to the tail.
#include <string>
#include "error.h"
#include "series_actions.h"
#include "series_trim.h"
#include "interp/boot_actions.h"

// Rewrites text in place by one of five rules: drop chosen characters, drop every blank, remove
// common indentation, fold whitespace runs, or trim ends and lines. series_trim refuses clashing
// refinements, copies the text from the value's index to its tail, applies the rule, then writes
// the answer back and sets the new tail. The trim helpers see only that copy, so text before the
// index is untouched. Which of the three byte tests a rule uses decides what happens to its
// newlines.
static bool is_blank(uint8_t b) { return b == '\n' || b == ' ' || b == '\r' || b == '\t'; }
// Leaves out the newline, so a scan of one line's blanks stops at its end instead of running into
// the next.
static bool is_line_blank(uint8_t b) { return b == ' ' || b == '\t' || b == '\r'; }
// Wider than is_blank and includes the newline, so trim_lines folds line breaks as well.
static bool is_scan_space(uint8_t b) { return b <= 32 || b == 127 || b == 160; }

[[noreturn]] static void refuse(const char* word) {
    Cell w;
    val_init_word(&w, sym_intern(word, 0));
    err_raise_arg1(ERR_INVALID_PATH, &w);
}

// The first line with text sets the indentation, and later lines lose at most that much: "\n
// a\n      b" has column 4 and becomes "a\n  b". A less indented line loses just the blanks it
// has.
static std::string trim_auto(const std::string& text) {
    uint64_t i = 0;
    while (i < text.size() && is_blank((uint8_t)text[i])) i++;
    uint64_t line_start = 0;
    for (uint64_t k = 0; k < i; k++)
        if (text[k] == '\n') line_start = k + 1;
    int column = 0;
    // A blank other than a space moves to the next multiple of 4, so column 5 becomes 8.
    for (uint64_t k = line_start; k < i; k++) column = text[k] == ' ' ? column + 1 : (column / 4 + 1) * 4;
    std::string out;
    uint64_t k = i;
    while (k < text.size()) {
        uint8_t b = (uint8_t)text[k++];
        out += (char)b;
        if (b != '\n') continue;
        int col = 0;
        while (k < text.size() && col < column && is_line_blank((uint8_t)text[k])) {
            int next = text[k] == ' ' ? col + 1 : (col / 4 + 1) * 4;
            k++;
            if (next > column) out.append((size_t)(next - column), ' ');   // a tab past the column
            col = next;
        }
    }
    return out;
}

static std::string trim_lines(const std::string& text) {
    std::string out;
    bool pending = false;
    for (uint8_t b : text) {
        if (is_scan_space(b)) {
            pending = true;
            continue;
        }
        // A run is written only once a visible byte follows it, so runs at either end vanish: "  a
        // \n b " gives "a b".
        if (pending && !out.empty()) out += ' ';
        pending = false;
        out += (char)b;
    }
    return out;
}

// With neither flag both ends and every line are trimmed; with both flags only the ends are, and
// inner lines keep their blanks.
static std::string trim_ends(const std::string& text, bool head, bool tail) {
    uint64_t begin = 0, end = text.size();
    if (!(tail && !head))
        while (begin < end && is_blank((uint8_t)text[begin])) begin++;
    bool put_back_line = false;
    if (!(head && !tail)) {
        uint64_t e = end;
        while (e > begin && is_blank((uint8_t)text[e - 1])) e--;
        // Only plain trim gets here. If the blanks cut from the end held a newline, one is put
        // back: "a \n\n" gives "a\n". Text of blanks alone was already used up by the head scan
        // and gives nothing.
        if (!tail)
            for (uint64_t k = e; k < end; k++) put_back_line |= text[k] == '\n';
        end = e;
    }
    std::string body = text.substr(begin, end - begin);
    if (!head && !tail) {
        // every line loses its own leading and trailing blanks
        std::string lines, line;
        auto flush = [&]() {
            uint64_t a = 0, z = line.size();
            while (a < z && is_line_blank((uint8_t)line[a])) a++;
            while (z > a && is_line_blank((uint8_t)line[z - 1])) z--;
            lines.append(line, a, z - a);
            line.clear();
        };
        for (char c : body) {
            if (c == '\n') {
                flush();
                lines += '\n';
            } else {
                line += c;
            }
        }
        // The last line has no newline to trigger its flush.
        flush();
        body = lines;
    }
    if (put_back_line) body += '\n';
    return body;
}

Cell* series_trim(Context* frame) {
    Cell* a = arg(frame, ACTION_TRIM_ARG_SERIES);
    bool head = ref_on(frame, ACTION_TRIM_REF_HEAD), tail = ref_on(frame, ACTION_TRIM_REF_TAIL), autom = ref_on(frame, ACTION_TRIM_REF_AUTO);
    bool lines = ref_on(frame, ACTION_TRIM_REF_LINES), all = ref_on(frame, ACTION_TRIM_REF_ALL), with = ref_on(frame, ACTION_TRIM_REF_WITH);
    bool shaping = head || tail || autom || lines;
    // /all and /with may be given together; /with then wins, as it is tested first below.
    if ((all || with) && shaping) refuse(all ? "all" : "with");
    if (autom && (head || tail || lines || all || with)) refuse("auto");
    Series* s = val_series(a);
    uint64_t N = series_index(a);
    std::string text((const char*)ser_at(s, N), s->tail - N);
    std::string out;
    if (with) {
        Cell* w = arg(frame, ACTION_TRIM_ARG_STR);
        bool drop[256] = {};
        if (w->type == T_CHAR) {
            drop[val_int(w) & 0xFF] = true;
        } else {
            Series* ws = val_series(w);
            for (uint64_t i = series_index(w); i < ws->tail; i++) drop[*ser_at(ws, i)] = true;
        }
        for (uint8_t b : text)
            if (!drop[b]) out += (char)b;
    } else if (all) {
        for (uint8_t b : text)
            if (!is_blank(b)) out += (char)b;
    } else if (autom) {
        out = trim_auto(text);
    } else if (lines) {
        out = trim_lines(text);
    } else {
        out = trim_ends(text, head, tail);
    }
    std::memcpy(ser_at(s, N), out.data(), out.size());
    ser_set_tail(s, (uint32_t)(N + out.size()));
    return a;
}
