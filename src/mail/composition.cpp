#include "mail/composition.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "app/braxolin.h"
#include "mail/base64.h"
#include "mail/body_lines.h"
#include "mail/line_io.h"
#include "mail/message_packet.h"
#include "mail/packet_text.h"
#include "mail/progress.h"
#include "mail/session.h"
#include "outbound/flow_file.h"
#include "outbound/stored_message.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/random.h"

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

std::string RecipientLine(TMailSession& session, const TSendEntry& lead) {
  const TRedirectEntry& row = session.Form.Redirect(lead.RedirectIndex);
  return "To: " + row.Name + " <" + row.EMail + ">";
}

// A stored message mailed as readable text.
void SendMessageAsText(TMailSession& session, const TSendEntry& lead) {
  TBraxolin& form = session.Form;
  FileHandle file = OpenForReading(lead.FileName);
  if (!file.open()) return;
  form.LogLine("-- Sending " + FileNamePart(lead.FileName) + " as text email");
  TMsgHeader header;
  if (ReadFully(file.fd(), header.bytes.data(), kStoredHeaderSize) != static_cast<ssize_t>(kStoredHeaderSize)) return;
  SendLine(session, RecipientLine(session, lead));
  SendLine(session, "Subject: " + RemoveControlCharacters(header.Subject()));
  SendLine(session, "");
  SendLine(session, "");
  SendTextPartHeader(session);
  std::string text;
  const bool read_whole = ReadRest(file.fd(), text);
  text += '\r';
  ShowTextMailProgress(session, FileNamePart(lead.FileName));
  SendBodyLines(session, text);
  ClearFileProgress(session);
  session.Delivery.ContentComplete = read_whole && !AbortRun;
}

void SendHeaderFile(TMailSession& session, const std::string& file_name, std::int32_t file_size) {
  TBraxolin& form = session.Form;
  if (form.HeaderFile.empty()) return;
  // The header text follows the rules of every text file read from outside:
  // LF or CR LF line ends, a Ctrl-Z ends it.
  std::vector<std::string> lines;
  if (!ReadFlowFile(form.HeaderFile, &lines)) {
    form.LogLine("-- Could not open HeaderFile " + form.HeaderFile);
    return;
  }
  for (const std::string& line : lines) SendTextLine(session, FillPlaceholders(line, file_name, file_size));
}

std::string AttachmentName(const TSendEntry& lead) {
  if (lead.Kind == skPacket) return RandomPacketName();
  // A control character in a file name must not break the header line.
  return RemoveControlCharacters(FileNamePart(lead.FileName));
}

// Sends the file in base64 lines of 57 bytes each; true when it was read to
// its end without a stop.
bool SendAttachmentLines(TMailSession& session, int fd, const std::string& path) {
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
    while (!AbortRun && offset <= count) {
      const size_t remaining = count - offset;
      if (remaining < kBase64LineBytes && !at_end) break;
      const int bytes = static_cast<int>(std::min<size_t>(kBase64LineBytes, remaining));
      EncodeBase64LineInto(buffer.data() + offset, bytes, line);
      SendLine(session, line);
      offset += kBase64LineBytes;
    }
    UpdateFileProgress(session, static_cast<std::int32_t>(count));
    if (AbortRun) return false;
    if (at_end) return true;
  }
}

// A file (packet, flow-file entry, file attach, converted stored message)
// as a base64 attachment.
void SendFileMail(TMailSession& session, TSendEntry& lead) {
  TBraxolin& form = session.Form;
  TDeliveryState& d = session.Delivery;
  // A converted stored message travels as the packet made from it; when no
  // packet could be made there is nothing to attach.
  const bool packet_made =
      lead.Kind != skMsgPacket || ConvertMessageToPacket(session) == TPacketConversion::kPacketMade;
  const std::string file_name = FileNamePart(lead.FileName);
  SendLine(session, "Subject: " + RemoveControlCharacters(FillPlaceholders(form.MailSubject, file_name, d.FileSize)));
  SendLine(session, "");
  SendLine(session, "");
  SendTextPartHeader(session);
  SendLine(session, "");
  SendHeaderFile(session, file_name, d.FileSize);

  FileHandle file(packet_made ? OpenForReading(lead.FileName) : FileHandle(-1));
  if (!file.open()) {
    form.LogLine("-- Unable to open " + lead.FileName);
    return;
  }
  if (lead.Kind == skMsgPacket) {
    form.LogLine("-- Sending " + FileNamePart(lead.SourceFile) + " as " + file_name);
  } else {
    form.LogLine("-- Sending " + file_name);
  }
  SendLine(session, PartDelimiter(session));
  SendLine(session, "Content-type: application/octet-stream; name=" + AttachmentName(lead));
  SendLine(session, "Content-transfer-encoding: BASE64");
  SendLine(session, "");
  StartFileProgress(session, file_name);
  const bool whole = SendAttachmentLines(session, file.fd(), lead.FileName);
  EndFileProgress(session);
  SendLine(session, "");
  SendLine(session, PartDelimiter(session) + "--");
  SendLine(session, "");
  d.ContentComplete = whole && !AbortRun;
}

}  // namespace

std::string FillPlaceholders(const std::string& text, const std::string& file_name, std::int32_t file_size) {
  return ReplaceFirst(ReplaceFirst(text, kNamePlaceholder, file_name), kSizePlaceholder, std::to_string(file_size));
}

std::string RandomPacketName() {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  ReseedRandom();
  std::string name;
  for (int i = 0; i < 8; ++i) name += kDigits[RandomBelow(16)];
  return name + ".PKT";
}

void SendMessageContent(TMailSession& session) {
  TBraxolin& form = session.Form;
  TDeliveryState& d = session.Delivery;
  TSendEntry& lead = form.Entry(d.LeadEntry);
  d.ContentComplete = false;
  SendLine(session, "X-Mailer: Braxolin 1.00 (32)");
  SendLine(session, "Mime-Version: 1.0");
  SendLine(session, "Content-type: Multipart/Mixed; boundary=Message-Boundary-" + std::to_string(d.BoundaryNumber));
  const std::int64_t size = FindFileSize(lead.FileName).value_or(0);
  d.FileSize = static_cast<std::int32_t>(std::min<std::int64_t>(size, std::numeric_limits<std::int32_t>::max()));
  SendLine(session, "From: " + form.FromName + " <" + form.FromEMail + ">");
  if (lead.Kind == skMsgText) {
    SendMessageAsText(session, lead);
  } else if (lead.Kind == skPacket && form.PktToText) {
    SendPacketAsText(session);
  } else {
    SendFileMail(session, lead);
  }
}
