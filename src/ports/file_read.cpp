// Whole-file reads and writes through the POSIX file calls, the current directory and the
// environment list: the stand-in for the file device until the file scheme exists.
// Relies on POSIX and series.cpp for the byte series it hands back.
#include "file_read.h"
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

int64_t dev_read_whole_file(const char* path, Series** out) {
    int fd;
    do fd = open(path, O_RDONLY | O_CLOEXEC); while (fd < 0 && errno == EINTR);
    if (fd < 0) return DEV_FILE_CANNOT_OPEN;
    struct stat st;
    if (fstat(fd, &st) < 0 || S_ISDIR(st.st_mode) || (uint64_t)st.st_size >= MAX_DATA_BYTES) {
        close(fd);
        return DEV_FILE_CANNOT_OPEN;
    }
    // The size is a hint only: files of /proc and pipes report 0 and are read to their end.
    Series* s = ser_make((uint64_t)st.st_size + 1, 1, true);
    ser_set_tail(s, 0);
    for (;;) {
        if (ser_rest(s) - s->tail < 4097) ser_reserve(s, 65536);
        uint64_t room = ser_rest(s) - s->tail - 1;
        ssize_t n = read(fd, s->data + s->tail, room);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return DEV_FILE_CANNOT_OPEN;
        }
        if (n == 0) break;
        if ((uint64_t)s->tail + (uint64_t)n >= MAX_DATA_BYTES) {
            close(fd);
            return DEV_FILE_CANNOT_OPEN;
        }
        ser_set_tail(s, s->tail + (uint32_t)n);
    }
    close(fd);
    *out = s;
    return s->tail;
}

int64_t dev_write_whole_file(const char* path, const uint8_t* bytes, uint64_t length) {
    int fd;
    do fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); while (fd < 0 && errno == EINTR);
    if (fd < 0) return DEV_FILE_CANNOT_OPEN;
    uint64_t done = 0;
    while (done < length) {
        ssize_t n = write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            return DEV_FILE_WRITE_FAILED;
        }
        done += (uint64_t)n;
    }
    if (close(fd) < 0) return DEV_FILE_WRITE_FAILED;
    return (int64_t)done;
}

int64_t dev_current_directory(Series** out) {
    char buf[PATH_MAX + 2];
    if (!getcwd(buf, PATH_MAX)) return -1;
    uint64_t n = 0;
    while (buf[n]) n++;
    if (n == 0 || buf[n - 1] != '/') buf[n++] = '/';
    *out = ser_make_string(buf, n);
    return (int64_t)n;
}

char** dev_environment() { return environ; }
