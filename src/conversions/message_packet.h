// A stored netmail message mailed as a type-2 packet (MSG2PKT): the packet
// holds a header and the one message, so that the receiving FidoNet system
// imports it as netmail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "delivery/delivery.h"
#include "mime/composer.h"
#include "platform/clock.h"

// The tear line that ends every converted message.
extern const char* const kTearLine;

struct TMessagePacket {
  enum Status { kMade, kTooShort, kNotANumber } status = kMade;
  std::string Packet;     // the packet's bytes, when made
  std::string Kludge;     // for kNotANumber: the kludge ("MSGID") ...
  std::string Value;      // ... and the value that is not a whole number
};

// Builds the packet from a stored message's bytes (the 190-byte header and
// the text). The zones and points come from the INTL, MSGID, FMPT and TOPT
// kludges (first occurrences); missing ones count as 0, and the destination
// zone falls back to the MSGID zone. The packet header carries `created`
// as its date and time.
TMessagePacket PacketFromStoredMessage(std::string_view message, const LocalDateTime& created);

enum class TPacketConversion {
  kPacketMade,  // the packet exists; FileName names it, FileSize is its size
  kNoPacket,    // the message or the packet file could not be read or written
  kBadKludge,   // a kludge value is not a whole number: logged, nothing made
};

// Converts the stored message named by the lead entry into a new temporary
// packet file (TTemporaryPackets): afterwards SourceFile names the message,
// FileName the packet, and the totals count the packet instead of the
// message. Unless the result is kPacketMade no packet file exists, and the
// message must not be finished: it stays queued for the next run.
TPacketConversion ConvertMessageToPacket(const TComposer& composer, TDelivery& delivery);
