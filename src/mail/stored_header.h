// The 190-byte header of a stored netmail message, read and written back in
// place: only the subject and the attribute word are ever changed, every
// other byte is written back as read.
#pragma once

#include <array>
#include <cstdint>
#include <string>

constexpr size_t kStoredHeaderBytes = 190;

constexpr std::uint16_t kSentBit = 0x0008;
constexpr std::uint16_t kFileAttachedBit = 0x0010;

struct TStoredHeader {
  std::array<std::uint8_t, kStoredHeaderBytes> bytes{};

  // The subject field's text up to its first zero byte.
  std::string Subject() const;
  // Stores at most 71 characters and a zero byte; the rest of the field
  // keeps its bytes.
  void SetSubject(const std::string& subject);
  std::uint16_t Attributes() const;
  void SetAttributes(std::uint16_t attributes);
};

// An open stored message file (read and write), closed on destruction.
class TStoredMessageFile {
 public:
  explicit TStoredMessageFile(const std::string& path);
  ~TStoredMessageFile();
  TStoredMessageFile(const TStoredMessageFile&) = delete;
  TStoredMessageFile& operator=(const TStoredMessageFile&) = delete;

  bool open() const { return fd_ >= 0; }
  // Reads the whole header; false when the file is shorter or unreadable.
  bool ReadHeader(TStoredHeader& header) const;
  // Writes all 190 bytes at the start; false unless all were written.
  bool WriteHeader(const TStoredHeader& header) const;

 private:
  int fd_ = -1;
};
