#include "support/fido_bytes.h"

#include "outbound/fido_formats.h"

std::string TestPacketHeader() {
  std::string header(kPacketHeaderSize, '\0');
  PutWord(header, 0, 100);
  PutWord(header, 2, 200);
  PutWord(header, 18, 2);
  PutWord(header, 20, 236);
  PutWord(header, 22, 236);
  return header;
}

std::string PackedMessageBytes(const TestMessage& message) {
  std::string bytes;
  AppendWord(bytes, 2);
  for (std::uint16_t word : {100, 200, 236, 236, 0x0101, 0}) AppendWord(bytes, word);
  bytes += std::string("01 Jan 26  10:00:00").append(1, '\0');
  bytes += message.to_name + '\0' + message.from_name + '\0' + message.subject + '\0' + message.text + '\0';
  return bytes;
}

std::string StoredMessageBytes(const TestStoredMessage& message) {
  std::string bytes(kStoredHeaderSize, '\0');
  bytes.replace(0, message.from_name.size(), message.from_name);
  bytes.replace(36, message.to_name.size(), message.to_name);
  bytes.replace(72, message.subject.size(), message.subject);
  bytes.replace(144, message.date_time.size(), message.date_time);
  PutWord(bytes, 166, message.dest_node);
  PutWord(bytes, 168, message.orig_node);
  PutWord(bytes, 172, message.orig_net);
  PutWord(bytes, 174, message.dest_net);
  PutWord(bytes, 186, message.attributes);
  return bytes + message.text;
}

std::uint16_t WordAt(const std::string& bytes, std::size_t offset) { return ReadWord(bytes, offset); }
