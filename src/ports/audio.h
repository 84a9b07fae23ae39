// The audio process: a child forked before the boot that alone would open the sound device.
// It talks over a stream socket pair in messages of a 32-bit length (host order) and a body:
// "P" play, "M" ask for a format, "C" stop, "Q" end; it answers "P", "M" or "E".
// Relies on POSIX only.
#pragma once
#include <cstdint>
#include <sys/types.h>

extern pid_t AudioPid;          // 0 when there is no process
extern int AudioSocket;         // the interpreter's end of the pair; -1 when none

// Forks the process; a failure is the internal panic 416.
void sound_helper_start();
// Sends "Q", waits for the process and forgets it.
void sound_helper_stop();
// Sends one message (length and body) with the socket blocking; 0 when sent, -1 on failure.
int sound_send(int socket, const void* body, uint32_t length);
