// The sound component's C side: the `sound` scheme, the interpreter's end of the audio
// process (replies, the playing flag) and WAV decoding for `load`.
// Relies on the port layer and audio.h.
#pragma once
#include <string>
#include "ports/port.h"

struct WaitItem;

bool snd_component_init();
void snd_scheme_declare();   // the sound scheme's row
Cell* sch_sound(Context* frame, int action);
int sch_sound_wait(WaitItem* item, const Cell* port);

// Blocks until the audio process answers and drops the answer; nothing is playing then.
void snd_wait_reply();
// 1 when nothing plays or the answer has just arrived (the wait loop's test for kind 24).
int snd_reply_ready();
// The socket to watch while a sound plays, else -1.
int snd_reply_socket();
// Forgets the playing flag, the open port and a half-read answer (a new audio process).
void snd_reset();

// A sound object (system/standard/sound) of the WAV data; bad-image when it is not one.
void snd_wav_decode(const uint8_t* bytes, uint64_t length, Cell* out);
void snd_wav_register();   // the "wav" row of the codec table

// The conversions an insert makes for the device, on big-endian unsigned samples.
struct SoundFormat { int rate, bits, channels; };
// Converts bytes from one format to the other's channels, bits and, by halving and doubling,
// rate; false when the rate cannot be reached (the format then holds the rate reached).
bool snd_convert(std::string* bytes, SoundFormat* from, const SoundFormat& to);
