// Process-wide values of the program entry, the exit status rule, the exec of launch and
// the collector of exited children, and the start and stop of a helper child. Relies on POSIX only.
#include "process.h"
#include "port_hooks.h"
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <initializer_list>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

volatile sig_atomic_t FatalExitArmed;
const char* ExecPath;
char** ExecArgs;

static pid_t PendingPid;     // a collected child not yet handed on
static int PendingStatus;

int proc_exit_status(int code) {
    int status = code & 0xFF;   // all a parent can see of an exit code
    if (code != 0 && status == 0) return 1;
    return status;
}

static void write_stderr(const char* text) {
    size_t len = strlen(text);
    while (len > 0) {
        ssize_t n = write(2, text, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        len -= (size_t)n;
    }
}

// Reports a failed exec of ExecPath on standard error; the status to exit with.
static int proc_run_exec_failed(int err) {
    write_stderr("VANTU: cannot run ");
    write_stderr(ExecPath);
    write_stderr(": ");
    write_stderr(strerror(err));
    write_stderr("\n");
    return 127;
}

int proc_run_exec() {
    execvp(ExecPath, ExecArgs);
    return proc_run_exec_failed(errno);
}

void proc_close_inherited(int keep) {
    if (keep > 3) close_range(3, (unsigned)keep - 1, 0);
    if (close_range((unsigned)(keep < 3 ? 3 : keep + 1), ~0u, 0) == 0) return;
    long last = sysconf(_SC_OPEN_MAX);   // a kernel without close_range
    if (last < 0 || last > 65536) last = 65536;
    for (int fd = 3; fd < last; fd++)
        if (fd != keep) close(fd);
}

// The boot touches some 6 MB of fresh heap, a page fault per 4 KB page: a third of the start-up.
// The heap is made to grow by a large step at once and that step asked for in huge pages, so
// the boot takes a few faults instead (where the system has no huge page to give, nothing
// changes). Only address space is taken: pages are used as they are touched.
void proc_heap_prepare() {
    const size_t step = (size_t)32 << 20, huge = (size_t)2 << 20;
    mallopt(M_TOP_PAD, (int)step);
    // Image-sized areas (up to 64 MB: 4000x4000 pixels) come from the heap and are reused when
    // freed, instead of a fresh mapping whose pages fault in and are zeroed at every decode; up
    // to 128 MB freed at the heap's top is kept for the next one.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    uintptr_t before = (uintptr_t)sbrk(0);
    // Below the mmap threshold, so from the heap: one that does not fit grows it by the step.
    void* probe[8] = {};
    int k = 0;
    while (k < 8 && (uintptr_t)sbrk(0) == before) probe[k++] = malloc(100000);
    uintptr_t after = (uintptr_t)sbrk(0);
    uintptr_t lo = (before + huge - 1) & ~(uintptr_t)(huge - 1), hi = after & ~(uintptr_t)(huge - 1);
    if (hi > lo) madvise((void*)lo, hi - lo, MADV_HUGEPAGE);
    while (k > 0) free(probe[--k]);
}

int proc_reap_children() {
    if (PendingPid == 0) {
        int status = 0;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0) return 0;
        PendingPid = pid;
        PendingStatus = status;
    }
    // -1 for a child ended by a signal, else its exit status byte
    int code = (PendingStatus & 0x7F) != 0 ? -1 : (PendingStatus >> 8) & 0xFF;
    pid_t pid = PendingPid;
    PendingPid = 0;
    PortHooks.child_event((int)pid, code);
    return 1;
}

bool proc_spawn(const char* path, const char* const* args, bool report) {
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        execvp(path, (char* const*)args);
        if (report) {
            ExecPath = path;
            _exit(proc_run_exec_failed(errno));
        }
        _exit(0);
    }
    return true;   // the child is collected by the wait loop's reaping
}

void proc_request_exec(const char* path, const char* const* args) {
    int n = 0;
    while (args[n]) n++;
    char** copy = (char**)calloc((size_t)n + 1, sizeof(char*));
    for (int i = 0; i < n; i++) copy[i] = strdup(args[i]);
    ExecPath = strdup(path);
    ExecArgs = copy;
}

bool proc_file_exists(const char* path) { return access(path, F_OK) == 0; }

void proc_stop_child(int pid, int wait_ms) {
    int waited_ms = 0;
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (waited_ms >= wait_ms) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        // Short steps: a child that ends just before the sleep would otherwise hold up
        // every exit by a whole step.
        usleep(1000);
        waited_ms += 1;
    }
}

int proc_start_helper(int socket_type, int death_signal, void (*serve)(int fd, int parent), int* socket_out) {
    int pair[2];
    if (socketpair(AF_UNIX, socket_type | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    // Held off until the child has its own handlers, so it never runs the interpreter's.
    sigset_t block, previous;
    sigemptyset(&block);
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&block, signo);
    sigprocmask(SIG_BLOCK, &block, &previous);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        proc_close_inherited(pair[1]);
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, death_signal);
        serve(pair[1], (int)parent);
        _exit(0);
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    close(pair[1]);
    if (pid < 0) {
        close(pair[0]);
        return -1;
    }
    *socket_out = pair[0];
    return (int)pid;
}
