// The send list: what the scans found, handed over to the delivery.
#pragma once

#include <cstdint>

#include "app/fixed_text.h"

constexpr int kMaxSendEntries = 500;

enum TSendKind : std::uint8_t {
  skPacket = 0,     // outbound packet, deleted after mailing
  skFlowFile = 1,   // file named in a flow file (SourceFile)
  skAttach = 2,     // file attached to a stored message (SourceFile)
  skMsgText = 3,    // stored message mailed as text
  skMsgPacket = 4,  // stored message mailed as a packet
};

enum TSendStatus : std::uint8_t {
  ssWaiting = 0,
  ssInMessage = 1,
  ssDone = 2,
};

struct TSendEntry {
  std::uint8_t Status = ssWaiting;
  std::uint8_t Kind = skPacket;
  FixedText<79> FileName;
  FixedText<79> SourceFile;
  std::uint16_t RedirectIndex = 0;  // row of the redirect table, from 1
  bool DeleteAfter = false;
};
