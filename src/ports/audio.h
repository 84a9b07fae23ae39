// The audio process: a child forked when the first sound port opens, that alone opens the
// sound device.
// It talks over a stream socket pair in messages of a 32-bit length (host order) and a body:
// "P" play, "M" ask for a format, "C" stop, "Q" end; it answers "P", "M" or "E".
// Relies on sound_device.h for the device and POSIX for the rest.
#pragma once
#include <cstdint>
#include <sys/types.h>
#include "sound_device.h"

extern pid_t AudioPid;          // 0 when there is no process
extern int AudioSocket;         // the interpreter's end of the pair; -1 when none

// The framed reader's state between calls: the length, then the body.
struct SoundReader {
    uint8_t head[4];
    uint32_t have;              // bytes of the current part so far
    uint32_t length;
    bool in_body;
    uint8_t* body;
};
enum { SOUND_PEER_CLOSED = 32 };

// Forks the process; a failure is the internal panic 416.
void sound_helper_start();
// Sends "Q", waits for the process and forgets it.
void sound_helper_stop();
// Sends "Q" without waiting, so that the process ends beside others; sound_helper_stop then waits.
void sound_helper_request_stop();
// Ends the process at once and collects it; safe inside a signal handler.
void sound_helper_kill();
// Sends one message (length and body) with the socket blocking; 0 when sent, -1 on failure.
int sound_send(int socket, const void* body, uint32_t length);
// Reads what has arrived without waiting: a complete body of *length bytes (the caller frees
// it), or null with *status 0 while incomplete, an error number, or SOUND_PEER_CLOSED.
// A length above limit is refused as EMSGSIZE.
uint8_t* sound_receive(int socket, SoundReader* reader, int* status, uint32_t* length, uint32_t limit);
void sound_reader_reset(SoundReader* reader);

// The process's loop over messages with the given device; exits when done.
[[noreturn]] void sound_serve(int socket, const SoundDevice* device);
