#include "mime/composition.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "mime/base64.h"
#include "mime/body_lines.h"
#include "mime/boundary.h"
#include "mime/charset.h"
#include "mime/header_encoding.h"
#include "mime/message_parts.h"
#include "mime/message_id.h"
#include "mime/seat_headers.h"
#include "conversions/message_packet.h"
#include "conversions/packet_text.h"
#include "delivery/progress.h"
#include "outbound/flow_file.h"
#include "outbound/stored_message.h"
#include "platform/crc32.h"
#include "platform/error.h"
#include "platform/file_io.h"
#include "platform/files.h"

namespace {

// The attachment is read this many lines at a time; every line is still
// encoded from its own 57 bytes.
constexpr size_t kLinesPerRead = 1024;

const std::string kNamePlaceholder = "$FILENAME$";
const std::string kSizePlaceholder = "$FILESIZE$";

// Only a plain file counts: a directory of that name cannot be mailed.
FileDescriptor OpenForReading(const std::string& run_directory, const std::string& path) {
  FileDescriptor file(open(PathOnDisk(run_directory, path).c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info;
  if (file.open() && (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))) return FileDescriptor(-1);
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

void WriteLines(MessageWriter& out, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) out.Line(line);
}

// The lines from the first one to "Message-ID:"; the boundary is settled.
// `stable_id` replaces the Message-ID drawn at random.
void WriteTopHeader(TMailContext& session, MessageWriter& out, const std::string& stable_id = "") {
  const TConfiguration& config = session.Config;
  out.Line("X-Mailer: Braxolin 1.00 (32)");
  out.Line("Mime-Version: 1.0");
  out.Line("Content-type: multipart/mixed; boundary=Message-Boundary-" +
           std::to_string(session.Delivery.BoundaryNumber));
  WriteLines(out, AddressHeader("From", {{LocalTextToUtf8(config.FromName, config.Charset), config.FromEMail}}));
  const LocalDateTime now = session.Environment.Now();
  out.Line("Date: " + MailDate(now));
  out.Line("Message-ID: " + (!stable_id.empty() ? stable_id
                                                 : MessageId(now, static_cast<long>(getpid()),
                                                             session.Environment.RandomBelow(kMessageIdRandomLimit),
                                                             config.FromEMail, HostName())));
}

// A file mail's Message-ID is the same whenever the same queue entry goes
// again (after a crash of this side the receiver knows it): made from this
// node, the entry (its file and the flow file or message naming it, the
// recipients, the segment) and the file's identity. Empty when the file
// could not be opened.
std::string FileMailId(TMailContext& session, const TSendEntry& lead) {
  const TDelivery& d = session.Delivery;
  if (!d.MailedFile) return "";
  const FileIdentity& file = *d.MailedFile;
  std::string key = session.Config.FromEMail + "\n" + HostName() + "\n" + MailedFileOf(lead) + "\n" +
                    lead.SourceFile + "\n" + std::to_string(file.device) + ":" + std::to_string(file.inode) + ":" +
                    std::to_string(file.size) + ":" + std::to_string(file.modified_ns) + "\n" +
                    (d.SegmentedFile != nullptr ? std::to_string(d.Segment.Number) + "/" + std::to_string(d.Segment.Count)
                                                : "1/1");
  for (const std::string& line : RecipientsHeader(session)) key += "\n" + line;
  return StableMessageId(key, session.Config.FromEMail, HostName());
}

// Redraws the boundary when its delimiter begins a line of the content.
void SettleBoundary(TMailContext& session, const std::vector<const std::vector<std::string>*>& contents) {
  TDelivery& d = session.Delivery;
  d.BoundaryNumber = ClearBoundary(session.Environment, d.BoundaryNumber, contents);
}

// The close delimiter after the last part.
void WriteCloseDelimiter(MessageWriter& out, std::uint16_t boundary) {
  out.Line("");
  out.Line(PartDelimiter(boundary) + "--");
  out.Line("");
}

// A stored message mailed as readable text, read before anything is written.
struct TStoredText {
  bool HeaderRead = false;  // the mail gets "To:", "Subject:" and the text
  bool ReadWhole = false;
  std::string Subject;  // UTF-8
  TTextPart Text;
};

TStoredText ReadStoredText(TMailContext& session, const TSendEntry& lead) {
  TStoredText mail;
  FileDescriptor file = OpenForReading(session.Config.RunDirectory, lead.FileName);
  if (!file.open()) return mail;
  session.Delivery.MailedFile = IdentityOf(file.get());
  session.LogLine("-- Sending " + FileNamePart(lead.FileName) + " as text email");
  TMsgHeader header;
  if (ReadFully(file.get(), header.bytes.data(), kStoredHeaderSize) != static_cast<ssize_t>(kStoredHeaderSize)) {
    return mail;
  }
  mail.HeaderRead = true;
  std::string text;
  mail.ReadWhole = ReadRest(file.get(), text);
  text += '\r';
  const std::string charset = FidoTextCharset(session, text);
  mail.Subject = Utf8Converter(charset).Convert(RemoveControlCharacters(header.Subject()));
  mail.Text = FidoTextPart(text, {{0, charset}}, session.Delivery.EightBitMime);
  return mail;
}

void WriteStoredText(TMailContext& session, MessageWriter& out, const TSendEntry& lead, const TStoredText& mail) {
  if (!mail.HeaderRead) return;
  WriteLines(out, RecipientsHeader(session));
  WriteLines(out, UnstructuredHeader("Subject", mail.Subject));
  out.Line("");
  out.Line("");
  WriteTextPartHeader(out, session.Delivery.BoundaryNumber, mail.Text);
  ShowTextMailProgress(session.Delivery.Progress, FileNamePart(lead.FileName), session.Delivery.FileSize);
  WriteTextPartLines(out, mail.Text);
  ClearFileProgress(session.Delivery.Progress);
  session.Delivery.ContentComplete = mail.ReadWhole && !out.Halted();
}

// The header text file's lines with the placeholders filled in.
TTextPart ReadHeaderFile(TMailContext& session, const std::string& file_name, std::int32_t file_size) {
  const TConfiguration& config = session.Config;
  if (config.HeaderFile.empty()) return {};
  // The header text follows the rules of every text file read from outside:
  // LF or CR LF line ends, a Ctrl-Z ends it.
  std::vector<std::string> lines;
  if (!ReadFlowFile(config.RunDirectory, config.HeaderFile, &lines)) {
    session.LogLine("-- Could not open HeaderFile " + config.HeaderFile);
    return {};
  }
  const std::string name = LocalTextToUtf8(file_name, config.Charset);
  for (std::string& line : lines) line = FillPlaceholders(LocalTextToUtf8(line, config.Charset), name, file_size);
  return PlainTextPart(lines, session.Delivery.EightBitMime);
}

// Sends `length` bytes of the file from `offset` in base64 lines of 57
// bytes each; true when they were all read without a stop.
bool SendAttachmentLines(TMailContext& session, MessageWriter& out, int fd, const std::string& path,
                         std::int64_t offset, std::int64_t length) {
  std::vector<std::uint8_t> buffer(kBase64LineBytes * kLinesPerRead);
  std::string line;
  if (lseek(fd, offset, SEEK_SET) < 0) throw BraxolinError("Read error on " + path + ": " + std::strerror(errno));
  std::int64_t left = length;
  for (;;) {
    const size_t want = static_cast<size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size())));
    const ssize_t got = ReadFully(fd, buffer.data(), want);
    if (got < 0) throw BraxolinError("Read error on " + path + ": " + std::strerror(errno));
    const size_t count = static_cast<size_t>(got);
    left -= got;
    // The file ends (or shrank) or the part is complete.
    const bool at_end = count < buffer.size() || left <= 0;
    size_t offset_in_buffer = 0;
    // Full lines, then (at the end of the part) the last, shorter one, which
    // is empty when the size is a multiple of 57.
    while (!out.Halted() && offset_in_buffer <= count) {
      const size_t remaining = count - offset_in_buffer;
      if (remaining < kBase64LineBytes && !at_end) break;
      const int bytes = static_cast<int>(std::min<size_t>(kBase64LineBytes, remaining));
      EncodeBase64LineInto(buffer.data() + offset_in_buffer, bytes, line);
      out.Line(line);
      offset_in_buffer += kBase64LineBytes;
    }
    UpdateFileProgress(session.Delivery.Progress, static_cast<std::int32_t>(count));
    if (out.Halted()) return false;
    if (at_end) return count == want && left == 0;
  }
}

// A file (packet, flow-file entry, file attach, converted stored message)
// as a base64 attachment, after the header text file's part.
struct TFileMail {
  std::string Subject;  // UTF-8
  TTextPart HeaderText;
  FileDescriptor File{-1};
  TFileSegment Part;  // the whole file, or the segment this mail carries
  TSeatHeaders Seat;
  std::string AttachmentName;
};

std::uint32_t CrcOf(int fd, const std::string& path, std::int64_t offset, std::int64_t length) {
  const std::optional<std::uint32_t> crc = FileCrc32(fd, offset, length);
  if (!crc) throw BraxolinError("Read error on " + path + ": " + std::strerror(errno ? errno : EIO));
  return *crc;
}

// What of the opened file this mail carries, and the headers that name it:
// a segment of a file that was planned in segments, otherwise all of it as
// segment 1 of 1.
void ChoosePart(TMailContext& session, const TSendEntry& lead, TFileMail& mail) {
  const TDelivery& d = session.Delivery;
  const std::string& path = lead.FileName;
  const std::int64_t size = IdentityOf(mail.File.get()).value_or(FileIdentity{}).size;
  if (d.SegmentedFile != nullptr) {
    mail.Part = d.Segment;
    mail.Seat.FileId = d.SegmentedFile->FileId;
    mail.Seat.FileCrc = d.SegmentedFile->FileCrc;
    mail.Seat.SegmentCrc = CrcOf(mail.File.get(), path, mail.Part.Offset, mail.Part.Length);
    mail.AttachmentName = d.SegmentedFile->AttachmentName;
  } else {
    mail.Part.Length = size;
    mail.Seat.FileCrc = CrcOf(mail.File.get(), path, 0, size);
    mail.Seat.FileId = SeatFileId(FileNamePart(path), size, mail.Seat.FileCrc, 1, session.Config.FromEMail);
    mail.Seat.SegmentCrc = mail.Seat.FileCrc;
    mail.AttachmentName = FileAttachmentName(session, lead);
  }
  mail.Seat.Segment = mail.Part.Number;
  mail.Seat.SegmentCount = mail.Part.Count;
  mail.Seat.SegmentId = SeatSegmentId(mail.Part.Number, mail.Seat.FileId);
}

// " (segment 2 of 4)" while the segments of a file go, otherwise nothing.
std::string SegmentText(const TDelivery& d) {
  if (d.SegmentedFile == nullptr) return "";
  return " (segment " + std::to_string(d.Segment.Number) + " of " + std::to_string(d.Segment.Count) + ")";
}

TFileMail ReadFileMail(TMailContext& session, TSendEntry& lead) {
  const TConfiguration& config = session.Config;
  TDelivery& d = session.Delivery;
  TFileMail mail;
  // A converted stored message travels as the packet made from it; when no
  // packet could be made there is nothing to attach.
  const bool packet_made =
      lead.Kind != TSendKind::kMsgPacket || ConvertMessageToPacket(session) == TPacketConversion::kPacketMade;
  const std::string file_name = FileNamePart(lead.FileName);
  mail.Subject = RemoveControlCharacters(FillPlaceholders(LocalTextToUtf8(config.MailSubject, config.Charset),
                                                          LocalTextToUtf8(file_name, config.Charset), d.FileSize));
  mail.HeaderText = ReadHeaderFile(session, file_name, d.FileSize);
  if (packet_made) mail.File = OpenForReading(config.RunDirectory, lead.FileName);
  if (!mail.File.open()) {
    session.LogLine("-- Unable to open " + lead.FileName);
  } else if (lead.Kind == TSendKind::kMsgPacket) {
    session.LogLine("-- Sending " + FileNamePart(lead.SourceFile) + " as " + file_name);
  } else {
    // (A converted message's identity is the stored message's, taken when
    // it was read.)
    d.MailedFile = IdentityOf(mail.File.get());
    session.LogLine("-- Sending " + file_name + SegmentText(d));
  }
  if (mail.File.open()) ChoosePart(session, lead, mail);
  return mail;
}

void WriteFileMail(TMailContext& session, MessageWriter& out, TSendEntry& lead, TFileMail& mail) {
  TDelivery& d = session.Delivery;
  WriteLines(out, RecipientsHeader(session));
  WriteLines(out, UnstructuredHeader("Subject", mail.Subject));
  out.Line("");
  out.Line("");
  WriteTextPartHeader(out, d.BoundaryNumber, mail.HeaderText);
  out.Line("");
  WriteTextPartLines(out, mail.HeaderText);
  if (!mail.File.open()) {
    // The mail ends after its text part.
    WriteCloseDelimiter(out, d.BoundaryNumber);
    return;
  }
  out.Line(PartDelimiter(d.BoundaryNumber));
  WriteLines(out, AttachmentHeader(mail.AttachmentName));
  out.Line("Content-transfer-encoding: BASE64");
  out.Line("");
  StartFileProgress(session.Delivery.Progress, FileNamePart(lead.FileName), d.FileSize);
  const bool whole =
      SendAttachmentLines(session, out, mail.File.get(), lead.FileName, mail.Part.Offset, mail.Part.Length);
  EndFileProgress(session.Delivery.Progress);
  WriteCloseDelimiter(out, d.BoundaryNumber);
  d.ContentComplete = whole && !out.Halted();
}

}  // namespace

std::string FileAttachmentName(TMailContext& session, const TSendEntry& lead) {
  if (lead.Kind == TSendKind::kPacket) return session.Environment.RandomPacketName();
  // A control character in a file name must not break the header line.
  return LocalTextToUtf8(RemoveControlCharacters(FileNamePart(lead.FileName)), session.Config.Charset);
}

std::string FillPlaceholders(const std::string& text, const std::string& file_name, std::int32_t file_size) {
  return ReplaceFirst(ReplaceFirst(text, kNamePlaceholder, file_name), kSizePlaceholder, std::to_string(file_size));
}

void SendMessageContent(TMailContext& session, MessageWriter& out) {
  const TConfiguration& config = session.Config;
  TDelivery& d = session.Delivery;
  TSendEntry& lead = session.Lead();
  d.ContentComplete = false;
  d.MailedFile.reset();
  const std::int64_t size = FindFileSize(config.RunDirectory, lead.FileName).value_or(0);
  d.FileSize = static_cast<std::int32_t>(std::min<std::int64_t>(size, std::numeric_limits<std::int32_t>::max()));
  // Everything that goes into the mail is read first: the boundary must
  // not begin any line of it.
  if (lead.Kind == TSendKind::kMsgText) {
    const TStoredText mail = ReadStoredText(session, lead);
    SettleBoundary(session, {&mail.Text.Lines});
    WriteTopHeader(session, out);
    WriteStoredText(session, out, lead, mail);
    if (mail.HeaderRead) WriteCloseDelimiter(out, d.BoundaryNumber);
  } else if (lead.Kind == TSendKind::kPacket && config.PktToText) {
    const TPacketMail mail = ReadPacketText(session);
    SettleBoundary(session, {&mail.Text.Lines});
    WriteTopHeader(session, out);
    WritePacketText(session, out, mail);
    if (mail.Readable) WriteCloseDelimiter(out, d.BoundaryNumber);
  } else {
    TFileMail mail = ReadFileMail(session, lead);
    SettleBoundary(session, {&mail.HeaderText.Lines});
    WriteTopHeader(session, out, FileMailId(session, lead));
    // The headers by which FidoNet e-mail software checks the file.
    if (mail.File.open()) WriteLines(out, SeatHeaderLines(mail.Seat));
    WriteFileMail(session, out, lead, mail);
  }
}

void WriteWholeMessage(TMailContext& session, MessageWriter& out) {
  session.Delivery.BoundaryNumber = DrawBoundary(session.Environment);
  session.Delivery.ContentComplete = false;
  Log::FilePause pause(session.RunLog);
  SendMessageContent(session, out);
  out.Line("");
}
