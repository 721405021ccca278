/*
 * Extracts kludge values from message text. KludgeTail finds the name and cuts by length, and each
 * caller then cuts at its own end character.
 */
#include "outbound/message_kludges.h"

namespace {

// The text after "\x01" + name and one further character, at most `limit`
// characters, or nothing when the kludge is absent.
std::optional<std::string> KludgeTail(const std::string& text, const std::string& name, size_t limit) {
  const size_t at = text.find("\x01" + name);
  if (at == std::string::npos) return std::nullopt;
  // For 01 "TOPT 12" found at 0, start is 0 + 1 + 4 + 1 = 6, the "1".
  const size_t start = at + 1 + name.size() + 1;
  // A kludge at the very end counts as present but empty; without this test substr would throw for
  // a start beyond the text.
  if (start >= text.size()) return std::string();
  return text.substr(start, limit);
}

std::string UpTo(const std::string& text, char end) { return text.substr(0, text.find(end)); }

}  // namespace

std::optional<std::string> FlagsKludge(const std::string& text) {
  auto value = KludgeTail(text, "FLAGS", 80);
  if (value) *value = UpTo(*value, '\r');
  return value;
}

std::optional<std::string> ToptKludge(const std::string& text) {
  auto value = KludgeTail(text, "TOPT", 5);
  if (value) *value = UpTo(*value, '\r');
  return value;
}

std::optional<std::string> IntlZone(const std::string& text) {
  auto value = KludgeTail(text, "INTL", 80);
  if (!value) return value;
  const size_t colon = value->find(':');
  return colon == std::string::npos ? std::string() : value->substr(0, colon);
}

// After the last kludge line, "Hi!" with its closing NUL is 4 characters and counts as text; "Hi"
// with its NUL is 3 and does not.
bool HasOwnText(const std::string& text) {
  std::string rest = text;
  const size_t last_kludge = rest.rfind('\x01');
  if (last_kludge != std::string::npos) rest.erase(0, last_kludge + 1);
  const size_t line_end = rest.find('\r');
  if (line_end != std::string::npos) rest.erase(0, line_end + 1);
  return rest.size() > 3;
}
