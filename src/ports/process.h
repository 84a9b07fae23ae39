// Process-wide values of the program entry: the fatal-exit guard, the exec request of
// launch, the exit status rule and the collector of exited children.
// Relies on nothing of the interpreter; the system port fills the child-event row.
#pragma once
#include <csignal>

// Set by main before the first handler is installed; whoever cleans up on a fatal path clears
// it first, so clean-up runs at most once per process.
extern volatile sig_atomic_t FatalExitArmed;

// Filled by launch; main runs the program after the shutdown.
extern const char* ExecPath;
extern char** ExecArgs;

// The status the process leaves with for a quit code: a code that is not 0 never leaves as 0.
int proc_exit_status(int code);
// Runs the exec request; returns only when it failed, with the status to exit with (127),
// after writing the reason to standard error.
int proc_run_exec();

// Collects at most one exited child without blocking; 1 when one was collected. It goes to
// the port layer's child_event row (the system port queues [child pid code]).
int proc_reap_children();

// Starts a program in the background: fork, then execvp of the path with the arguments (the
// first argument is the program's name). A child whose exec fails exits quietly with 0, or,
// with report, writes the reason to standard error and exits 127. Never waits, never goes
// through a shell. Returns false when the fork failed.
bool proc_spawn(const char* path, const char* const* args, bool report);
// Records the program to replace this process with after its normal shutdown.
void proc_request_exec(const char* path, const char* const* args);
// At the program's start, before the boot: the heap's first growth in huge pages.
void proc_heap_prepare();
// In a helper process just forked: closes every descriptor above standard error but keep, so
// that a helper started while the program runs holds none of its files and sockets open.
void proc_close_inherited(int keep);
// True when the file exists (for the browser's lock file).
bool proc_file_exists(const char* path);
// Waits up to wait_ms for a child that was asked to end, then kills and collects it.
void proc_stop_child(int pid, int wait_ms);
// Starts a helper process on a socket pair of the given type (SOCK_STREAM, SOCK_DGRAM): the
// child, with the interrupt signals held off until serve installs its own, gets a process
// group of its own (the terminal's interrupt key is for the interpreter alone), receives
// death_signal when the program ends however it ends (also under a subreaper), holds no other
// descriptor of the program's and runs serve(its end, the program's pid), which never returns.
// The program keeps the other end, close-on-exec, in *socket_out. Returns the child's pid, or
// -1 when the pair or the fork failed.
int proc_start_helper(int socket_type, int death_signal, void (*serve)(int fd, int parent), int* socket_out);
