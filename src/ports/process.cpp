// Process-wide values of the program entry, the exit status rule, the exec of launch and
// the collector of exited children. Relies on POSIX only.
#include "process.h"
#include <cerrno>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

volatile sig_atomic_t FatalExitArmed;
const char* ExecPath;
char** ExecArgs;
void (*proc_child_event)(int pid, int code);

static pid_t pending_pid;     // a collected child not yet handed on
static int pending_status;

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

int proc_run_exec() {
    execvp(ExecPath, ExecArgs);
    int err = errno;
    write_stderr("VANTU: cannot run ");
    write_stderr(ExecPath);
    write_stderr(": ");
    write_stderr(strerror(err));
    write_stderr("\n");
    return 127;
}

int reap_children() {
    if (pending_pid == 0) {
        int status = 0;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0) return 0;
        pending_pid = pid;
        pending_status = status;
    }
    // -1 for a child ended by a signal, else its exit status byte
    int code = (pending_status & 0x7F) != 0 ? -1 : (pending_status >> 8) & 0xFF;
    pid_t pid = pending_pid;
    pending_pid = 0;
    if (proc_child_event) proc_child_event((int)pid, code);
    return 1;
}
