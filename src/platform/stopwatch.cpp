#include "platform/stopwatch.h"

#include "platform/env.h"

namespace {

constexpr std::int32_t kCentisecondsPerDay = 8640000;

}  // namespace

std::int32_t ClockReading(const LocalDateTime& now) {
  return now.hour * 360000 + now.minute * 6000 + now.second * 100 + now.millisecond / 10;
}

Stopwatches::Stopwatches(Env& env) : env_(env) {
  for (int slot = 0; slot < kStopwatchSlots; ++slot) Start(slot);
}

void Stopwatches::Start(int slot) { start_[static_cast<std::size_t>(slot)] = ClockReading(env_.Now()); }

std::int32_t Stopwatches::Elapsed(int slot) {
  std::int32_t end = ClockReading(env_.Now());
  const std::int32_t start = start_[static_cast<std::size_t>(slot)];
  while (end < start) end += kCentisecondsPerDay;
  return (end - start) / 100;
}
