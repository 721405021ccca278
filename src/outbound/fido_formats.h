// The FidoNet file formats of FTS-0001 as Braxolin reads and writes them:
// the stored message (*.MSG) header, and the type-2 packet with its packed
// messages. All numbers are 16-bit, least significant byte first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr std::size_t kStoredHeaderSize = 190;
constexpr std::size_t kPacketHeaderSize = 58;
constexpr std::size_t kPackedMessageFixedSize = 34;

// Attribute bits of a stored message.
constexpr std::uint16_t kAttributeSent = 0x0008;
constexpr std::uint16_t kAttributeFileAttached = 0x0010;
constexpr std::uint16_t kAttributeKillSent = 0x0080;
constexpr std::uint16_t kAttributeLocal = 0x0100;

// The value at `offset`; 0 for bytes beyond the data.
std::uint16_t ReadWord(std::string_view bytes, std::size_t offset);
void AppendWord(std::string& bytes, std::uint16_t value);
void PutWord(std::string& bytes, std::size_t offset, std::uint16_t value);

// The text of a fixed field: its bytes up to the first zero byte.
std::string FieldText(std::string_view field);

struct TStoredMessageHeader {
  std::string FromName;  // up to 36 characters
  std::string ToName;    // up to 36 characters
  std::string Subject;   // up to 72 characters
  std::array<char, 20> DateTime{};
  std::uint16_t DestNode = 0;
  std::uint16_t OrigNode = 0;
  std::uint16_t OrigNet = 0;
  std::uint16_t DestNet = 0;
  std::uint16_t Attributes = 0;
};

// Reads the header fields from the first 190 bytes of a stored message
// (bytes must hold at least kStoredHeaderSize of them).
TStoredMessageHeader ParseStoredHeader(std::string_view bytes);
