#include "conversions/message_packet.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>

#include "config/words.h"
#include "delivery/temporary_packets.h"
#include "delivery/progress.h"
#include "outbound/fido_formats.h"
#include "platform/error.h"
#include "platform/file_io.h"
#include "platform/files.h"

const char* const kTearLine = "--- Braxolin 1.00 (https://braxolin.example.org)";

namespace {

constexpr std::uint16_t kPacketType = 2;
constexpr std::uint16_t kMessageType = 2;
constexpr std::size_t kPointValueLength = 5;
constexpr std::size_t kZoneValueLength = 80;

// The value of the first kludge line `keyword` in the text: `length`
// characters after the keyword and one separating character, cut before the
// first `cut`. Empty when the kludge is missing.
std::string KludgeValue(std::string_view text, std::string_view keyword, std::size_t length, char cut) {
  const std::size_t found = text.find("\x01" + std::string(keyword));
  if (found == std::string_view::npos) return {};
  const std::size_t start = found + 1 + keyword.size() + 1;
  if (start >= text.size()) return {};
  std::string_view value = text.substr(start, length);
  return std::string(value.substr(0, value.find(cut)));
}

struct KludgeNumbers {
  std::uint16_t OrigZone = 0;
  std::uint16_t DestZone = 0;
  std::uint16_t OrigPoint = 0;
  std::uint16_t DestPoint = 0;
};

// A kludge value as a 16-bit number (low bits of a whole number, blanks
// around it allowed); 0 when empty. False when it is not a whole number.
bool KludgeNumber(std::string value, std::uint16_t* number) {
  value.erase(0, value.find_first_not_of(' '));
  value.erase(value.find_last_not_of(' ') + 1);
  if (value.empty()) {
    *number = 0;
    return true;
  }
  try {
    *number = static_cast<std::uint16_t>(ParseConfigNumber(value));
    return true;
  } catch (const BraxolinError&) {
    return false;
  }
}

std::string PacketHeader(const TStoredMessageHeader& message, const KludgeNumbers& numbers,
                         const LocalDateTime& created) {
  std::string header(kPacketHeaderSize, '\0');
  PutWord(header, 0, message.OrigNode);
  PutWord(header, 2, message.DestNode);
  // When the packet was made; the month counts from 0.
  PutWord(header, 4, static_cast<std::uint16_t>(created.year));
  PutWord(header, 6, static_cast<std::uint16_t>(created.month - 1));
  PutWord(header, 8, static_cast<std::uint16_t>(created.day));
  PutWord(header, 10, static_cast<std::uint16_t>(created.hour));
  PutWord(header, 12, static_cast<std::uint16_t>(created.minute));
  PutWord(header, 14, static_cast<std::uint16_t>(created.second));
  PutWord(header, 18, kPacketType);
  PutWord(header, 20, message.OrigNet);
  PutWord(header, 22, message.DestNet);
  header[24] = 5;  // product code, low byte
  header[25] = 1;  // major revision of "1.00"
  PutWord(header, 34, numbers.OrigZone);
  PutWord(header, 36, numbers.DestZone);
  PutWord(header, 40, 0x0100);  // capability word, byte-swapped copy
  header[42] = 1;  // product code, high byte
  header[43] = 0;  // minor revision of "1.00"
  PutWord(header, 44, 0x0001);  // capability word: type 2+
  PutWord(header, 46, numbers.OrigZone);
  PutWord(header, 48, numbers.DestZone);
  PutWord(header, 50, numbers.OrigPoint);
  PutWord(header, 52, numbers.DestPoint);
  return header;
}

std::string PackedMessage(const TStoredMessageHeader& message, std::string_view text) {
  std::string packed;
  packed.reserve(kPackedMessageFixedSize + 150 + text.size() + 64);
  AppendWord(packed, kMessageType);
  AppendWord(packed, message.OrigNode);
  AppendWord(packed, message.DestNode);
  AppendWord(packed, message.OrigNet);
  AppendWord(packed, message.DestNet);
  AppendWord(packed, message.Attributes & ~kAttributeLocal);
  AppendWord(packed, 0);  // cost
  packed.append(message.DateTime.data(), message.DateTime.size());
  for (const std::string* field : {&message.ToName, &message.FromName, &message.Subject}) {
    packed += *field;
    packed += '\0';
  }
  packed += text.substr(0, text.find('\0'));
  packed += kTearLine;
  packed += '\r';
  packed += '\0';
  AppendWord(packed, 0);  // end of packet
  return packed;
}

}  // namespace

TMessagePacket PacketFromStoredMessage(std::string_view message, const LocalDateTime& created) {
  TMessagePacket result;
  if (message.size() < kStoredHeaderSize) {
    result.status = TMessagePacket::kTooShort;
    return result;
  }
  const TStoredMessageHeader header = ParseStoredHeader(message);
  const std::string_view text = message.substr(kStoredHeaderSize);

  struct Kludge {
    const char* keyword;
    std::size_t length;
    char cut;
    std::uint16_t* number;
  };
  KludgeNumbers numbers;
  std::uint16_t intl_zone = 0;
  const Kludge kludges[] = {
      {"FMPT", kPointValueLength, '\r', &numbers.OrigPoint},
      {"TOPT", kPointValueLength, '\r', &numbers.DestPoint},
      {"MSGID:", kZoneValueLength, ':', &numbers.OrigZone},
      {"INTL", kZoneValueLength, ':', &intl_zone},
  };
  for (const Kludge& kludge : kludges) {
    const std::string value = KludgeValue(text, kludge.keyword, kludge.length, kludge.cut);
    if (!KludgeNumber(value, kludge.number)) {
      result.status = TMessagePacket::kNotANumber;
      result.Kludge = kludge.keyword;
      result.Value = value;
      return result;
    }
  }
  numbers.DestZone = intl_zone != 0 ? intl_zone : numbers.OrigZone;

  result.Packet = PacketHeader(header, numbers, created) + PackedMessage(header, text);
  return result;
}

namespace {

// The stored message's bytes: the header and at most size-190 bytes of
// text (a short read of the text is not an error). Empty when the file
// cannot be opened or its header cannot be read. `identity` receives the
// message file's identity, its size being the bytes read.
std::string ReadStoredMessage(const std::string& path_on_disk, std::int64_t size,
                              std::optional<FileIdentity>* identity) {
  const int fd = open(path_on_disk.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  *identity = IdentityOf(fd);
  const std::size_t wanted =
      kStoredHeaderSize + static_cast<std::size_t>(std::max<std::int64_t>(0, size - static_cast<std::int64_t>(kStoredHeaderSize)));
  std::string bytes;
  const bool read_ok = ReadUpTo(fd, bytes, wanted);
  close(fd);
  if (!read_ok || bytes.size() < kStoredHeaderSize) return {};
  if (*identity) (*identity)->size = static_cast<std::int64_t>(bytes.size());
  return bytes;
}

// The value as far as it is one line of text, for the log.
std::string ShownValue(const std::string& value) {
  const auto end = std::find_if(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 32; });
  return std::string(value.begin(), end).substr(0, 40);
}

void LogBadKludge(Log& log, const std::string& message_file, const TMessagePacket& packet) {
  log.Line("-- " + FileNamePart(message_file) + ": value \"" + ShownValue(packet.Value) + "\" of kludge " +
           packet.Kludge + " is not a whole number, message left unsent");
}

}  // namespace

TPacketConversion ConvertMessageToPacket(const TComposer& composer, TDelivery& delivery) {
  TTemporaryPackets& packets = composer.TemporaryPackets;
  TSendEntry& lead = delivery.Lead();

  lead.SourceFile = lead.FileName;
  lead.FileName = packets.NewPath();

  const std::string message = ReadStoredMessage(PathOnDisk(composer.Config.RunDirectory, lead.SourceFile),
                                                delivery.FileSize, &delivery.MailedFile);
  if (message.empty()) return TPacketConversion::kNoPacket;
  const TMessagePacket packet = PacketFromStoredMessage(message, composer.Environment.Now());
  if (packet.status == TMessagePacket::kNotANumber) {
    LogBadKludge(composer.RunLog, lead.SourceFile, packet);
    return TPacketConversion::kBadKludge;
  }

  std::string path = lead.FileName;
  const int fd = packets.Create(&path);
  if (fd < 0) return TPacketConversion::kNoPacket;
  lead.FileName = path;
  const bool written = WriteAll(fd, packet.Packet);
  if (close(fd) != 0 || !written) {
    // A packet cut short must not go out in place of the message.
    packets.Remove(path);
    return TPacketConversion::kNoPacket;
  }

  TSendList& list = delivery.List;
  list.TransferBytes -= delivery.FileSize;
  delivery.FileSize = static_cast<std::int32_t>(FindFileSize(composer.Config.RunDirectory, path).value_or(0));
  list.TransferBytes += delivery.FileSize;
  ShowTransferBytes(delivery.Progress);
  return TPacketConversion::kPacketMade;
}
