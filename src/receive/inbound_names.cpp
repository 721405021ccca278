#include "receive/inbound_names.h"

#include "platform/hex_text.h"

namespace {

constexpr char kUpperSequence[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr char kLowerSequence[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t kSequenceLength = sizeof kUpperSequence - 1;
// A longer "extension" is more likely part of the name (a dotted title).
constexpr std::size_t kMaxExtension = 32;

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

// Where the extension's dot stands, or npos when the name has none.
std::size_t ExtensionDot(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::string::npos;
  return dot;
}

// Cuts `text` to at most `size` bytes without splitting a UTF-8 character.
std::string CutUtf8(const std::string& text, std::size_t size) {
  if (text.size() <= size) return text;
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  return text.substr(0, size);
}

}  // namespace

std::string SanitiseInboundName(const std::string& name) {
  const std::size_t separator = name.find_last_of("/\\");
  const std::string last = separator == std::string::npos ? name : name.substr(separator + 1);
  std::string clean;
  for (const char c : last) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) clean += c;
  }
  std::size_t begin = 0;
  while (begin < clean.size() && (clean[begin] == '.' || clean[begin] == ' ')) ++begin;
  std::size_t end = clean.size();
  while (end > begin && clean[end - 1] == ' ') --end;
  clean = clean.substr(begin, end - begin);
  if (clean.size() <= kMaxInboundName) return clean;

  const std::size_t dot = ExtensionDot(clean);
  if (dot != std::string::npos && clean.size() - dot <= kMaxExtension) {
    const std::string extension = clean.substr(dot);
    return CutUtf8(clean.substr(0, dot), kMaxInboundName - extension.size()) + extension;
  }
  return CutUtf8(clean, kMaxInboundName);
}

std::string GeneratedInboundName(std::uint32_t number) {
  return UpperHex(number, 8) + ".BIN";
}

std::string NthInboundName(const std::string& name, unsigned n) {
  if (n == 0) return name;
  const std::size_t dot = ExtensionDot(name);
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot);

  if (!extension.empty()) {
    bool lower = false;
    for (const char c : extension) lower = lower || IsLower(c);
    const char* sequence = lower ? kLowerSequence : kUpperSequence;
    const char last = extension.back();
    std::size_t at = 0;
    while (at < kSequenceLength && sequence[at] != last) ++at;
    if (at < kSequenceLength) {
      const std::size_t steps = kSequenceLength - 1 - at;
      if (n <= steps) return stem + extension.substr(0, extension.size() - 1) + sequence[at + n];
      n -= static_cast<unsigned>(steps);
    }
  }
  return stem + "-" + std::to_string(n) + extension;
}
