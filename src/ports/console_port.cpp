// The console scheme and the standard ports: system/ports/input and output are console ports
// on a terminal, or standard-stream file ports (keep bit set) when there is none.
// Relies on the port layer, the file device for descriptors and console_input.h for output.
#include "file.h"
#include "wait.h"
#include "console_input.h"
#include "term.h"
#include "ports/signals.h"
#include "interp/boot.h"
#include "interp/options.h"
#include "ports/port_direct.h"
#include "ports/scheme.h"
#include "ports/console_port.h"
#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/select.h>
#include <unistd.h>

static int stdin_ready() {
    fd_set rs;
    FD_ZERO(&rs);
    FD_SET(0, &rs);
    struct timeval tv = {0, 0};
    return select(1, &rs, nullptr, nullptr, &tv) > 0;
}

static int stdin_check(fd_set*, fd_set*, fd_set*) { return stdin_ready(); }

// Without a terminal, console input is ready when descriptor 0 is.
static const WaitSource StdinSource = {"console", wait_kind_bit(WAIT_CONSOLE), nullptr, stdin_check, nullptr};

// Plain bytes to descriptor 1 when standard output is no console terminal.
static void write_plain(const uint8_t* bytes, uint64_t n) {
    while (n > 0) {
        ssize_t k = write(1, bytes, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return;
        bytes += k;
        n -= (uint64_t)k;
    }
}

static void console_open(const Cell* port) { val_init_string(port_state_field(port_state(port), PS_MISC), "", 0); }
static void console_close(const Cell* port) { val_init_unset(port_state_field(port_state(port), PS_MISC)); }

// On a terminal a console read goes to the line editor; without one it reads descriptor 0.
static Cell* console_act(Context* frame, const Cell* port, int action) {
    Context* st = port_state(port);
    switch (action) {
    case A_READ: {
        Cell* buffer = arg(frame, PORT_ACTION_ARG_VALUE);
        if (!type_is_any_string(buffer->type)) err_raise_invalid_arg(buffer);
        int64_t num = port_state_int(st, PS_NUM);
        if (num <= 0) { val_init_integer(ResultCell, 0); return ResultCell; }
        con_setup();
        if (Console.terminal) {
            int64_t n = con_edit_line(val_series(buffer), (uint64_t)num, !(port_state_flags(st) & PF_NO_WAIT),
                                      port_state_flags(st) & PF_BINARY);
            val_init_integer(ResultCell, (int32_t)n);
            return ResultCell;
        }
        if ((port_state_flags(st) & PF_NO_WAIT) && !stdin_ready()) { val_init_integer(ResultCell, -4); return ResultCell; }
        Series* b = val_series(buffer);
        ser_reserve(b, (uint64_t)num + 1);
        ssize_t n;
        do {
            n = read(0, b->data + b->tail, (size_t)num);
            if (n < 0 && errno == EINTR) sig_poll();   // a terminate is not lost in a blocking read
        } while (n < 0 && errno == EINTR);
        sig_poll();
        if (n > 0) ser_set_tail(b, b->tail + (uint32_t)n);
        val_init_integer(ResultCell, n < 0 ? -1 : (int32_t)n);
        return ResultCell;
    }
    case A_WRITE: {
        Cell* value = arg(frame, PORT_ACTION_ARG_VALUE);
        int64_t num = port_state_int(st, PS_NUM);
        if (!type_is_any_string(value->type)) err_raise_invalid_arg(value);
        Series* s = val_series(value);
        uint64_t from = val_index(value) > s->tail ? s->tail : val_index(value);
        uint64_t n = num < 0 || (uint64_t)num > s->tail - from ? s->tail - from : (uint64_t)num;
        // Output the Escape key stopped counts as written: the writer halts after it.
        if (n && con_terminal_output()) term_write_raw((const char*)s->data + from, n);
        else if (n) write_plain(s->data + from, n);
        val_init_integer(ResultCell, (int32_t)n);
        return ResultCell;
    }
    default: port_bad_action(action);
    }
}

static const DirectScheme ConsoleDirect = {0, console_open, console_close, console_act};

static Cell* sch_console(Context* frame, int action) { return port_direct_action(frame, action, &ConsoleDirect); }

Cell* con_make_port(bool output) {
    Cell port = *port_new_object(sym_intern("console", 0));
    GcProtect keep;
    gc_protect_value(&port);
    Context* st = port_make_state();
    val_init_object(port_field(&port, PO_STATE), T_OBJECT, st);
    val_init_integer(port_state_field(st, PS_FUNC), port_scheme_index(sym_intern("console", 0)));
    port_state_set_flags(st, PF_OPEN | PF_DIRECT | (output ? PF_WRITE : PF_READ | PF_LINES));
    val_init_string(port_state_field(st, PS_WITH), output ? "\r\n" : "\n", output ? 2 : 1);
    val_init_string(port_state_field(st, PS_MISC), "", 0);
    *ResultCell = port;
    return ResultCell;
}

Cell* con_make_stdio_port(int fd) {
    // Named in the current directory, or in the root when that was removed (where relative
    // paths raise): the name is only shown, never opened.
    Series* name = file_current_dir();
    if (!name->tail) ser_append_bytes(name, "/", 1);
    ser_append_cstr(name, fd == 0 ? "input" : "output");
    Cell spec;
    val_init_series(&spec, T_FILE, name, 0);
    GcProtect keep;
    gc_protect_value(&spec);
    Cell port = *port_make(&spec, 0);
    gc_protect_value(&port);
    Context* st = port_state(&port);
    port_state_set_flags(st, PF_KEEP | PF_OPEN | PF_DIRECT | (fd == 0 ? PF_READ | PF_LINES : PF_WRITE));
    val_init_integer(port_state_field(st, PS_TAIL), 0);
    val_init_string(port_state_field(st, PS_WITH), "\n", 1);
    file_set_fd(&port, fd);
    Cell c = port;
    *ser_append_cell(val_series(OpenPortList)) = c;
    *ResultCell = port;
    return ResultCell;
}

static void set_path_if_none(const char* object, const char* field, Series* dir) {
    Cell* f = boot_system_field(object, field);
    if (f && f->type == T_NONE) val_init_series(f, T_FILE, dir, 0);
}

// The paths the console layer keeps: the current directory as the script path, the home
// directory for options and user.
static void init_paths() {
    set_path_if_none("script", "path", file_current_dir());
    const char* home = getenv("HOME");
    if (home && *home == '/') {
        std::string h = home;
        if (h.back() != '/') h += "/";
        set_path_if_none("options", "home", ser_make_string(h.data(), h.size()));
        set_path_if_none("user", "home", ser_make_string(h.data(), h.size()));
    }
}

static const SchemeRow ConsoleRow = {"console", sch_console, sch_console_wait, 0, nullptr};

void con_port_declare() { port_declare_scheme_rows(&ConsoleRow, 1); }

void con_port_init() {
    init_paths();
    if (Cell* h = boot_system_field("console", "history")) val_init_block(h, ser_make_block(nullptr, 100));
    port_register_scheme_rows(&ConsoleRow, 1, nullptr);
    wait_source_register(&StdinSource);
    bool no_console = Options.flags & OPT_NO_CONSOLE;
    Cell* in = boot_system_field("ports", "input");
    Cell* out = boot_system_field("ports", "output");
    if (in) {
        Cell p = (!no_console && isatty(0)) ? *con_make_port(false) : *con_make_stdio_port(0);
        *boot_system_field("ports", "input") = p;
    }
    if (out) {
        Cell p = (!no_console && isatty(1)) ? *con_make_port(true) : *con_make_stdio_port(1);
        *boot_system_field("ports", "output") = p;
    }
}
