/* Preloaded by the file tests: makes chosen file system calls fail, or records them, as a
   disk that is full, a kernel that refuses a link, a directory that cannot be read to the end,
   or a run killed in the middle of a write would. Each fault is asked for by an environment
   variable:
     VANTU_FAULT_REFUSE_OPEN=path   an open of exactly this path fails with EACCES
     VANTU_FAULT_FULL=inodes        no new file can be made (ENOSPC)
     VANTU_FAULT_FULL=disk          no new file, and every write to a regular file fails (ENOSPC)
     VANTU_FAULT_KILL_WRITE=1       the first write to a regular file kills the process
     VANTU_FAULT_NO_TMPFILE=1       the file system makes no unnamed files (O_TMPFILE)
     VANTU_FAULT_READDIR_AFTER=n    a directory read fails (EIO) after n entries
     VANTU_FAULT_TRACE=file         fsync, fdatasync, rename and link calls are written there */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define REAL(name) real_##name = real_##name ? real_##name : dlsym(RTLD_NEXT, #name)

static int (*real_open)(const char*, int, ...);
static int (*real_open64)(const char*, int, ...);
static int (*real_openat)(int, const char*, int, ...);
static int (*real_openat64)(int, const char*, int, ...);
static ssize_t (*real_write)(int, const void*, size_t);
static struct dirent* (*real_readdir)(DIR*);
static struct dirent64* (*real_readdir64)(DIR*);
static int (*real_fsync)(int);
static int (*real_fdatasync)(int);
static int (*real_rename)(const char*, const char*);
static int (*real_renameat)(int, const char*, int, const char*);
static int (*real_renameat2)(int, const char*, int, const char*, unsigned);
static int (*real_linkat)(int, const char*, int, const char*, int);
static int (*real_link)(const char*, const char*);

static int wants(const char* name, const char* value) {
    const char* v = getenv(name);
    return v && (!value || !strcmp(v, value));
}

static int regular_fd(int fd) {
    struct stat sb;
    return fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode);
}

/* What a descriptor names: "dir PATH" or "file PATH". */
static void fd_text(int fd, char* out, size_t size) {
    char link[64], path[4096];
    struct stat sb;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    path[n > 0 ? n : 0] = 0;
    snprintf(out, size, "%s %s", fstat(fd, &sb) == 0 && S_ISDIR(sb.st_mode) ? "dir" : "file", path);
}

static void at_text(int dirfd, const char* name, char* out, size_t size) {
    if (name[0] == '/' || dirfd == AT_FDCWD) {
        snprintf(out, size, "%s", name);
        return;
    }
    char dir[4200];
    fd_text(dirfd, dir, sizeof dir);
    snprintf(out, size, "%s/%s", dir + 4, name);
}

static void trace(const char* format, ...) {
    const char* file = getenv("VANTU_FAULT_TRACE");
    if (!file) return;
    char line[9000];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0) return;
    if (n > (int)sizeof line - 2) n = sizeof line - 2;
    line[n++] = '\n';
    REAL(open);
    REAL(write);
    int fd = real_open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    real_write(fd, line, (size_t)n);
    close(fd);
}

/* An open the faults refuse: the errno to fail with, or 0. */
static int refused(int dirfd, const char* path, int flags) {
    const char* refuse = getenv("VANTU_FAULT_REFUSE_OPEN");
    if (refuse && path && !strcmp(path, refuse)) return EACCES;
    if (wants("VANTU_FAULT_NO_TMPFILE", "1") && (flags & O_TMPFILE) == O_TMPFILE) return EOPNOTSUPP;
    if (wants("VANTU_FAULT_FULL", NULL)) {
        if ((flags & O_TMPFILE) == O_TMPFILE) return ENOSPC;
        if ((flags & O_CREAT) && (flags & O_EXCL)) return ENOSPC;
        if ((flags & O_CREAT) && path && faccessat(dirfd, path, F_OK, 0) != 0) return ENOSPC;
    }
    return 0;
}

static mode_t mode_of(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    int e = refused(AT_FDCWD, path, flags);
    if (e) return errno = e, -1;
    REAL(open);
    return real_open(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    int e = refused(AT_FDCWD, path, flags);
    if (e) return errno = e, -1;
    REAL(open64);
    return real_open64(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    int e = refused(dirfd, path, flags);
    if (e) return errno = e, -1;
    REAL(openat);
    return real_openat(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    int e = refused(dirfd, path, flags);
    if (e) return errno = e, -1;
    REAL(openat64);
    return real_openat64(dirfd, path, flags, mode);
}

int __open_2(const char* path, int flags) { return open(path, flags); }
int __open64_2(const char* path, int flags) { return open64(path, flags); }
int __openat_2(int dirfd, const char* path, int flags) { return openat(dirfd, path, flags); }
int __openat64_2(int dirfd, const char* path, int flags) { return openat64(dirfd, path, flags); }

ssize_t write(int fd, const void* bytes, size_t length) {
    REAL(write);
    if (length && (wants("VANTU_FAULT_KILL_WRITE", "1") || wants("VANTU_FAULT_FULL", "disk")) && regular_fd(fd)) {
        if (wants("VANTU_FAULT_KILL_WRITE", "1")) kill(getpid(), SIGKILL);
        errno = ENOSPC;
        return -1;
    }
    return real_write(fd, bytes, length);
}

static long entries;

static int readdir_fails(void) {
    const char* after = getenv("VANTU_FAULT_READDIR_AFTER");
    return after && entries >= atol(after);
}

struct dirent* readdir(DIR* d) {
    if (readdir_fails()) return errno = EIO, NULL;
    REAL(readdir);
    struct dirent* e = real_readdir(d);
    if (e) entries++;
    return e;
}

struct dirent64* readdir64(DIR* d) {
    if (readdir_fails()) return errno = EIO, NULL;
    REAL(readdir64);
    struct dirent64* e = real_readdir64(d);
    if (e) entries++;
    return e;
}

int fsync(int fd) {
    char what[4200];
    fd_text(fd, what, sizeof what);
    trace("fsync %s", what);
    REAL(fsync);
    return real_fsync(fd);
}

int fdatasync(int fd) {
    char what[4200];
    fd_text(fd, what, sizeof what);
    trace("fsync %s", what);
    REAL(fdatasync);
    return real_fdatasync(fd);
}

int rename(const char* from, const char* to) {
    trace("rename %s %s", from, to);
    REAL(rename);
    return real_rename(from, to);
}

int renameat(int fromfd, const char* from, int tofd, const char* to) {
    char a[8400], b[8400];
    at_text(fromfd, from, a, sizeof a);
    at_text(tofd, to, b, sizeof b);
    trace("rename %s %s", a, b);
    REAL(renameat);
    return real_renameat(fromfd, from, tofd, to);
}

int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags) {
    char a[8400], b[8400];
    at_text(fromfd, from, a, sizeof a);
    at_text(tofd, to, b, sizeof b);
    trace("rename %s %s", a, b);
    REAL(renameat2);
    return real_renameat2(fromfd, from, tofd, to, flags);
}

int linkat(int fromfd, const char* from, int tofd, const char* to, int flags) {
    char a[8400], b[8400];
    at_text(fromfd, from, a, sizeof a);
    at_text(tofd, to, b, sizeof b);
    trace("link %s %s", a, b);
    REAL(linkat);
    return real_linkat(fromfd, from, tofd, to, flags);
}

int link(const char* from, const char* to) {
    trace("link %s %s", from, to);
    REAL(link);
    return real_link(from, to);
}
