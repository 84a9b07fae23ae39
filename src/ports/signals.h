// Handlers of the process's signals: stop and continue keep the terminal usable across a
// suspend; SIGINT, SIGTERM and SIGHUP end the program with "VANTU terminated" and code 50.
// Relies on devterm.h, process.h and resolver.h.
#pragma once

// Installs the continue, stop and terminate handlers. A SIGINT or SIGHUP that the program
// was started with ignored (nohup, background jobs) stays ignored.
void sig_install();
// The terminate handler; the system port puts it back when a script stops catching a signal.
void sig_terminate(int signo);
