// The numbered stopwatches of a run, for every wait and timing. They read
// the local time of day in centiseconds, so a reading before the start mark
// is moved forward by whole days.
//   slot 1: every network and dial-up wait, the shutdown pause
//   slot 2: the current attachment's transfer
//   slot 3: the whole delivery
#pragma once

#include <array>
#include <cstdint>

#include "platform/clock.h"

class Env;

constexpr int kStopwatchSlots = 9;

// The time of day in centiseconds since midnight.
std::int32_t ClockReading(const LocalDateTime& now);

class Stopwatches {
 public:
  // Every slot starts now.
  explicit Stopwatches(Env& env);

  void Start(int slot);
  // Whole seconds since the slot's start.
  std::int32_t Elapsed(int slot);

 private:
  Env& env_;
  std::array<std::int32_t, kStopwatchSlots> start_{};
};
