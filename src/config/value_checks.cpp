#include "config/value_checks.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include "platform/net_address.h"

namespace {

constexpr std::size_t kLocalPartLimit = 64;
constexpr std::size_t kDomainLimit = 255;
constexpr std::size_t kLabelLimit = 63;

bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

bool IsLetterOrDigit(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x80 && std::isalnum(byte) != 0;
}

// DQUOTE *(qtext / "\" character) DQUOTE, of visible characters but "<"
// and ">".
bool IsQuotedString(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == '"') return false;
    if (text[i] == '\\') ++i;
    const auto byte = static_cast<unsigned char>(text[i]);
    if (i + 1 >= text.size() || byte <= ' ' || byte >= 0x7F || text[i] == '<' || text[i] == '>') return false;
  }
  return true;
}

bool IsLabel(std::string_view label) {
  if (label.empty() || label.size() > kLabelLimit || label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(), [](char c) { return IsLetterOrDigit(c) || c == '-'; });
}

bool IsHostName(std::string_view name) {
  if (name.empty() || name.size() > kDomainLimit) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = name.find('.', start);
    if (!IsLabel(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool IsAddressLiteral(std::string_view text) {
  if (text.size() < 3 || text.front() != '[' || text.back() != ']') return false;
  // "[192.0.2.7]" or "[IPv6:2001:db8::1]", as a mail address writes them.
  std::string_view inner = text.substr(1, text.size() - 2);
  const bool ipv6 = inner.starts_with("IPv6:");
  if (ipv6) inner.remove_prefix(5);
  const std::optional<NetAddress> address = NumericAddress(std::string(inner));
  return address && address->Family() == (ipv6 ? AF_INET6 : AF_INET);
}

}  // namespace

bool IsDotString(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.') {
      if (text[i + 1] == '.') return false;
    } else if (!IsAtomCharacter(text[i])) {
      return false;
    }
  }
  return true;
}

bool IsAtomCharacter(char c) {
  return IsLetterOrDigit(c) || std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

bool IsHostNameOrAddressLiteral(const std::string& name) { return IsHostName(name) || IsAddressLiteral(name); }

bool IsMailboxAddress(const std::string& address) {
  const std::size_t at = address.rfind('@');
  if (at == std::string::npos) return false;
  const std::string_view local = std::string_view(address).substr(0, at);
  const std::string_view domain = std::string_view(address).substr(at + 1);
  if (local.empty() || local.size() > kLocalPartLimit) return false;
  if (!IsDotString(local) && !IsQuotedString(local)) return false;
  return IsHostName(domain) || IsAddressLiteral(domain);
}

std::string WithoutControlCharacters(const std::string& text) {
  std::string kept;
  std::copy_if(text.begin(), text.end(), std::back_inserter(kept), [](char c) { return !IsControl(c); });
  return kept;
}

std::string PrintableText(const std::string& text) {
  std::string shown = text;
  std::replace_if(shown.begin(), shown.end(), IsControl, '?');
  return shown;
}
