// The debug formatter, console printing helpers and the panic path.
// Relies on series.cpp for buffers and the molder (through its row in hooks.h) for %R and %V.
#include "debug.h"
#include "cstr.h"
#include <cstdio>
#include <cstdlib>
#include "error.h"
#include "hooks.h"
#include "host.h"
#include "symbol.h"
#include "types.h"

// Formats diagnostic text into bounded buffers, hands it to the host's output and ends the run on
// a panic. The formatted printers and the panic path all go through dbg_vformat, which molds
// values by way of DebugMoldBuffer. dbg_alloc_buffers has to run before dbg_printf, which panics
// without PrintBuffer. The panic path formats into a stack buffer instead, so it works before
// either buffer exists.
Series* PrintBuffer;
Series* DebugMoldBuffer;

// Indexed by panic number, so the order must match the PANIC_ values. Entries 0 and 9 are the
// opening and closing text of every panic, not messages of their own.
static const char* const panic_texts[15] = {
    "VANTU Internal Error: ",
    "Boot error: %d",
    "Stack overflow",
    "Not enough memory (wanted %d)",
    "Invalid error catagory: %d",
    "Invalid error index: %d",
    "Corrupt datatype: %d at %d",
    "Recycling freed memory",
    "Invalid series width %d was %d (type %d)",
    ("\n\nProgram terminated abnormally.\nThis should never happen.\n"
     "Please report the details above to the VANTU developers.\n"),
    "Native has no function: %s",
    "Native function has no spec: %s",
    "Object field not where the build reads it: %s/%s",
    "Scheme %s registered twice: first by %s row %d, then by %s row %d",
    "Slot %s (%d) read past a frame of %d slots [%s]",
};

void dbg_alloc_buffers() {
    PrintBuffer = ser_make(PRINT_BUFFER_SIZE, 1, false);
    ser_set_tail(PrintBuffer, 0);
    mem_root_string(PrintBuffer);
    DebugMoldBuffer = ser_make(64, 1, true);
    ser_set_tail(DebugMoldBuffer, 0);
    mem_root_string(DebugMoldBuffer);
}

static void mold_into_buffer(const Cell* v, bool form) {
    Series* out = DebugMoldBuffer;
    if (!out) return;
    // The buffer is shared by all value codes, so it is emptied first; otherwise text from an
    // earlier value could be printed again.
    out->tail = 0;
    ser_terminate(out);
    Hooks.debug_mold(out, v, form);
}

uint64_t dbg_vformat(char* buf, uint64_t max, const char* fmt, va_list args) {
    if (max == 0) return 0;
    uint64_t n = 0;
    auto put = [&](char c) {
        // Keeps one byte for the terminator: with max 4, three characters are stored and the rest
        // dropped. The result counts stored characters, not wanted ones as snprintf does, so
        // dbg_panic can add it to its offset without passing the buffer's end.
        if (n + 1 < max) buf[n++] = c;
    };
    auto puts_n = [&](const char* s, uint64_t len) {
        for (uint64_t i = 0; i < len; i++) put(s[i]);
    };
    for (const char* p = fmt; *p; p++) {
        if (*p != '%') {
            put(*p);
            continue;
        }
        p++;
        int width = 0;
        while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
        // A format ending in a bare % or a width stops here; the loop's own p++ would otherwise
        // step past the terminator.
        if (!*p) break;
        char code = *p;
        // Setting bit 0x20 folds capitals to small letters, so %D and %d are the same code.
        switch (code | 0x20) {
        case 'c':
            put((char)va_arg(args, int));
            break;
        case 'd': {
            char tmp[32];
            // The width is a minimum digit count filled with zeros, so %5d prints 42 as 00042. The
            // cap of 10 keeps the padding within the small buffers.
            dbg_format_int_width(tmp, va_arg(args, int), width > 10 ? 10 : width);
            puts_n(tmp, std::strlen(tmp));
            break;
        }
        case 'r':
        case 'v': {
            const Cell* v = va_arg(args, const Cell*);
            mold_into_buffer(v, (code | 0x20) == 'v');
            if (DebugMoldBuffer) puts_n((const char*)DebugMoldBuffer->data, DebugMoldBuffer->tail);
            break;
        }
        case 's': {
            const char* s = va_arg(args, const char*);
            // Null and tiny values are no real strings; a marker is printed rather than reading
            // through them.
            if ((uintptr_t)s <= 99) s = "#[BAD-PTR]";
            puts_n(s, std::strlen(s));
            break;
        }
        case 'x': {
            char tmp[16];
            cstr_hex_issue(tmp, va_arg(args, unsigned));
            puts_n(tmp, std::strlen(tmp));
            break;
        }
        default:
            // Reached by %% too, which prints a single %. An unknown code prints its letter and
            // takes no argument, so the arguments after it stay in step only if none was passed
            // for it.
            put(code);
        }
    }
    buf[n] = 0;
    return n;
}

uint64_t dbg_format(char* buf, uint64_t max, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    uint64_t n = dbg_vformat(buf, max, fmt, args);
    va_end(args);
    return n;
}

static void print_formatted(const char* fmt, va_list args, bool newline) {
    if (!PrintBuffer) dbg_panic(PANIC_PRINT_BUFFER);
    char* buf = (char*)PrintBuffer->data;
    uint64_t n = dbg_vformat(buf, PRINT_BUFFER_SIZE, fmt, args);
    Host.write_output(buf, n);
    if (newline) Host.write_output("\n", 1);
}

void dbg_printf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    print_formatted(fmt, args, true);
    va_end(args);
}

void dbg_print(const char* text) {
    if (!text) text = "!!!NULL!!!";
    Host.write_output(text, std::strlen(text));
}

void dbg_print_bytes(const char* bytes, uint64_t len) { Host.write_output(bytes, len); }
void dbg_puts(const char* text) { dbg_print(text); dbg_newline(); }
void dbg_newline() { Host.write_output("\n", 1); }

void dbg_indent(int n) {
    if (n > 78) n = 78;
    for (int i = 0; i < n; i++) Host.write_output(" ", 1);
}

void dbg_print_word(const Cell* word) { dbg_print(sym_name(val_word_sym(word))); }
void dbg_print_type(const Cell* c) { dbg_print(c->type < T_MAX ? type_names[c->type] : "TYPE?!"); }

void dbg_panic(int n, ...) {
    char buf[PANIC_BUFFER_SIZE];
    uint64_t len = dbg_format(buf, sizeof buf, "%s", panic_texts[0]);
    // These numbers have a text in panic_texts that formats the caller's arguments. 9 is left out
    // because that entry is the closing text; other numbers are shown as #n.
    if ((n > 0 && n < 9) || n == PANIC_NATIVE_MISSING || n == PANIC_NATIVE_NO_SPEC || n == PANIC_FIELD_PLACE ||
        n == PANIC_SCHEME_TWICE || n == PANIC_SLOT_PAST) {
        va_list args;
        va_start(args, n);
        len += dbg_vformat(buf + len, sizeof buf - len, panic_texts[n], args);
        va_end(args);
    } else if (n == PANIC_NATIVE_TWICE) {   // the numbered form, with the native's name
        va_list args;
        va_start(args, n);
        len += dbg_format(buf + len, sizeof buf - len, "#%d ", n);
        len += dbg_vformat(buf + len, sizeof buf - len, "Native named twice: %s", args);
        va_end(args);
    } else {
        len += dbg_format(buf + len, sizeof buf - len, "#%d", n);
    }
    dbg_format(buf + len, sizeof buf - len, "%s", panic_texts[9]);
    Host.fatal_exit(buf);
    // Reached only if the host's exit returns. It keeps the noreturn promise and runs no
    // destructors or exit handlers.
    std::_Exit(50);
}

// Reads the cells around a corrupt one, which may lie outside its data area.
__attribute__((no_sanitize("address"))) void dbg_hexdump(const Cell* c) {
    // Shows ten cells' worth of bytes: four cells before the given one, the cell itself and five
    // after it.
    const uint8_t* start = (const uint8_t*)(c - 4);
    for (int row = 0; row < 10 * (int)sizeof(Cell) / 16; row++) {
        const uint8_t* p = start + row * 16;
        char line[100];
        char* o = line;
        o += std::snprintf(o, 12, "%08X ", (unsigned)(uintptr_t)p);
        for (int i = 0; i < 16; i++) {
            o += std::snprintf(o, 4, "%02X", p[i]);
            if (i % 4 == 3) *o++ = ' ';
        }
        for (int i = 0; i < 16; i++) *o++ = (p[i] < 32 || p[i] > 126) ? '.' : (char)p[i];
        *o = 0;
        dbg_puts(line);
    }
}

void dbg_panic_datatype(const Cell* c, int location) {
    // The dump has to come first, since dbg_panic does not return.
    dbg_hexdump(c);
    dbg_panic(PANIC_CORRUPT, (int)c->type, location);
}

// Collects the digits backwards in tmp, pads them there with zeros and then copies them out
// reversed. The sign is not counted in min_digits, so -5 with 3 gives -005. min_digits must not
// exceed the 24 bytes of tmp.
char* dbg_format_int_width(char* out, int64_t number, int min_digits) {
    char tmp[24];
    int n = 0;
    bool negative = number < 0;
    // Adding 1 before negating avoids overflow for the smallest int64_t, whose magnitude does not
    // fit the signed type.
    uint64_t u = negative ? (uint64_t)(-(number + 1)) + 1 : (uint64_t)number;
    do {
        tmp[n++] = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    while (n < min_digits) tmp[n++] = '0';
    char* o = out;
    if (negative) *o++ = '-';
    while (n) *o++ = tmp[--n];
    *o = 0;
    return out;
}
