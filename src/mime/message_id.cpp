#include "mime/message_id.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "config/value_checks.h"
#include "platform/openssl_loader.h"

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian calendar).
long DaysFromCivil(int year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const long era = (year >= 0 ? year : year - 399) / 400;
  const long year_of_era = year - era * 400;
  const long day_of_year = (153L * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// A domain literal such as "[192.0.2.1]".
bool IsDomainLiteral(std::string_view text) {
  if (text.size() < 3 || text.front() != '[' || text.back() != ']') return false;
  for (char c : text.substr(1, text.size() - 2)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 33 || byte > 126 || c == '[' || c == ']' || c == '\\') return false;
  }
  return true;
}

std::string IdDomain(const std::string& from_email, const std::string& host_name) {
  const std::size_t at = from_email.rfind('@');
  if (at != std::string::npos) {
    const std::string domain = from_email.substr(at + 1);
    if (IsDotString(domain) || IsDomainLiteral(domain)) return domain;
  }
  return IsDotString(host_name) ? host_name : "localhost";
}

}  // namespace

std::string MailDate(const LocalDateTime& now) {
  static constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const long days = DaysFromCivil(now.year, now.month, now.day);
  const int weekday = static_cast<int>(((days % 7) + 7) % 7);
  const int offset = std::abs(now.utc_offset_minutes);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d", kDays[weekday], now.day,
                kMonths[(now.month - 1 + 12) % 12], now.year, now.hour, now.minute, now.second,
                now.utc_offset_minutes < 0 ? '-' : '+', offset / 60 % 100, offset % 60);
  return text;
}

std::string MessageId(const LocalDateTime& now, long pid, std::uint32_t random, const std::string& from_email,
                      const std::string& host_name) {
  char left[80];
  std::snprintf(left, sizeof left, "%04d%02d%02d%02d%02d%02d%03d.%ld.%08u", now.year, now.month, now.day, now.hour,
                now.minute, now.second, now.millisecond, pid, random % kMessageIdRandomLimit);
  return "<" + std::string(left) + "@" + IdDomain(from_email, host_name) + ">";
}

std::string StableMessageId(const std::string& key, const std::string& from_email, const std::string& host_name) {
  const auto digest = Sha256(key);
  std::string hex;
  char byte[3];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    hex += byte;
  }
  return "<" + hex + ".braxolin@" + IdDomain(from_email, host_name) + ">";
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}
