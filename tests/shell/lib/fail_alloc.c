/* Preloaded by alloc_failures.sh: the Nth allocation (malloc, calloc, realloc; operator new
 * comes through malloc) after the program first asks for the variable VANTU_FAIL_ARM fails,
 * N taken from VANTU_FAIL_AT. With VANTU_FAIL_COUNT naming a file, the count of allocations
 * after arming is written there at exit. */
#define _GNU_SOURCE
#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <fcntl.h>
#include <sys/syscall.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern char** environ;

static long target = -1, count;
static int armed;
static pid_t armed_pid;   /* helpers forked later must not report */

static const char* env(const char* name) {
    size_t n = strlen(name);
    for (char** e = environ; e && *e; e++)
        if (strncmp(*e, name, n) == 0 && (*e)[n] == '=') return *e + n + 1;
    return NULL;
}

static int fail_now(void) {
    if (!armed || getpid() != armed_pid) return 0;
    return ++count == target;
}

char* getenv(const char* name) {
    if (!armed && strcmp(name, "VANTU_FAIL_ARM") == 0) {
        const char* t = env("VANTU_FAIL_AT");
        target = t ? atol(t) : -1;
        armed = 1;
        armed_pid = getpid();
    }
    return (char*)env(name);
}

void* malloc(size_t n) {
    if (fail_now()) { errno = ENOMEM; return NULL; }
    return __libc_malloc(n);
}
void* calloc(size_t a, size_t b) {
    if (fail_now()) { errno = ENOMEM; return NULL; }
    return __libc_calloc(a, b);
}
void* realloc(void* p, size_t n) {
    if (fail_now()) { errno = ENOMEM; return NULL; }
    return __libc_realloc(p, n);
}

static void report(void) {
    const char* f = env("VANTU_FAIL_COUNT");
    if (!f || !armed || getpid() != armed_pid) return;
    int fd = open(f, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    char b[32];
    int k = snprintf(b, sizeof b, "%ld\n", count);
    (void)!write(fd, b, (size_t)k);
    close(fd);
}

__attribute__((destructor)) static void at_exit(void) { report(); }

/* The program may leave without running destructors. */
void _exit(int status) {
    report();
    syscall(SYS_exit_group, status);
    for (;;) {}
}
