// The resolver process and its start and stop. The process looks names up with getaddrinfo
// and addresses with getnameinfo (the thread-safe standard calls), one request at a time; it
// ends on "Q", when its parent is gone, or on SIGINT, SIGTERM and SIGHUP. Relies on process.h for the fork.
#include "resolver.h"
#include "process.h"
#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

pid_t ResolverPid;
int ResolverSocket = -1;

enum { RESOLVER_RECEIVE_MAX = 1024, RESOLVER_STOP_WAIT_MS = 2000 };

static void resolver_signal_end(int) { _exit(0); }

enum { RESOLVER_REPLY_MAX = NI_MAXHOST + 32 };

// The reply to one "H" or "A" request; its length. A failure is "E<n> ".
static int resolver_answer(const char* request, long number, char* reply, size_t size) {
    const char* text = std::strchr(request, ' ');
    text = text ? text + 1 : "";
    if (request[0] == 'H' && *text) {
        struct addrinfo hints{}, *found = nullptr;
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        int got = EAI_AGAIN;
        // A lookup cut short by a signal is asked again, not answered as a failure.
        for (int attempt = 0; attempt < 3; attempt++) {
            errno = 0;
            got = getaddrinfo(text, nullptr, &hints, &found);
            if (!(got == EAI_SYSTEM && errno == EINTR)) break;
        }
        if (got == 0 && found) {
            char dotted[INET_ADDRSTRLEN];
            const struct sockaddr_in* a = (const struct sockaddr_in*)found->ai_addr;
            bool ok = inet_ntop(AF_INET, &a->sin_addr, dotted, sizeof dotted) != nullptr;
            freeaddrinfo(found);
            if (ok) return snprintf(reply, size, "A%ld %s", number, dotted);
        }
    } else if (request[0] == 'A') {
        struct sockaddr_in a{};
        a.sin_family = AF_INET;
        char host[NI_MAXHOST];
        if (inet_pton(AF_INET, text, &a.sin_addr) == 1 &&
            getnameinfo((const struct sockaddr*)&a, sizeof a, host, sizeof host, nullptr, 0, NI_NAMEREQD) == 0)
            return snprintf(reply, size, "H%ld %s", number, host);
    }
    return snprintf(reply, size, "E%ld ", number);
}

// The child's loop over requests; never returns.
[[noreturn]] static void resolver_serve(int fd, int parent) {
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) signal(signo, resolver_signal_end);
    signal(SIGTSTP, SIG_DFL);
    signal(SIGCONT, SIG_DFL);
    signal(SIGPIPE, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (;;) {
        if (getppid() != parent) break;   // the interpreter is gone
        struct pollfd readable = {fd, POLLIN, 0};   // any descriptor, where a set holds few
        if (poll(&readable, 1, 1000) <= 0) continue;
        char request[RESOLVER_RECEIVE_MAX + 1];
        ssize_t n = recv(fd, request, RESOLVER_RECEIVE_MAX, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        request[n] = 0;
        if (request[0] == 'Q') break;
        if (request[0] != 'H' && request[0] != 'A') continue;
        long number = strtol(request + 1, nullptr, 10);
        char reply[RESOLVER_REPLY_MAX];
        int len = resolver_answer(request, number, reply, sizeof reply);
        if (len < 0) continue;
        if ((size_t)len >= sizeof reply) len = (int)sizeof reply - 1;
        ssize_t sent;
        do sent = send(fd, reply, (size_t)len, MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
    }
    _exit(0);
}

static bool ResolverQuitSent;   // "Q" sent to the current process

bool resolver_process() {
    ResolverQuitSent = false;
    int socket = -1;
    // Out of descriptors or processes: the lookups that needed it fail, the run goes on.
    int pid = proc_start_helper(SOCK_DGRAM, SIGTERM, resolver_serve, &socket);
    if (pid < 0) return false;
    ResolverPid = pid;
    ResolverSocket = socket;
    return true;
}

void resolver_request_stop() {
    if (ResolverPid <= 0 || ResolverQuitSent) return;
    send(ResolverSocket, "Q", 2, MSG_NOSIGNAL);   // "Q" and its NUL
    ResolverQuitSent = true;
}

void resolver_stop() {
    if (ResolverPid <= 0) return;
    resolver_request_stop();
    // A process stuck in a lookup is not waited for without end.
    proc_stop_child(ResolverPid, RESOLVER_STOP_WAIT_MS);
    close(ResolverSocket);
    ResolverSocket = -1;
    ResolverPid = 0;
    ResolverQuitSent = false;
}

void resolver_abandon() {
    if (ResolverPid <= 0) return;
    kill(ResolverPid, SIGKILL);   // a stuck process is not asked to end
    while (waitpid(ResolverPid, nullptr, 0) < 0 && errno == EINTR) {}
    close(ResolverSocket);
    ResolverSocket = -1;
    ResolverPid = 0;
    ResolverQuitSent = false;
}

void resolver_kill() {
    if (ResolverPid > 0) kill(ResolverPid, SIGTERM);
}
