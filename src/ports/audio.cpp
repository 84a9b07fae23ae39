// The audio process and its start and stop. Until sound output is built the process
// answers "E" (device not available) to every "P" and "M"; it ends on "Q" or when its
// parent's end of the pair closes. Relies on resolver.h (an end it must not hold) and debug.h.
#include "audio.h"
#include "resolver.h"
#include "interp/debug.h"
#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

pid_t AudioPid;
int AudioSocket = -1;

enum { AUDIO_STOP_WAIT_MS = 2000 };

// Reads exactly len bytes (or drops them when into is null); false on a failure or a close.
static bool read_exact(int fd, void* into, uint64_t len) {
    char scratch[4096];
    char* at = (char*)into;
    while (len > 0) {
        uint64_t want = into ? len : (len < sizeof scratch ? len : sizeof scratch);
        ssize_t n = read(fd, into ? at : scratch, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (into) at += n;
        len -= (uint64_t)n;
    }
    return true;
}

[[noreturn]] static void audio_serve(int fd) {
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT}) signal(signo, SIG_DFL);
    signal(SIGPIPE, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (;;) {
        uint32_t length;
        if (!read_exact(fd, &length, sizeof length)) break;
        char kind = 0;
        if (length > 0 && !read_exact(fd, &kind, 1)) break;
        if (length > 1 && !read_exact(fd, nullptr, length - 1)) break;   // the samples
        if (kind == 'Q') break;
        if (kind == 'P' || kind == 'M') {
            if (sound_send(fd, "E", 1) != 0) break;
        }
    }
    _exit(0);
}

void sound_helper_start() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) dbg_panic(PANIC_CHILD2);
    sigset_t block, previous;
    sigemptyset(&block);
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&block, signo);
    sigprocmask(SIG_BLOCK, &block, &previous);
    pid_t pid = fork();
    if (pid == 0) {
        close(pair[0]);
        if (ResolverSocket >= 0) close(ResolverSocket);
        setpgid(0, 0);   // the terminal's interrupt key is for the interpreter alone
        audio_serve(pair[1]);
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    close(pair[1]);
    if (pid < 0) {
        close(pair[0]);
        dbg_panic(PANIC_CHILD2);
    }
    fcntl(pair[0], F_SETFD, FD_CLOEXEC);
    AudioPid = pid;
    AudioSocket = pair[0];
}

int sound_send(int socket, const void* body, uint32_t length) {
    int flags = fcntl(socket, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK)) fcntl(socket, F_SETFL, flags & ~O_NONBLOCK);
    const char* parts[2] = {(const char*)&length, (const char*)body};
    uint64_t sizes[2] = {sizeof length, length};
    for (int i = 0; i < 2; i++) {
        const char* at = parts[i];
        uint64_t left = sizes[i];
        while (left > 0) {
            ssize_t n = send(socket, at, left, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return -1;
            at += n;
            left -= (uint64_t)n;
        }
    }
    return 0;
}

void sound_helper_stop() {
    if (AudioPid <= 0) return;
    sound_send(AudioSocket, "Q", 1);
    close(AudioSocket);   // a process that missed the "Q" sees the close
    int waited_ms = 0;
    while (waitpid(AudioPid, nullptr, WNOHANG) == 0) {
        if (waited_ms >= AUDIO_STOP_WAIT_MS) {
            kill(AudioPid, SIGKILL);
            waitpid(AudioPid, nullptr, 0);
            break;
        }
        usleep(10000);
        waited_ms += 10;
    }
    AudioSocket = -1;
    AudioPid = 0;
}
