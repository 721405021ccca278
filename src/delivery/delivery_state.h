// The state of one delivery (one per session): which entry leads the current
// message, and what became of its content.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "delivery/segment_plan.h"
#include "platform/files.h"

struct TDeliveryState {
  std::uint16_t LeadEntry = 0;  // 1-based index into the send list
  std::uint16_t BoundaryNumber = 0;
  std::int32_t FileSize = 0;

  // The current message's file or stored message went out whole. Entries of
  // a message whose content could not be read are never finished, even when
  // the server accepts the message.
  bool ContentComplete = false;
  // The file the current message carries (for a stored message mailed as a
  // packet, the message), as it was when opened for the message, its size
  // being the bytes that went out. It is deleted afterwards only while it is
  // still exactly that file.
  std::optional<FileIdentity> MailedFile;

  // Set while the mails of a file cut into segments go: the file, and the
  // segment that the current mail carries. Unset: a file goes whole.
  const TSegmentedFile* SegmentedFile = nullptr;
  TFileSegment Segment;

  // The server announced 8BITMIME: text parts beyond ASCII go as 8bit
  // instead of quoted-printable.
  bool EightBitMime = false;
};
