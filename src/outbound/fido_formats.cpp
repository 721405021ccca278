/*
 * Turns byte strings into header fields and numbers into bytes, one byte at a time, so that the
 * host's byte order does not matter.
 */
#include "outbound/fido_formats.h"

#include <algorithm>

std::uint16_t ReadWord(std::string_view bytes, std::size_t offset) {
  if (offset + 2 > bytes.size()) return 0;
  // The bytes 34 12 (hex) give 0x1234; going through unsigned char keeps a byte of 0x80 or more
  // from being sign-extended into the other half.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                    static_cast<unsigned char>(bytes[offset + 1]) << 8);
}

void AppendWord(std::string& bytes, std::uint16_t value) {
  bytes += static_cast<char>(value & 0xFF);
  bytes += static_cast<char>(value >> 8);
}

// Overwrites in place and never grows the string, so offset + 1 must already lie inside it.
void PutWord(std::string& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<char>(value & 0xFF);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}

std::string FieldText(std::string_view field) {
  // A field filled to its last byte holds no zero; find then gives npos and the whole field is
  // taken.
  return std::string(field.substr(0, std::min(field.find('\0'), field.size())));
}

TStoredMessageHeader ParseStoredHeader(std::string_view bytes) {
  TStoredMessageHeader header;
  header.FromName = FieldText(bytes.substr(0, 36));
  header.ToName = FieldText(bytes.substr(36, 36));
  header.Subject = FieldText(bytes.substr(72, 72));
  std::copy_n(bytes.begin() + 144, 20, header.DateTime.begin());
  header.DestNode = ReadWord(bytes, 166);
  header.OrigNode = ReadWord(bytes, 168);
  header.OrigNet = ReadWord(bytes, 172);
  header.DestNet = ReadWord(bytes, 174);
  header.Attributes = ReadWord(bytes, 186);
  return header;
}
