#include "mail/composition.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "mail/base64.h"
#include "mail/body_lines.h"
#include "mail/header_lines.h"
#include "mail/message_packet.h"
#include "mail/packet_text.h"
#include "mail/progress.h"
#include "outbound/flow_file.h"
#include "outbound/stored_message.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/stop_request.h"

namespace {

// The attachment is read this many lines at a time; every line is still
// encoded from its own 57 bytes.
constexpr size_t kLinesPerRead = 1024;

const std::string kNamePlaceholder = "$FILENAME$";
const std::string kSizePlaceholder = "$FILESIZE$";

// Closes a file descriptor when the step that opened it ends.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) close(fd_);
  }
  FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int fd() const { return fd_; }
  bool open() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Only a plain file counts: a directory of that name cannot be mailed.
FileHandle OpenForReading(const std::string& path) {
  FileHandle file(open(ResolvePath(path).c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info;
  if (file.open() && (fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode))) return FileHandle(-1);
  return file;
}

// Reads until the buffer is full or the file ends; -1 on a read error.
ssize_t ReadFully(int fd, std::uint8_t* buffer, size_t size) {
  size_t total = 0;
  while (total < size) {
    const ssize_t got = read(fd, buffer + total, size - total);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(total);
}

// Everything from the current position to the end; false on a read error.
bool ReadRest(int fd, std::string& text) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    text.append(buffer, static_cast<size_t>(got));
  }
}

std::string ReplaceFirst(const std::string& text, const std::string& placeholder, const std::string& value) {
  const size_t at = UpperCase(text).find(placeholder);
  if (at == std::string::npos) return text;
  std::string result = text;
  result.replace(at, placeholder.size(), value);
  return result;
}

// Whether composing should stop: a stop request, or a writer that failed.
bool Stopped(const MessageWriter& out) { return AbortRun || out.Failed(); }

// A stored message mailed as readable text.
void SendMessageAsText(TMailContext& session, MessageWriter& out, const TSendEntry& lead) {
  FileHandle file = OpenForReading(lead.FileName);
  if (!file.open()) return;
  session.Delivery.MailedFile = IdentityOf(file.fd());
  session.LogLine("-- Sending " + FileNamePart(lead.FileName) + " as text email");
  TMsgHeader header;
  if (ReadFully(file.fd(), header.bytes.data(), kStoredHeaderSize) != static_cast<ssize_t>(kStoredHeaderSize)) return;
  out.Line(RecipientLine(session.Config.Redirect(lead.RedirectIndex)));
  out.Line("Subject: " + RemoveControlCharacters(header.Subject()));
  out.Line("");
  out.Line("");
  WriteTextPartHeader(out, session.Delivery.BoundaryNumber);
  std::string text;
  const bool read_whole = ReadRest(file.fd(), text);
  text += '\r';
  ShowTextMailProgress(session, FileNamePart(lead.FileName));
  WriteBodyLines(out, text);
  ClearFileProgress(session);
  session.Delivery.ContentComplete = read_whole && !Stopped(out);
}

void SendHeaderFile(TMailContext& session, MessageWriter& out, const std::string& file_name, std::int32_t file_size) {
  const TConfiguration& config = session.Config;
  if (config.HeaderFile.empty()) return;
  // The header text follows the rules of every text file read from outside:
  // LF or CR LF line ends, a Ctrl-Z ends it.
  std::vector<std::string> lines;
  if (!ReadFlowFile(config.HeaderFile, &lines)) {
    session.LogLine("-- Could not open HeaderFile " + config.HeaderFile);
    return;
  }
  for (const std::string& line : lines) WriteTextLine(out, FillPlaceholders(line, file_name, file_size));
}

std::string AttachmentName(Env& env, const TSendEntry& lead) {
  if (lead.Kind == skPacket) return env.RandomPacketName();
  // A control character in a file name must not break the header line.
  return RemoveControlCharacters(FileNamePart(lead.FileName));
}

// Sends the file in base64 lines of 57 bytes each; true when it was read to
// its end without a stop.
bool SendAttachmentLines(TMailContext& session, MessageWriter& out, int fd, const std::string& path) {
  std::vector<std::uint8_t> buffer(kBase64LineBytes * kLinesPerRead);
  std::string line;
  for (;;) {
    const ssize_t got = ReadFully(fd, buffer.data(), buffer.size());
    if (got < 0) throw BraxolinError("Read error on " + path + ": " + std::strerror(errno));
    const size_t count = static_cast<size_t>(got);
    const bool at_end = count < buffer.size();
    size_t offset = 0;
    // Full lines, then (at the end of the file) the last, shorter one, which
    // is empty when the size is a multiple of 57.
    while (!Stopped(out) && offset <= count) {
      const size_t remaining = count - offset;
      if (remaining < kBase64LineBytes && !at_end) break;
      const int bytes = static_cast<int>(std::min<size_t>(kBase64LineBytes, remaining));
      EncodeBase64LineInto(buffer.data() + offset, bytes, line);
      out.Line(line);
      offset += kBase64LineBytes;
    }
    UpdateFileProgress(session, static_cast<std::int32_t>(count));
    if (Stopped(out)) return false;
    if (at_end) return true;
  }
}

// A file (packet, flow-file entry, file attach, converted stored message)
// as a base64 attachment.
void SendFileMail(TMailContext& session, MessageWriter& out, TSendEntry& lead) {
  TDeliveryState& d = session.Delivery;
  // A converted stored message travels as the packet made from it; when no
  // packet could be made there is nothing to attach.
  const bool packet_made =
      lead.Kind != skMsgPacket || ConvertMessageToPacket(session) == TPacketConversion::kPacketMade;
  const std::string file_name = FileNamePart(lead.FileName);
  out.Line("Subject: " + RemoveControlCharacters(FillPlaceholders(session.Config.MailSubject, file_name, d.FileSize)));
  out.Line("");
  out.Line("");
  WriteTextPartHeader(out, d.BoundaryNumber);
  out.Line("");
  SendHeaderFile(session, out, file_name, d.FileSize);

  FileHandle file(packet_made ? OpenForReading(lead.FileName) : FileHandle(-1));
  if (!file.open()) {
    session.LogLine("-- Unable to open " + lead.FileName);
    return;
  }
  if (lead.Kind == skMsgPacket) {
    session.LogLine("-- Sending " + FileNamePart(lead.SourceFile) + " as " + file_name);
  } else {
    // (A converted message's identity is the stored message's, taken when
    // it was read.)
    d.MailedFile = IdentityOf(file.fd());
    session.LogLine("-- Sending " + file_name);
  }
  out.Line(PartDelimiter(d.BoundaryNumber));
  out.Line("Content-type: application/octet-stream; name=" + AttachmentName(session.Environment, lead));
  out.Line("Content-transfer-encoding: BASE64");
  out.Line("");
  StartFileProgress(session, file_name);
  const bool whole = SendAttachmentLines(session, out, file.fd(), lead.FileName);
  EndFileProgress(session);
  out.Line("");
  out.Line(PartDelimiter(d.BoundaryNumber) + "--");
  out.Line("");
  d.ContentComplete = whole && !Stopped(out);
}

}  // namespace

std::string FillPlaceholders(const std::string& text, const std::string& file_name, std::int32_t file_size) {
  return ReplaceFirst(ReplaceFirst(text, kNamePlaceholder, file_name), kSizePlaceholder, std::to_string(file_size));
}

void SendMessageContent(TMailContext& session, MessageWriter& out) {
  const TConfiguration& config = session.Config;
  TDeliveryState& d = session.Delivery;
  TSendEntry& lead = session.Lead();
  d.ContentComplete = false;
  d.MailedFile.reset();
  out.Line("X-Mailer: Braxolin 1.00 (32)");
  out.Line("Mime-Version: 1.0");
  out.Line("Content-type: Multipart/Mixed; boundary=Message-Boundary-" + std::to_string(d.BoundaryNumber));
  const std::int64_t size = FindFileSize(lead.FileName).value_or(0);
  d.FileSize = static_cast<std::int32_t>(std::min<std::int64_t>(size, std::numeric_limits<std::int32_t>::max()));
  out.Line("From: " + config.FromName + " <" + config.FromEMail + ">");
  if (lead.Kind == skMsgText) {
    SendMessageAsText(session, out, lead);
  } else if (lead.Kind == skPacket && config.PktToText) {
    SendPacketAsText(session, out);
  } else {
    SendFileMail(session, out, lead);
  }
}
