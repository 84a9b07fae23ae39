// Handlers of the process's signals: stop and continue keep the terminal usable across a
// suspend; SIGINT, SIGTERM and SIGHUP end the program with "VANTU terminated" and code 50.
// Relies on devterm.h, process.h and resolver.h.
#pragma once

// Installs the continue, stop, terminate and child handlers, and catches SIGPIPE and SIGXFSZ
// so that the writes they stand for fail with an error instead. A SIGINT or SIGHUP that the
// program was started with ignored (nohup, background jobs) stays ignored.
void sig_install();
// The terminate handler; the system port puts it back when a script stops catching a signal.
// It only notes the signal and wakes the wait loop: the orderly exit runs in sig_poll. A
// second signal, or no orderly exit within two seconds, ends the process at once.
void sig_terminate(int signo);
// Runs the orderly exit (ports flushed and closed, "VANTU terminated", code 50) when a
// terminating signal has arrived. Called by the evaluator's poll and the wait loop.
void sig_poll();
// Standard output was closed by its reader: the run ends as on SIGTERM, ports flushed and closed.
[[noreturn]] void sig_output_closed();
// Read end of the self-pipe that signal handlers write to (-1 before sig_install).
int sig_wake_fd();
// Async-signal-safe: wakes the wait loop (for the handlers of other layers).
void sig_wake();
void sig_drain_wake();
