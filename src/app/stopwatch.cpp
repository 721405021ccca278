#include "app/stopwatch.h"

#include "platform/clock.h"

namespace {

constexpr std::int32_t kCentisecondsPerDay = 8640000;

std::int32_t SlotStart[kStopwatchSlots];
std::int32_t SlotEnd[kStopwatchSlots];

}  // namespace

std::int32_t ClockReading() {
  const LocalDateTime now = Now();
  return now.hour * 360000 + now.minute * 6000 + now.second * 100 + now.millisecond / 10;
}

void TimerStart(int slot) { SlotStart[slot] = ClockReading(); }

std::int32_t TimerElapsed(int slot) {
  SlotEnd[slot] = ClockReading();
  while (SlotEnd[slot] < SlotStart[slot]) SlotEnd[slot] += kCentisecondsPerDay;
  return (SlotEnd[slot] - SlotStart[slot]) / 100;
}

void StartAllTimers() {
  for (int slot = 0; slot < kStopwatchSlots; ++slot) TimerStart(slot);
}
