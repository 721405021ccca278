#include "delivery/message_size.h"

#include <cstdint>

#include "platform/files.h"

namespace {

// The header lines, the MIME part lines and the delimiters of any form.
constexpr std::int64_t kHeaderMargin = 4096;
// What a packet made from a stored message adds to the message file: the
// packet header, the packed message header and the closing zero word.
constexpr std::int64_t kPacketMargin = 256;
// A base64 line carries 57 bytes in 76 characters and CR LF.
constexpr std::int64_t kBytesPerLine = 57;
constexpr std::int64_t kLineLength = 78;

std::int64_t SizeOnDisk(const std::string& run_directory, const std::string& path) {
  if (path.empty()) return 0;
  const auto size = FindFileSize(run_directory, path);
  return size ? *size : 0;
}

std::int64_t Base64Size(std::int64_t bytes) { return (bytes / kBytesPerLine + 1) * kLineLength; }

}  // namespace

std::int64_t EstimateMessageSize(const TConfiguration& config, const TSendEntry& lead) {
  const std::int64_t file = SizeOnDisk(config.RunDirectory, lead.FileName);
  std::int64_t body = 0;
  if (lead.Kind == TSendKind::kMsgText || (lead.Kind == TSendKind::kPacket && config.PktToText)) {
    body = 2 * file;
  } else if (lead.Kind == TSendKind::kMsgPacket) {
    body = Base64Size(file + kPacketMargin);
  } else {
    body = Base64Size(file);
  }
  return body + 2 * SizeOnDisk(config.RunDirectory, config.HeaderFile) + kHeaderMargin;
}

std::int64_t FileBytesPerMail(const TConfiguration& config, std::uint64_t limit) {
  const std::int64_t overhead = 2 * SizeOnDisk(config.RunDirectory, config.HeaderFile) + kHeaderMargin;
  if (limit > static_cast<std::uint64_t>(INT64_MAX) / 2) limit = static_cast<std::uint64_t>(INT64_MAX) / 2;
  const std::int64_t room = static_cast<std::int64_t>(limit) - overhead;
  // (lines + 1) base64 lines: a whole number of lines and the last, short one.
  const std::int64_t lines = room / kLineLength - 1;
  return lines < 1 ? 0 : lines * kBytesPerLine;
}
