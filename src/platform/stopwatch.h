// The numbered stopwatches of a run, for every wait and timing. They read
// the Env's steady clock, so a wait lasts as long as it should whatever
// happens to the time of day meanwhile (a daylight-saving change, a clock
// step); dates and times that are shown or logged stay on the wall clock.
//   slot 1: every network and dial-up wait, the shutdown pause
//   slot 2: the current attachment's transfer
//   slot 3: the whole delivery
#pragma once

#include <array>
#include <cstdint>

class Env;

constexpr int kStopwatchSlots = 9;

class Stopwatches {
 public:
  // Every slot starts now.
  explicit Stopwatches(Env& env);

  void Start(int slot);
  // Whole seconds since the slot's start.
  std::int32_t Elapsed(int slot);

 private:
  Env& env_;
  std::array<std::int64_t, kStopwatchSlots> start_{};
};
