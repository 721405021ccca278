/*
 * Supplies the local date and time through one replaceable source: Now calls the function given to
 * SetClockSource, or reads the system clock while none is set.
 */
#include "platform/clock.h"

#include <chrono>
#include <ctime>

namespace {

std::function<LocalDateTime()>& ClockSource() {
  // Built on first use, so it is ready even for calls made during static initialisation.
  static std::function<LocalDateTime()> source;
  return source;
}

LocalDateTime SystemNow() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  LocalDateTime result;
  // tm counts years from 1900 and months from 0.
  result.year = local.tm_year + 1900;
  result.month = local.tm_mon + 1;
  result.day = local.tm_mday;
  result.hour = local.tm_hour;
  result.minute = local.tm_min;
  result.second = local.tm_sec;
  result.millisecond = static_cast<int>(millis);
  return result;
}

}  // namespace

LocalDateTime Now() {
  const auto& source = ClockSource();
  return source ? source() : SystemNow();
}

void SetClockSource(std::function<LocalDateTime()> source) { ClockSource() = std::move(source); }
