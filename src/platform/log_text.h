// Time stamps and padded numbers of the log lines.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"

// " 5-Jan-1997" / "15-Jan-1997": the day blank-padded to two places.
std::string DateText(const LocalDateTime& now);
// "HH:MM " (24-hour clock, the trailing blank belongs to it).
std::string TimeText(const LocalDateTime& now);
// The value in decimal, zero-filled to exactly `width` characters; a longer
// text becomes "?" and its last width-1 characters.
std::string ZeroPadNumber(std::int32_t value, int width);
// The same, right-aligned and filled with blanks.
std::string BlankPadNumber(std::int32_t value, int width);
