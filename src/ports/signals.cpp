// Signal handlers of the program. They only do async-signal-safe work: a terminating signal
// is noted and the wait loop woken through a self-pipe; the clean-up runs outside the handler.
// Relies on devterm.h (terminal state, fatal exit), process.h (fatal-exit guard) and resolver.h.
#include "signals.h"
#include "devterm.h"
#include "process.h"
#include "resolver.h"
#include "interp/eval.h"
#include "audio.h"
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <cstring>
#include <unistd.h>

static struct sigaction SavedStopAction;   // the SIGTSTP handler that the stop handler replaced
static volatile sig_atomic_t TerminatePending;
static int WakePipe[2] = {-1, -1};

static void sig_stop(int);

static void set_handler(int signo, void (*handler)(int), struct sigaction* previous) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signo, &action, previous);
}

static void wake() {
    if (WakePipe[1] < 0) return;
    char b = 1;
    ssize_t ignored = write(WakePipe[1], &b, 1);   // a full pipe already wakes the loop
    (void)ignored;
}

static void sig_continue(int) {
    set_handler(SIGTSTP, sig_stop, &SavedStopAction);
    dev_term_raw_again();
    set_handler(SIGCONT, sig_continue, nullptr);
}

static void sig_stop(int) {
    if (DevTerm.raw_in_use && DevTerm.saved_valid) tcsetattr(0, TCSADRAIN, &DevTerm.saved);
    sigaction(SIGTSTP, &SavedStopAction, nullptr);
    kill(getpid(), SIGTSTP);   // delivered with the old handler once this one returns
}

// The immediate way out: what is safe inside a handler, then _exit(50).
static void terminate_now() {
    static const char message[] = "VANTU terminated\r\n";
    resolver_kill();
    sound_helper_kill();
    if (FatalExitArmed) {
        FatalExitArmed = 0;
        ssize_t ignored = write(2, message, sizeof message - 1);
        (void)ignored;
        dev_term_restore();
    }
    _exit(50);
}

static void sig_alarm(int) {
    if (TerminatePending) terminate_now();
}

static void sig_child(int) { wake(); }

static void sig_write_fault(int) {}

void sig_terminate(int) {
    // A second signal, or one during another fatal exit, ends the process at once.
    if (TerminatePending || !FatalExitArmed) {
        resolver_kill();
        sound_helper_kill();
        _exit(50);
    }
    TerminatePending = 1;
    eval_poll_soon();   // no further evaluation before the orderly exit
    wake();
    alarm(2);   // the program may be blocked where nothing polls
}

void sig_poll() {
    if (!TerminatePending || !FatalExitArmed) return;
    resolver_kill();
    dev_term_fatal_exit("VANTU terminated");
}

int sig_wake_fd() { return WakePipe[0]; }

void sig_wake() { wake(); }

void sig_output_closed() {
    if (!FatalExitArmed) _exit(50);
    resolver_kill();
    dev_term_fatal_exit("VANTU terminated");
}

void sig_drain_wake() {
    char buf[64];
    while (WakePipe[0] >= 0 && read(WakePipe[0], buf, sizeof buf) > 0) {
    }
}

void sig_install() {
    if (WakePipe[0] < 0 && pipe(WakePipe) == 0) {
        for (int fd : WakePipe) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    set_handler(SIGCONT, sig_continue, nullptr);
    set_handler(SIGTSTP, sig_stop, &SavedStopAction);
    set_handler(SIGTERM, sig_terminate, nullptr);
    set_handler(SIGALRM, sig_alarm, nullptr);
    set_handler(SIGCHLD, sig_child, nullptr);
    // A write to a closed pipe or past the file-size limit fails with EPIPE or EFBIG, which the
    // port reports, instead of ending the process with its buffered ports unwritten. Caught
    // rather than ignored: a program the interpreter starts gets the default back at exec.
    set_handler(SIGPIPE, sig_write_fault, nullptr);
    set_handler(SIGXFSZ, sig_write_fault, nullptr);
    for (int signo : {SIGINT, SIGHUP}) {
        struct sigaction current;
        if (sigaction(signo, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        set_handler(signo, sig_terminate, nullptr);
    }
}
