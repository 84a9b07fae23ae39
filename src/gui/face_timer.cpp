// The face timers' rule. The time events come on 50 ms boundaries, a few ms late each: a
// timer counts from the time its call was due, not from the event that made it, so that a gap
// a little under the interval does not skip a call (rate 20 would give ten a second).
#include "gui/face_timer.h"
#include <algorithm>

bool face_timer_fires(int64_t now, int32_t* base, int32_t interval) {
    const int64_t slack = FACE_TIMER_TICK / 2;
    if (now - *base < (int64_t)interval - slack) return false;
    // a call late by more than the slack counts from now: no burst to catch up, and the next
    // comes no sooner than the interval less one tick
    *base = (int32_t)std::max<int64_t>((int64_t)*base + interval, now - slack);
    return true;
}
