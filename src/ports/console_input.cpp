// Standard-input stand-in for console line input; counts open brackets, braces and
// quotes across lines so that a multi-line expression arrives whole.
#include "ports/console_input.h"
#include <unistd.h>
#include <cstdio>

bool con_prompting() { return isatty(0) && isatty(1); }
bool con_interactive() { return isatty(0); }

void con_write(const char* bytes, uint64_t len) {
    fwrite(bytes, 1, len, stdout);
    fflush(stdout);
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

int64_t con_read_input(Series* buffer) {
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
