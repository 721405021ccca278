// NodeToFileName turns an address text (zone:net/node.point@domain, parts
// optional) into a node's base path in the outbound: OUTBOUND/NNNNnnnn, with
// a zone directory OUTBOUND.ZZZ for other zones and NNNNnnnn.PNT/0000pppp for
// points.
#include "outbound/node_name.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/error.h"
#include "platform/hex_text.h"

namespace {

constexpr std::uint16_t kHighestZone = 4096;

// A number part of an address: decimal digits only (the other characters
// are gone by now) and at most 65535. A larger number is not read modulo
// 65536, which would name another node's outbound.
std::uint16_t AddressNumber(const std::string& text, const char* part, const std::string& address) {
  bool readable = !text.empty();
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') readable = false;
    if (readable) value = std::min<std::int64_t>(value * 10 + (c - '0'), std::int64_t{1} << 40);
  }
  if (!readable || value > std::numeric_limits<std::uint16_t>::max()) {
    throw BraxolinError("Cannot read the FidoNet address " + address + ": the " + part + " '" + text +
                        "' is not a valid number");
  }
  return static_cast<std::uint16_t>(value);
}

// Removes the text up to and including the first separator and returns what
// stood before it; nothing changes when there is no separator.
bool TakePart(std::string& text, char separator, std::string* part) {
  const size_t at = text.find(separator);
  if (at == std::string::npos) return false;
  *part = text.substr(0, at);
  text.erase(0, at + 1);
  return true;
}

}  // namespace

std::string HexWord(std::uint16_t value) { return UpperHex(value, 4); }

std::string RemoveChars(const std::string& text, const std::string& set) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    if (set.find(c) == std::string::npos) kept += c;
  }
  return kept;
}

std::string NodeToFileName(const TConfiguration& config, const std::string& address) {
  std::string text = address.substr(0, address.find('@'));
  if (text.empty()) return "";
  std::string not_address_characters;
  for (int c = 1; c < 256; ++c) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '/' || c == ':')) not_address_characters += static_cast<char>(c);
  }
  not_address_characters += '\0';
  text = RemoveChars(text, not_address_characters);

  std::string part;
  std::uint16_t zone = config.OurZone;
  if (TakePart(text, ':', &part)) zone = AddressNumber(part, "zone", address);
  if (zone > kHighestZone) zone = kHighestZone;
  std::uint16_t net = 0;
  if (TakePart(text, '/', &part)) net = AddressNumber(part, "net", address);
  std::uint16_t node = 0;
  std::uint16_t point = 0;
  if (TakePart(text, '.', &part)) {
    node = AddressNumber(part, "node", address);
    point = AddressNumber(text, "point", address);
  } else {
    node = AddressNumber(text, "node", address);
  }

  std::string path = config.OutboundDir;
  if (zone != config.OurZone) path += "." + HexWord(zone).substr(1);
  path += "/" + HexWord(net) + HexWord(node);
  if (point != 0) path += ".PNT/0000" + HexWord(point);
  return path;
}
