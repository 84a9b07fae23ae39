// Secure random bytes straight from the kernel.
// Relies on getrandom(2); the interpreter's linear generator is never used for secrets.
#include "ports/entropy.h"
#include <cerrno>
#include <sys/random.h>
#include "interp/error.h"

void entropy_fill(void* buffer, size_t length) {
    unsigned char* p = (unsigned char*)buffer;
    while (length > 0) {
        ssize_t n = getrandom(p, length, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            err_fatal_exit("secure random generator unavailable");
        }
        p += n;
        length -= (size_t)n;
    }
}
