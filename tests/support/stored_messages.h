// Hand-built stored messages (*.MSG) for cases a real tool cannot make:
// attribute bits, kludges, truncated headers.
#pragma once

#include <cstdint>
#include <string>

#include "outbound/stored_message.h"

struct MsgSpec {
  std::uint16_t attribute = kAttributeLocal;
  std::uint16_t dest_net = 236;
  std::uint16_t dest_node = 100;
  std::string subject;
  std::string text = "Hello\r";  // the closing NUL is added
};

// The bytes of a stored message: header, text and its closing NUL.
std::string MsgBytes(const MsgSpec& spec);
