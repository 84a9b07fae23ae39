// The resolver process: a child forked at the network's first use that answers name lookups
// over a datagram socket pair ("H<n> name", "A<n> address", "Q"), so that no lookup blocks the
// interpreter. Relies on POSIX only; the network device talks to ResolverSocket.
#pragma once
#include <sys/types.h>

extern pid_t ResolverPid;       // 0 when there is no process
extern int ResolverSocket;      // the interpreter's end of the pair; -1 when none

// Forks the process; false when it cannot be started (no descriptor or process left).
bool resolver_process();
// Sends "Q", waits for the process and forgets it.
void resolver_stop();
// Sends "Q" without waiting, so that the process ends beside others; resolver_stop then waits.
void resolver_request_stop();
// Ends a process that stopped answering at once and forgets it.
void resolver_abandon();
// Async-signal-safe stop for the terminate path: the process ends on SIGTERM.
void resolver_kill();
