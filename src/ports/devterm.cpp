// Saved terminal settings and the fatal exit with code 50.
// Relies on termios and the fatal-exit guard of process.h.
#include "devterm.h"
#include "port_hooks.h"
#include "process.h"
#include "audio.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

DevTermState DevTerm;

static void write_all(int fd, const char* text, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, text, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        len -= (size_t)n;
    }
}

void dev_term_save() {
    DevTerm.saved_valid = isatty(0) && tcgetattr(0, &DevTerm.saved) == 0;
}

void dev_term_restore() {
    if (!DevTerm.saved_valid) return;
    if (DevTerm.keypad_end) write_all(1, DevTerm.keypad_end, strlen(DevTerm.keypad_end));
    // Only put settings back that were changed: a job in the background that sets the
    // terminal is stopped by the shell.
    struct termios now;
    if (tcgetattr(0, &now) == 0 && memcmp(&now, &DevTerm.saved, sizeof now) == 0) return;
    tcsetattr(0, TCSADRAIN, &DevTerm.saved);
}

void dev_term_keypad_on() {
    if (DevTerm.keypad_start) write_all(1, DevTerm.keypad_start, strlen(DevTerm.keypad_start));
}

void dev_term_raw_again() {
    if (DevTerm.raw_in_use) PortHooks.term_raw_again();
}

void dev_term_fatal_exit(const char* message) {
    static volatile sig_atomic_t started;
    if (started) _exit(50);   // a fatal exit during the clean-up of another
    started = 1;
    if (!FatalExitArmed) {
        // Before the program has armed it (a registration mistake, the image maker): the
        // message alone, nothing else to undo yet.
        if (message) write_all(2, message, strlen(message));
        write_all(2, "\n", 1);
        _exit(50);
    }
    FatalExitArmed = 0;
    if (message) write_all(2, message, strlen(message));
    write_all(2, "\r\n", 2);
    dev_term_restore();
    sound_helper_kill();   // before the ports close: no wait for a sound to end
    PortHooks.close_all_ports();
    fflush(stdout);
    _exit(50);
}
