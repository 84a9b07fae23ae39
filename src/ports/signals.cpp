// Signal handlers of the program. They only do async-signal-safe work: the terminate path
// stops the resolver, restores the terminal, writes its message and leaves with _exit(50).
// Relies on devterm.h (terminal state), process.h (fatal-exit guard) and resolver.h.
#include "signals.h"
#include "devterm.h"
#include "process.h"
#include "resolver.h"
#include <csignal>
#include <initializer_list>
#include <cstring>
#include <unistd.h>

static struct sigaction saved_stop_action;   // the SIGTSTP handler that the stop handler replaced

static void sig_stop(int);

static void set_handler(int signo, void (*handler)(int), struct sigaction* previous) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signo, &action, previous);
}

static void sig_continue(int) {
    set_handler(SIGTSTP, sig_stop, &saved_stop_action);
    dev_term_raw_again();
    set_handler(SIGCONT, sig_continue, nullptr);
}

static void sig_stop(int) {
    if (DevTerm.raw_in_use && DevTerm.saved_valid) tcsetattr(0, TCSADRAIN, &DevTerm.saved);
    sigaction(SIGTSTP, &saved_stop_action, nullptr);
    kill(getpid(), SIGTSTP);   // delivered with the old handler once this one returns
}

void sig_terminate(int) {
    static const char message[] = "VANTU terminated\r\n";
    resolver_kill();
    if (FatalExitArmed) {
        FatalExitArmed = 0;
        ssize_t ignored = write(2, message, sizeof message - 1);
        (void)ignored;
        dev_term_restore();
    }
    _exit(50);
}

void sig_install() {
    set_handler(SIGCONT, sig_continue, nullptr);
    set_handler(SIGTSTP, sig_stop, &saved_stop_action);
    set_handler(SIGTERM, sig_terminate, nullptr);
    for (int signo : {SIGINT, SIGHUP}) {
        struct sigaction current;
        if (sigaction(signo, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        set_handler(signo, sig_terminate, nullptr);
    }
}
