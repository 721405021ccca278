// Nine numbered stopwatches for every wait and timing of the program. The
// clock is the local time of day in centiseconds, so a reading before the
// start mark is moved forward by whole days.
//   slot 1: every network and dial-up wait, the shutdown pause
//   slot 2: the current attachment's transfer
//   slot 3: the whole delivery
#pragma once

#include <cstdint>

constexpr int kStopwatchSlots = 9;

// The local time of day in centiseconds since midnight.
std::int32_t ClockReading();
void TimerStart(int slot);
// Whole seconds since the slot's start.
std::int32_t TimerElapsed(int slot);
// Starts every slot; done once at program start.
void StartAllTimers();
