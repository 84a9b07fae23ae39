// The terminal settings found at start, putting them back, and the fatal exit that every
// fatal console error, internal panic and terminating signal ends in.
// Relies on termios; the terminal layer and the port layer plug in through the hooks.
#pragma once
#include <termios.h>

struct DevTermState {
    struct termios saved;       // settings of descriptor 0 at start (or when raw mode began)
    int saved_valid;            // descriptor 0 is a terminal whose settings could be read
    int raw_in_use;             // the console keeps the terminal in raw mode
    const char* keypad_start;   // written when raw mode begins again (the key table expects it)
    const char* keypad_end;     // written when the terminal is restored; null when none
};

extern DevTermState DevTerm;

// Puts the terminal back into the keypad mode the key table expects (async-signal-safe).
void dev_term_keypad_on();

// Puts the terminal into raw mode again after a stop; set by the terminal layer.
// Runs inside a signal handler: async-signal-safe work only.
// Closes every open port and clears the network-initialised flag; set by the port layer.

void dev_term_save();
// Async-signal-safe: puts the saved settings back (after output drains) when they were
// changed, and writes the keypad-end string.
void dev_term_restore();
void dev_term_raw_again();
// Writes the message and CR LF to standard error, restores the terminal, closes the ports
// and exits with 50; a second fatal exit during that work exits with 50 at once.
[[noreturn]] void dev_term_fatal_exit(const char* message);
