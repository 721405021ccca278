#include "platform/log_text.h"


namespace {

const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string PadNumber(std::int32_t value, int width, char fill) {
  std::string text = std::to_string(value);
  const size_t size = static_cast<size_t>(width);
  if (text.size() < size) return std::string(size - text.size(), fill) + text;
  if (text.size() > size) return "?" + text.substr(text.size() - (size - 1));
  return text;
}

}  // namespace

std::string ZeroPadNumber(std::int32_t value, int width) { return PadNumber(value, width, '0'); }

std::string BlankPadNumber(std::int32_t value, int width) { return PadNumber(value, width, ' '); }

std::string DateText(const LocalDateTime& now) {
  return BlankPadNumber(now.day, 2) + "-" + kMonthNames[(now.month - 1) % 12] + "-" + std::to_string(now.year);
}

std::string TimeText(const LocalDateTime& now) {
  return ZeroPadNumber(now.hour, 2) + ":" + ZeroPadNumber(now.minute, 2) + " ";
}
