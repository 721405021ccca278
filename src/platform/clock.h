// A local date and time as the program shows it (log lines, subjects).
#pragma once

struct LocalDateTime {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  // The local time's distance from UTC (east positive), as mail dates show it.
  int utc_offset_minutes = 0;
};
