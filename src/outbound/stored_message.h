// Stored netmail messages (*.MSG) opened for reading and writing in place:
// the 190-byte header (layout and attribute bits in fido_formats.h) is kept
// as its bytes and always written back whole, so the fields the program does
// not use keep their values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "outbound/fido_formats.h"
#include "platform/files.h"

class TMsgHeader {
 public:
  // Text fields: the bytes up to the first NUL, or the whole field.
  std::string FromUser() const { return Text(0, 36); }
  std::string ToUser() const { return Text(36, 36); }
  std::string Subject() const { return Text(72, 72); }
  std::string DateTime() const { return Text(144, 20); }
  // Stores at most size - 1 characters and a NUL; the bytes after it stay.
  void SetFromUser(const std::string& text) { SetText(0, 36, text); }
  void SetToUser(const std::string& text) { SetText(36, 36, text); }
  void SetSubject(const std::string& text) { SetText(72, 72, text); }
  void SetDateTime(const std::string& text) { SetText(144, 20, text); }

  std::uint16_t DestNode() const { return Word(166); }
  std::uint16_t OrigNode() const { return Word(168); }
  std::uint16_t OrigNet() const { return Word(172); }
  std::uint16_t DestNet() const { return Word(174); }
  std::uint16_t Attribute() const { return Word(186); }
  void SetDestNode(std::uint16_t value) { SetWord(166, value); }
  void SetOrigNode(std::uint16_t value) { SetWord(168, value); }
  void SetOrigNet(std::uint16_t value) { SetWord(172, value); }
  void SetDestNet(std::uint16_t value) { SetWord(174, value); }
  void SetAttribute(std::uint16_t value) { SetWord(186, value); }

  std::string Text(std::size_t offset, std::size_t size) const;
  void SetText(std::size_t offset, std::size_t size, const std::string& text);
  std::uint16_t Word(std::size_t offset) const;
  void SetWord(std::size_t offset, std::uint16_t value);

  std::array<unsigned char, kStoredHeaderSize> bytes{};
};

// A stored message opened for reading and writing as raw bytes; closed when
// the object goes.
class TStoredMessage {
 public:
  TStoredMessage() = default;
  ~TStoredMessage();
  TStoredMessage(const TStoredMessage&) = delete;
  TStoredMessage& operator=(const TStoredMessage&) = delete;

  // False when the file (a relative path anchored on `base`) cannot be
  // opened for both reading and writing (it is read-only, or not a plain
  // file).
  bool Open(const std::string& base, const std::string& path, DirectoryListings* listings = nullptr);
  void Close();
  // False unless all 190 bytes were read.
  bool ReadHeader(TMsgHeader* header) const;
  // Writes all 190 bytes at the start of the file; false unless all went.
  bool WriteHeader(const TMsgHeader& header) const;
  // Up to `limit` bytes of the text after the header; false on a read error.
  bool ReadText(std::size_t limit, std::string* text) const;

 private:
  int fd_ = -1;
};
