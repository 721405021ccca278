#include "config/words.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/error.h"

namespace {

struct WordSpan {
  size_t start = 0;
  size_t length = 0;
  bool found = false;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

WordSpan LocateWord(const std::string& line, int n, size_t line_limit = kWordLineLimit) {
  const size_t limit = std::min(line.size(), line_limit);
  size_t pos = 0;
  for (int word = 1; word <= n; ++word) {
    while (pos < limit && IsBlank(line[pos])) ++pos;
    const size_t start = pos;
    while (pos < limit && !IsBlank(line[pos])) ++pos;
    if (start == pos) return {};
    if (word == n) return {start, pos - start, true};
  }
  return {};
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string GetWord(const std::string& line, int n) {
  const WordSpan span = LocateWord(line, n);
  if (!span.found) return "";
  return line.substr(span.start, std::min(span.length, kMaxWordLength));
}

std::string GetPathWord(const std::string& line, int n) {
  const WordSpan span = LocateWord(line, n, std::string::npos);
  return span.found ? line.substr(span.start, span.length) : "";
}

std::string DeleteWord(const std::string& line, int n) {
  const WordSpan span = LocateWord(line, n);
  if (!span.found) return line;
  return line.substr(0, span.start) + line.substr(span.start + span.length);
}

std::string StripLeadingBlanks(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  return first == std::string::npos ? "" : text.substr(first);
}

std::string StripTrailingBackslash(const std::string& text) {
  if (text.empty()) return text;
  const char last = text.back();
  if (last != '\\' && last != '/') return text;
  if (text.size() == 1) return text;                                  // "/"
  if (text.size() == 3 && text[1] == ':' && last == '\\') return text;  // "D:\"
  return text.substr(0, text.size() - 1);
}

std::int32_t ParseConfigNumber(const std::string& word) {
  const auto invalid = [&word]() { return BraxolinError("'" + word + "' is not a valid integer value"); };
  size_t pos = 0;
  bool negative = false;
  if (pos < word.size() && (word[pos] == '+' || word[pos] == '-')) negative = word[pos++] == '-';
  if (pos < word.size() && word[pos] == '$') {
    const std::string digits = word.substr(pos + 1);
    if (digits.empty() || digits.size() > 8) throw invalid();
    for (char c : digits) {
      if (!IsHexDigit(c)) throw invalid();
    }
    const auto bits = static_cast<std::uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
    const auto value = static_cast<std::int32_t>(bits);
    return negative ? static_cast<std::int32_t>(0u - bits) : value;
  }
  const std::string digits = word.substr(pos);
  if (digits.empty()) throw invalid();
  for (char c : digits) {
    if (c < '0' || c > '9') throw invalid();
  }
  errno = 0;
  const long long value = std::strtoll(digits.c_str(), nullptr, 10);
  const long long signed_value = negative ? -value : value;
  if (errno == ERANGE || signed_value < INT32_MIN || signed_value > INT32_MAX) throw invalid();
  return static_cast<std::int32_t>(signed_value);
}
