// One delivery of the send list, whatever carries it (an SMTP session, a
// sendmail command, the dry run): the list, the progress shown while it
// goes, and the message going out with what became of its content, which
// the bookkeeping reads once the message was accepted. The carrier's top
// level owns it; the steps below are handed it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "delivery/progress.h"
#include "delivery/segment_plan.h"
#include "outbound/send_list.h"
#include "platform/files.h"

struct TDelivery {
  TDelivery(TSendList& list, FrontEnd& front, Log& log, Stopwatches& timers)
      : List(list), Progress(front, log, timers, list) {}

  TSendList& List;
  TDeliveryProgress Progress;

  // The message going out: its lead entry (1-based index into the send
  // list), its boundary and the size of its file.
  std::uint16_t LeadEntry = 0;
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

  TSendEntry& Lead() { return List.Entry(LeadEntry); }
  const TSendEntry& Lead() const { return List.Entry(LeadEntry); }
};
