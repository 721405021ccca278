// The local date and time as the program reads them. Tests replace the
// source so that they can stand at any moment (23:59:59.50, the fifth of
// January, ...).
#pragma once

#include <functional>

struct LocalDateTime {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// The current local date and time (from the replacement source when one is set).
LocalDateTime Now();

// Replaces the clock; an empty function restores the system clock.
void SetClockSource(std::function<LocalDateTime()> source);
