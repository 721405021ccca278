// A mail packet mailed as readable text (PKT2TXT): one e-mail per packet,
// with the subject of its first message and the texts of all its messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "delivery/delivery.h"
#include "mime/composer.h"
#include "mime/message_writer.h"
#include "mime/text_part.h"

struct TPacketText {
  // Each subject taken while no subject was chosen yet, as taken (cut to 80
  // characters, control characters still in): empty ones first, then at most
  // one that is not empty. Each one is sent as a "Subject: " line, two empty
  // lines and the text part's header.
  std::vector<std::string> Subjects;
  // The message texts in packet order, handed to the body-line rule.
  std::string Body;
  // Where each message's text begins in Body, in packet order (ascending).
  std::vector<std::size_t> TextStarts;
  // Messages found. Counted in 32 bits: a large packet holds more than 65535.
  std::uint32_t MessageCount = 0;
};

// Turns the packet's bytes after its 58-byte header into the mail's subjects
// and body. A message is found by the end mark of the text before it (or the
// packet's start) and its type word: the bytes 0, 2, 0. The 34 fixed bytes,
// the two names and the subject are removed around each text; once a subject
// is chosen, two CRs go before each text. Works in place on the bytes given;
// the cost grows linearly with their size. Stops looking for messages when
// `stop` is set.
TPacketText PacketTextFromBody(std::string body, const StopToken* stop = nullptr);

// A packet read and converted, ready to be written.
struct TPacketMail {
  bool Readable = false;  // its header was read: the mail gets "To:" and the rest
  std::vector<std::string> Subjects;  // UTF-8, each in its message's set
  TTextPart Text;
  std::uint32_t MessageCount = 0;
};

// Reads and converts the packet named by the lead entry (logs "-- Sending").
// Each message's text and subject are read in the set its CHRS: kludge
// names, or CHARSET. Stops looking for messages when `stop` is set.
TPacketMail ReadPacketText(const TComposer& composer, TDelivery& delivery, const StopToken* stop);
// Writes "To:", the subject lines, the text part and the message texts;
// logs the count. Sets delivery.ContentComplete when the packet was read and
// converted.
void WritePacketText(const TComposer& composer, TDelivery& delivery, MessageWriter& out, const TPacketMail& mail);

// Both, one after the other (the reading stops with the writer).
void SendPacketAsText(const TComposer& composer, TDelivery& delivery, MessageWriter& out);
