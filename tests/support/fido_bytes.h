// FidoNet files as bytes, built by hand for tests: packets with packed
// messages, and stored messages.
#pragma once

#include <cstdint>
#include <string>

// A 58-byte packet header with some fields filled (none of them is read by
// the text conversion).
std::string TestPacketHeader();

struct TestMessage {
  std::string to_name = "Bob";
  std::string from_name = "Alice";
  std::string subject;
  std::string text;  // up to, not including, the closing zero byte
};
// A packed message: type 2, 32 fixed bytes, the three zero-ended fields and
// the zero-ended text.
std::string PackedMessageBytes(const TestMessage& message);

struct TestStoredMessage {
  std::string from_name = "Alice Sender";
  std::string to_name = "Bob Receiver";
  std::string subject = "Hello";
  std::string date_time = "15 Dec 26  04:33:50";
  std::uint16_t dest_node = 100, orig_node = 3, orig_net = 2, dest_net = 236;
  std::uint16_t attributes = 0x0100;
  std::string text;  // stored as given (include the zero byte to end it)
};
std::string StoredMessageBytes(const TestStoredMessage& message);

std::uint16_t WordAt(const std::string& bytes, std::size_t offset);
