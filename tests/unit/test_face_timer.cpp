// The face timers' rule on a stand-in clock: the window layer's timer runs every 20 ms (a few
// ms late now and then) and makes a time event when a 50 ms boundary was crossed; a face with
// rate n gets about n calls a second up to one per event, none sooner than its interval less
// one tick.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdint>
#include <vector>
#include "gui/face_timer.h"

namespace {

// The times of the time events over a run: the timer's ticks every 20 ms plus a delay of 0 to
// 6 ms, an event at each tick after a 50 ms boundary.
std::vector<int64_t> event_times(int64_t start, int64_t millis) {
    std::vector<int64_t> out;
    uint32_t seed = 12345;
    int64_t last = start, t = start;
    while (t < start + millis) {
        seed = seed * 1103515245u + 12345u;
        t += 20 + (seed >> 16) % 7;
        if (last / FACE_TIMER_TICK < t / FACE_TIMER_TICK) out.push_back(t);
        last = t;
    }
    return out;
}

struct Calls {
    int calls = 0;
    int64_t shortest_gap = INT64_MAX;
};

Calls run(const std::vector<int64_t>& events, int64_t start, int32_t interval) {
    Calls r;
    int32_t base = (int32_t)start;
    int64_t previous = -1;
    for (int64_t t : events)
        if (face_timer_fires(t, &base, interval)) {
            if (previous >= 0) r.shortest_gap = std::min(r.shortest_gap, t - previous);
            previous = t;
            r.calls++;
        }
    return r;
}

TEST(FaceTimer, ARateUpToTheEventsGetsItsCallsASecond) {
    const int64_t start = 1013, seconds = 60;
    std::vector<int64_t> events = event_times(start, seconds * 1000);
    for (int rate : {1, 2, 5, 8, 10, 12, 15, 20}) {
        Calls r = run(events, start, 1000 / rate);
        double per_second = (double)r.calls / seconds;
        EXPECT_NEAR(per_second, rate, rate * 0.1) << "rate " << rate;
        EXPECT_GE(r.shortest_gap, 1000 / rate - FACE_TIMER_TICK) << "rate " << rate;
    }
}

TEST(FaceTimer, AFasterRateGetsEveryEvent) {
    const int64_t start = 7, seconds = 20;
    std::vector<int64_t> events = event_times(start, seconds * 1000);
    for (int rate : {25, 40, 100, 1000}) EXPECT_EQ(run(events, start, 1000 / rate).calls, (int)events.size()) << "rate " << rate;
    EXPECT_EQ(run(events, start, 1).calls, (int)events.size()) << "rate 0: 1 ms";
}

TEST(FaceTimer, ALateEventIsNoBurst) {
    // a pause of a second (a long collection) after a call: the calls go on at their rate,
    // not ten at once to make up for it
    int32_t base = 0;
    EXPECT_TRUE(face_timer_fires(100, &base, 100));
    std::vector<int64_t> calls;
    for (int64_t t = 1100; t <= 2100; t += 50)
        if (face_timer_fires(t, &base, 100)) calls.push_back(t);
    EXPECT_EQ(calls.front(), 1100);
    EXPECT_GE(calls.size(), 10u);
    EXPECT_LE(calls.size(), 12u);
    for (size_t k = 1; k < calls.size(); k++) EXPECT_GE(calls[k] - calls[k - 1], 100 - FACE_TIMER_TICK);
}

TEST(FaceTimer, NoCallBeforeItsTime) {
    int32_t base = 1000;
    EXPECT_FALSE(face_timer_fires(1050, &base, 100));
    EXPECT_EQ(base, 1000) << "a timer that does not fire keeps its base";
    EXPECT_TRUE(face_timer_fires(1100, &base, 100));
    EXPECT_EQ(base, 1100);
}

}  // namespace
