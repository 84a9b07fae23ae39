// The resolver process and its start and stop. The process answers every lookup with a
// failure ("E<n> ") until real lookups are built; it ends on "Q", when its parent is gone,
// or on SIGINT, SIGTERM and SIGHUP. Relies on debug.h for the start-up panic.
#include "resolver.h"
#include "interp/debug.h"
#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

pid_t ResolverPid;
int ResolverSocket = -1;

enum { RESOLVER_RECEIVE_MAX = 1024, RESOLVER_STOP_WAIT_MS = 2000 };

static void resolver_signal_end(int) { _exit(0); }

// The child's loop over requests; never returns.
[[noreturn]] static void resolver_serve(int fd, pid_t parent) {
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) signal(signo, resolver_signal_end);
    signal(SIGTSTP, SIG_DFL);
    signal(SIGCONT, SIG_DFL);
    signal(SIGPIPE, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (;;) {
        if (getppid() != parent) break;   // the interpreter is gone
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        struct timeval timeout = {1, 0};
        if (select(fd + 1, &readable, nullptr, nullptr, &timeout) <= 0) continue;
        char request[RESOLVER_RECEIVE_MAX + 1];
        ssize_t n = recv(fd, request, RESOLVER_RECEIVE_MAX, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        request[n] = 0;
        if (request[0] == 'Q') break;
        if (request[0] != 'H' && request[0] != 'A') continue;
        long number = strtol(request + 1, nullptr, 10);
        char reply[64];
        int len = snprintf(reply, sizeof reply, "E%ld ", number);
        send(fd, reply, (size_t)len, MSG_NOSIGNAL);
    }
    _exit(0);
}

void resolver_process() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) != 0) dbg_panic(PANIC_CHILD1);
    // Held off until the child has its own handlers, so it never runs the interpreter's.
    sigset_t block, previous;
    sigemptyset(&block);
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&block, signo);
    sigprocmask(SIG_BLOCK, &block, &previous);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        close(pair[0]);
        setpgid(0, 0);   // the terminal's interrupt key is for the interpreter alone
        resolver_serve(pair[1], parent);
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    close(pair[1]);
    if (pid < 0) {
        close(pair[0]);
        dbg_panic(PANIC_CHILD1);
    }
    fcntl(pair[0], F_SETFD, FD_CLOEXEC);
    ResolverPid = pid;
    ResolverSocket = pair[0];
}

void resolver_stop() {
    if (ResolverPid <= 0) return;
    send(ResolverSocket, "Q", 2, MSG_NOSIGNAL);   // "Q" and its NUL
    // A process stuck in a lookup is not waited for without end.
    int waited_ms = 0;
    while (waitpid(ResolverPid, nullptr, WNOHANG) == 0) {
        if (waited_ms >= RESOLVER_STOP_WAIT_MS) {
            kill(ResolverPid, SIGKILL);
            waitpid(ResolverPid, nullptr, 0);
            break;
        }
        usleep(10000);
        waited_ms += 10;
    }
    close(ResolverSocket);
    ResolverSocket = -1;
    ResolverPid = 0;
}

void resolver_kill() {
    if (ResolverPid > 0) kill(ResolverPid, SIGTERM);
}
