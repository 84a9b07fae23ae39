// `call`: the command text, the security check, pipes for the redirected streams, fork and
// exec of the user's shell, and the pump that feeds and drains the pipes while waiting.
// Relies on the port layer for port streams, file.h for paths, process.h and devterm.h.
#include "shell.h"
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <sys/ioctl.h>
#include "console_input.h"
#include "devterm.h"
#include "term.h"
#include "file.h"
#include "process.h"
#include "wait.h"
#include "ports/signals.h"
#include "interp/boot.h"
#include "interp/boot_tables.h"
#include "interp/collector.h"
#include "interp/debug.h"
#include "interp/mold.h"
#include "ports/security.h"
#include "interp/boot_slots_shell.h"
#include "interp/boot_texts.h"

const NativeRow ShellNatives[] = {{"call", native_call}};

static Cell* ShellPrototype;   // root: system/standard/shell

enum { STREAM_INPUT = 0, STREAM_OUTPUT = 1, STREAM_ERROR = 2 };
enum : uint32_t { SS_OPENED = 1, SS_WRITTEN = 2, SS_FINISHED = 8, SS_BINARY = 0x10 };
enum { CALL_FAILED = -100, PUMP_BYTES = 4096, PUMP_MS = 10 };

struct ShellStream {
    Cell value;            // what the stream is connected to; none when not redirected
    int parent_fd;         // the parent's end of its pipe
    int child_fd;          // the child's end
    uint32_t flags;
    std::string pending;   // input taken from the value, not yet written to the child
};

bool shell_component_init() {
    ShellPrototype = mem_root_cell();
    Cell* proto = boot_standard_value(STD_SHELL);
    if (proto) *ShellPrototype = *proto;
    return true;
}

void shell_request_exec(const char* path, const char* const* args) {
    proc_request_exec(path, args);
    err_fatal_exit(nullptr);
}

// ---- the command text ----

void shell_quote(const char* text, uint64_t len, Series* out) {
    ser_append_bytes(out, "'", 1);
    for (uint64_t i = 0; i < len; i++) {
        if (text[i] == '\'') ser_append_bytes(out, "'\\''", 4);   // close, escaped quote, reopen
        else ser_append_bytes(out, text + i, 1);
    }
    ser_append_bytes(out, "'", 1);
}

static std::string series_text(const Cell* v) {
    Series* s = val_series(v);
    uint64_t i = val_index(v);
    return std::string((const char*)s->data + (i < s->tail ? i : s->tail), s->tail > i ? s->tail - i : 0);
}

static void append_quoted_path(Series* out, Series* path) {
    GcProtect keep;
    gc_protect_series(path);
    uint64_t n = path->tail;
    if (n > 1 && path->data[n - 1] == 0) n--;
    shell_quote((const char*)path->data, strnlen((const char*)path->data, n), out);
}

static void append_absolute_path(Series* out, const Cell* file) {
    Cell full;
    val_init_series(&full, T_FILE, file_full_path(nullptr, file), 0);
    GcProtect keep;
    gc_protect_value(&full);
    append_quoted_path(out, file_to_local_path(&full));
}

// Only file! values are quoted: a string, or the formed values of a block, are shell text.
static std::string command_text(const Cell* cmd) {
    if (cmd->type == T_STRING) return series_text(cmd);
    Series* out = ser_make(64, 1, true);
    GcProtect keep;
    gc_protect_series(out);
    if (cmd->type == T_FILE) {
        append_quoted_path(out, file_to_local_path(cmd));
    } else {
        Series* b = val_series(cmd);
        for (uint32_t i = val_index(cmd); i < b->tail; i++) {
            if (out->tail && out->data[out->tail - 1] != '\n') ser_append_bytes(out, " ", 1);
            Cell v = *ser_cell(b, i);
            if (v.type == T_FILE) {
                append_absolute_path(out, &v);
            } else {
                mold_reset();
                mold_form_value(&v, out, nullptr);
            }
        }
    }
    std::string text((const char*)out->data, out->tail);
    return text;
}

// ---- streams ----

static bool is_console_port(const Cell* v) {
    if (v->type != T_PORT) return false;
    Cell* scheme = port_field(v, PO_SCHEME);
    return type_is_any_word(scheme->type) && sym_same(val_word_sym(scheme), BootWordTable[BW_CONSOLE]);
}

// A file! or url! becomes a port opened here (and closed by call at the end).
static void open_stream_port(ShellStream* s, bool input) {
    Cell port = *port_make(&s->value, 0);
    if (port.type == T_ERROR) err_throw(&port);
    GcProtect keep;
    gc_protect_value(&port);
    Context* st = port_state(&port);
    port_state_set_flags(st, input ? PF_READ | PF_BINARY : PF_WRITE | PF_NEW | PF_BINARY | PF_DIRECT);
    Cell opened = *port_do_action(&port, A_OPEN, nullptr, nullptr, nullptr);
    if (opened.type == T_PORT) port = opened;
    s->value = port;
    s->flags |= SS_OPENED;
}

static void close_fd(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

// Closes what the call still holds: pipe ends and the ports it opened.
struct StreamsGuard {
    ShellStream* streams;
    int status_pipe[2] = {-1, -1};
    ~StreamsGuard() {
        for (int k = 0; k < 3; k++) {
            close_fd(&streams[k].parent_fd);
            close_fd(&streams[k].child_fd);
        }
        close_fd(&status_pipe[0]);
        close_fd(&status_pipe[1]);
    }
};

static void close_opened_ports(ShellStream* streams, bool guarded) {
    for (int k = 0; k < 3; k++) {
        if (!(streams[k].flags & SS_OPENED)) continue;
        streams[k].flags &= ~SS_OPENED;
        if (guarded) port_do_action_guarded(&streams[k].value, A_CLOSE, nullptr, nullptr, nullptr);
        else port_do_action(&streams[k].value, A_CLOSE, nullptr, nullptr, nullptr);
    }
}

static void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// ---- the child ----

// Closes every descriptor from 3 up except keep: the child gets only its three streams.
static void close_other_descriptors(int keep) {
#ifdef SYS_close_range
    bool ok = true;
    if (keep > 3) ok = syscall(SYS_close_range, 3u, (unsigned)keep - 1, 0u) == 0;
    if (ok && syscall(SYS_close_range, (unsigned)keep + 1, ~0u, 0u) == 0) return;
#endif
    struct rlimit lim;
    long high = getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY ? (long)lim.rlim_cur : 65536;
    if (high > 65536) high = 65536;
    for (long fd = 3; fd < high; fd++)
        if (fd != keep) close((int)fd);
}

// Runs in the child after fork: async-signal-safe calls only, then the shell.
[[noreturn]] static void run_child(ShellStream* streams, const char* dir, char* const* argv, int status_fd) {
    // Everything moves above 2 first, so that no dup2 below overwrites an end still needed.
    status_fd = fcntl(status_fd, F_DUPFD_CLOEXEC, 3);
    int ends[3];
    for (int k = 0; k < 3; k++)
        ends[k] = streams[k].value.type == T_NONE ? -1 : fcntl(streams[k].child_fd, F_DUPFD_CLOEXEC, 3);
    for (int k = 0; k < 3; k++)
        if (ends[k] >= 0) dup2(ends[k], k);   // the copy on k is not close-on-exec
    close_other_descriptors(status_fd);
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);   // the parent ignores it; the command must not
    if (dir && *dir && chdir(dir) != 0) {
        // the command still runs, where the interpreter is
    }
    execvp(argv[0], argv);
    int err = errno;
    ssize_t ignored = write(status_fd, &err, sizeof err);
    (void)ignored;
    _exit(122);
}

// ---- the pump ----

// Bytes that end an input source come as an empty chunk; false when finished.
static bool refill_input(ShellStream* s) {
    Cell& v = s->value;
    if (type_is_any_string(v.type)) {
        if (s->flags & SS_WRITTEN) return false;
        s->flags |= SS_WRITTEN;
        s->pending = series_text(&v);
        return !s->pending.empty();
    }
    if (is_console_port(&v) && Console.terminal) {
        // What the key decoder has gathered, as it came
        size_t n = Console.pending.size() < PUMP_BYTES ? Console.pending.size() : (size_t)PUMP_BYTES;
        s->pending.assign(Console.pending, 0, n);
        Console.pending.erase(0, n);
        return true;
    }
    if (is_console_port(&v)) {
        char buf[PUMP_BYTES];
        ssize_t n = read(0, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        if (n <= 0) return false;
        s->pending.assign(buf, (size_t)n);
        return true;
    }
    Cell length = *port_do_action(&v, A_LENGTH, nullptr, nullptr, nullptr);
    if (length.type != T_INTEGER || val_int(&length) <= 0) return false;
    Cell count, on;
    val_init_integer(&count, PUMP_BYTES);
    val_init_logic(&on, true);
    Cell part = *port_do_action(&v, A_COPY, &on, &count, FalseCell);
    if (!type_is_any_string(part.type)) return false;
    s->pending = series_text(&part);
    Cell n;
    val_init_integer(&n, (int32_t)s->pending.size());
    Cell moved = *port_do_action(&v, A_SKIP, &n, nullptr, nullptr);
    if (moved.type == T_PORT) v = moved;
    return !s->pending.empty();
}

static void finish(ShellStream* s) {
    close_fd(&s->parent_fd);
    s->flags |= SS_FINISHED;
}

static void pump_input(ShellStream* s) {
    if (s->pending.empty() && !refill_input(s)) {
        finish(s);
        return;
    }
    if (s->pending.empty()) return;
    ssize_t n = write(s->parent_fd, s->pending.data(), s->pending.size());
    if (n > 0) s->pending.erase(0, (size_t)n);
    else if (n < 0 && errno != EAGAIN && errno != EINTR) finish(s);   // the child closed its input
}

static void deliver_output(ShellStream* s, const char* bytes, size_t n) {
    Cell& v = s->value;
    if (type_is_any_string(v.type)) {
        Series* target = val_series(&v);
        uint64_t at = val_index(&v) > target->tail ? target->tail : val_index(&v);
        ser_insert(target, at, bytes, n);
        val_set_index(&v, at + n);
        return;
    }
    Cell chunk;
    val_init_series(&chunk, (s->flags & SS_BINARY) ? T_BINARY : T_STRING, ser_make_string(bytes, n), 0);
    GcProtect keep;
    gc_protect_value(&chunk);
    port_do_action(&v, A_INSERT, &chunk, FalseCell, NoneCell);
    if (is_console_port(&v)) {
        Cell* echo = boot_system_field("ports", "echo");
        if (echo && echo->type == T_PORT) {
            Cell e = *echo;
            port_do_action(&e, A_INSERT, &chunk, FalseCell, NoneCell);
        }
    }
}

static void pump_output(ShellStream* s) {
    char buf[PUMP_BYTES];
    ssize_t n = read(s->parent_fd, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        finish(s);
        return;
    }
    deliver_output(s, buf, (size_t)n);
}

static bool active(const ShellStream* s) { return s->value.type != T_NONE && !(s->flags & SS_FINISHED); }

// One poll() entry; its index, so that the answer is found again.
static int watch(std::vector<struct pollfd>& fds, int fd, short events) {
    fds.push_back({fd, events, 0});
    return (int)fds.size() - 1;
}

static bool answered(const std::vector<struct pollfd>& fds, int k, short events) {
    return k >= 0 && (fds[(size_t)k].revents & (events | POLLHUP | POLLERR));
}

// Runs until the child has ended and its pipes are drained, or until Escape, which leaves
// the child running for the reaper. The child's wait status, or -1 when it was left.
static int pump(ShellStream* streams, pid_t pid) {
    bool gone = false;
    int status = -1;
    ShellStream* in = &streams[STREAM_INPUT];
    bool console_in = is_console_port(&in->value);
    bool keys = Console.terminal;   // the terminal's keys are decoded here, for the Escape key
    // poll(), not select(): the pipes may be made past any descriptor a set can hold.
    std::vector<struct pollfd> fds;
    for (;;) {
        fds.clear();
        int in_write = -1, in_read = -1, key = -1, out[2] = {-1, -1};
        // Console input goes to the child only while some is pending.
        if (active(in)) {
            if (!in->pending.empty() || !console_in) in_write = watch(fds, in->parent_fd, POLLOUT);
            else if (Console.terminal ? con_input_count() > 0 : wait_source_ready("console")) {
                if (Console.terminal) in_write = watch(fds, in->parent_fd, POLLOUT);
                else in_read = watch(fds, 0, POLLIN);
            }
        }
        if (keys) key = watch(fds, 0, POLLIN);
        for (int k : {STREAM_OUTPUT, STREAM_ERROR})
            if (active(&streams[k])) out[k - STREAM_OUTPUT] = watch(fds, streams[k].parent_fd, POLLIN);
        int n = poll(fds.data(), (nfds_t)fds.size(), PUMP_MS);
        sig_poll();   // a terminate ends the program now, not when the child is done
        if (n < 0 && errno != EINTR) break;
        if (key >= 0 && n > 0 && answered(fds, key, POLLIN)) {
            int waiting_bytes = 0;
            if (ioctl(0, FIONREAD, &waiting_bytes) != 0 || waiting_bytes == 0) keys = false;
            else if (con_poll_escape() != 0) return -1;   // the child runs on; the reaper collects it
            if (--n == 0) continue;
        }
        if (n <= 0) {
            if (gone) return status;
            int st = 0;
            pid_t r = waitpid(pid, &st, WNOHANG);
            if (r == pid) {
                status = st;
                gone = true;   // one more quiet round drains what is left in the pipes
            } else if (r < 0 && errno != EINTR) {
                gone = true;
            }
            continue;
        }
        for (int k : {STREAM_OUTPUT, STREAM_ERROR})
            if (active(&streams[k]) && answered(fds, out[k - STREAM_OUTPUT], POLLIN)) pump_output(&streams[k]);
        if (active(in) && ((in->parent_fd >= 0 && answered(fds, in_write, POLLOUT)) ||
                           (console_in && !keys && (answered(fds, in_read, POLLIN) || answered(fds, key, POLLIN)))))
            pump_input(in);
    }
    if (!gone) {
        int st = 0;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) sig_poll();
        status = st;
    }
    sig_poll();
    return status;
}

// ---- the native ----

static void call_failed() {
    dbg_print("External CALL failed");
    dbg_newline();
}

static Cell* answer(Cell* info, int code) {
    if (info->type == T_OBJECT) {
        val_init_integer(ctx_value(val_context(info), STDSHELL_EXIT_CODE), code);
        *ResultCell = *info;
        return ResultCell;
    }
    val_init_integer(ResultCell, code);
    return ResultCell;
}

// The refinements of call naming each stream, /input /output /error, each with its argument next.
static const int StreamRefinements[3] = {CALL_REF_INPUT, CALL_REF_OUTPUT, CALL_REF_ERROR};
static_assert(CALL_ARG_IN == CALL_REF_INPUT + 1 && CALL_ARG_OUT == CALL_REF_OUTPUT + 1 && CALL_ARG_ERR == CALL_REF_ERROR + 1,
              "call takes the argument of each stream refinement in the next slot");

Cell* native_call(Context* frame, Position* pos) {
    Cell cmd = *arg(frame, CALL_ARG_CMD);
    bool console = ref_on(frame, CALL_REF_CONSOLE), want_info = ref_on(frame, CALL_REF_INFO);
    bool waiting = console || ref_on(frame, CALL_REF_WAIT);
    signal(SIGPIPE, SIG_IGN);
    while (proc_reap_children()) {   // children that ended since the last wait go to the system port
    }
    std::string dir;
    Cell* script_path = boot_system_field("script", "path");
    if (script_path && script_path->type == T_FILE) {
        Cell sp = *script_path;
        dir = (const char*)file_full_path(nullptr, &sp)->data;
    }

    std::string text = command_text(&cmd);
    Cell text_cell;
    val_init_string(&text_cell, text.data(), text.size());
    GcProtect keep;
    gc_protect_value(&text_cell);
    sec_check(SEC_OP_SHELL, SEC_SHELL, &text_cell);

    Cell info;
    val_init_none(&info);
    if (want_info) {
        if (ShellPrototype->type != T_OBJECT) err_feature_na("shell");
        Context* c = ctx_copy(val_context(ShellPrototype), false);
        val_init_object(ctx_value(c, 0), T_OBJECT, c);
        val_init_object(&info, T_OBJECT, c);
    }
    gc_protect_value(&info);

    ShellStream streams[3];
    StreamsGuard guard{streams};
    for (int k = 0; k < 3; k++) {
        streams[k].parent_fd = streams[k].child_fd = -1;
        streams[k].flags = 0;
        val_init_none(&streams[k].value);
    }
    Cell* ports = nullptr;
    for (int k = 0; k < 3; k++) {
        ShellStream* s = &streams[k];
        if (ref_on(frame, StreamRefinements[k])) s->value = *arg(frame, StreamRefinements[k] + 1);
        else if (console && (ports = boot_system_field("ports", k == 0 ? "input" : "output"))) s->value = *ports;
        if (s->value.type == T_FILE || s->value.type == T_URL) open_stream_port(s, k == STREAM_INPUT);
        gc_protect_value(&s->value);
        if (s->value.type == T_PORT && (port_state_flags(port_state(&s->value)) & PF_BINARY)) s->flags |= SS_BINARY;
        if (s->value.type == T_BINARY) s->flags |= SS_BINARY;
    }
    Cell error;
    bool ok = err_try([&] {
        for (int k = 0; k < 3; k++) {
            ShellStream* s = &streams[k];
            if (s->value.type == T_NONE) continue;
            int ends[2];
            if (pipe2(ends, O_CLOEXEC) != 0) err_halt_text(BT_ERROR_CANNOT_EXECUTE_COMMAND);
            s->parent_fd = k == STREAM_INPUT ? ends[1] : ends[0];
            s->child_fd = k == STREAM_INPUT ? ends[0] : ends[1];
            set_nonblocking(s->parent_fd);
            waiting = true;
        }
    }, &error);
    if (!ok) {
        close_opened_ports(streams, true);
        err_throw(&error);
    }

    bool cooked = waiting && DevTerm.raw_in_use;
    if (cooked) term_restore();   // the child sees the terminal in its normal mode

    const char* env_shell = getenv("SHELL");
    std::string shell = env_shell && *env_shell ? env_shell : "sh";
    std::vector<char*> argv{(char*)shell.c_str(), (char*)"-c", (char*)text.c_str(), nullptr};
    if (pipe2(guard.status_pipe, O_CLOEXEC) != 0) {
        close_opened_ports(streams, true);
        err_halt_text(BT_ERROR_CANNOT_EXECUTE_COMMAND);
    }
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) run_child(streams, dir.c_str(), argv.data(), guard.status_pipe[1]);
    close_fd(&guard.status_pipe[1]);
    for (int k = 0; k < 3; k++) close_fd(&streams[k].child_fd);
    int exec_error = 0;
    bool exec_failed = false;
    if (pid > 0) {
        ssize_t n;
        do n = read(guard.status_pipe[0], &exec_error, sizeof exec_error);
        while (n < 0 && errno == EINTR);
        if (n > 0) {
            exec_failed = true;
            int st;
            while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
            }
        }
    }
    if (pid < 0 || exec_failed) {
        if (cooked) term_raw_mode();
        close_opened_ports(streams, true);
        call_failed();
        val_init_integer(ResultCell, CALL_FAILED);
        return ResultCell;
    }
    if (info.type == T_OBJECT) val_init_integer(ctx_value(val_context(&info), STDSHELL_ID), (int32_t)pid);

    int code = 0;
    if (waiting) {
        int status = -1;
        ok = err_try([&] { status = pump(streams, pid); }, &error);
        if (cooked) term_raw_mode();
        if (!ok) {
            close_opened_ports(streams, true);
            err_throw(&error);
        }
        if (status == -1) code = 0;                    // left running (Escape), as without waiting
        else if (WIFSIGNALED(status)) code = -1;       // ended by a signal, as the reaper reports it
        else code = WEXITSTATUS(status);
    }
    for (int k = 0; k < 3; k++) close_fd(&streams[k].parent_fd);
    close_opened_ports(streams, false);
    Cell result = *answer(&info, code);
    *ResultCell = result;
    return ResultCell;
}
