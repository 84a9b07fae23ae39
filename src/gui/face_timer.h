// The rule of the face timers (a face's `rate`): which time event calls a face's timer.
// Relies on nothing.
#pragma once
#include <cstdint>

// Time events come once per 50 ms boundary (the window layer's timer).
enum { FACE_TIMER_TICK = 50 };

// Whether the time event at now (ms) calls the timer whose last call counts from *base with
// this interval (ms); when it does, *base becomes the time the next call counts from. A rate of
// n gets about n calls a second up to one per time event, and no call comes sooner than the
// interval less one tick after the one before.
bool face_timer_fires(int64_t now, int32_t* base, int32_t interval);
