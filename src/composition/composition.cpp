#include "composition/composition.h"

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
void WriteTopHeader(const TComposer& composer, std::uint16_t boundary, MessageWriter& out,
                    const std::string& stable_id = "") {
  const TConfiguration& config = composer.Config;
  out.Line("X-Mailer: Braxolin 1.00 (32)");
  out.Line("Mime-Version: 1.0");
  out.Line("Content-type: multipart/mixed; boundary=Message-Boundary-" + std::to_string(boundary));
  WriteLines(out, AddressHeader("From", {{LocalTextToUtf8(config.FromName, config.Charset), config.FromEMail}}));
  const LocalDateTime now = composer.Environment.Now();
  out.Line("Date: " + MailDate(now));
  out.Line("Message-ID: " + (!stable_id.empty() ? stable_id
                                                 : MessageId(now, static_cast<long>(getpid()),
                                                             composer.Environment.RandomBelow(kMessageIdRandomLimit),
                                                             config.FromEMail, HostName())));
}

// A file mail's Message-ID is the same whenever the same queue entry goes
// again (after a crash of this side the receiver knows it): made from this
// node, the entry (its file and the flow file or message naming it, the
// recipients, the segment) and the file's identity. Empty when the file
// could not be opened.
std::string FileMailId(const TConfiguration& config, const TDelivery& d, const TSendEntry& lead) {
  if (!d.MailedFile) return "";
  const FileIdentity& file = *d.MailedFile;
  std::string key = config.FromEMail + "\n" + HostName() + "\n" + MailedFileOf(lead) + "\n" +
                    lead.SourceFile + "\n" + std::to_string(file.device) + ":" + std::to_string(file.inode) + ":" +
                    std::to_string(file.size) + ":" + std::to_string(file.modified_ns) + "\n" +
                    (d.SegmentedFile != nullptr ? std::to_string(d.Segment.Number) + "/" + std::to_string(d.Segment.Count)
                                                : "1/1");
  for (const std::string& line : RecipientsHeader(config, d)) key += "\n" + line;
  return StableMessageId(key, config.FromEMail, HostName());
}

// Redraws the boundary when its delimiter begins a line of the content.
void SettleBoundary(Env& env, TDelivery& delivery, const std::vector<const std::vector<std::string>*>& contents) {
  delivery.BoundaryNumber = ClearBoundary(env, delivery.BoundaryNumber, contents);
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

TStoredText ReadStoredText(const TComposer& composer, TDelivery& delivery, const TSendEntry& lead) {
  TStoredText mail;
  FileDescriptor file = OpenForReading(composer.Config.RunDirectory, lead.FileName);
  if (!file.open()) return mail;
  delivery.MailedFile = IdentityOf(file.get());
  composer.RunLog.Line("-- Sending " + FileNamePart(lead.FileName) + " as text email");
  TMsgHeader header;
  if (ReadFully(file.get(), header.bytes.data(), kStoredHeaderSize) != static_cast<ssize_t>(kStoredHeaderSize)) {
    return mail;
  }
  mail.HeaderRead = true;
  std::string text;
  mail.ReadWhole = ReadRest(file.get(), text);
  text += '\r';
  const std::string charset = FidoTextCharset(composer.Config, composer.RunLog, text);
  mail.Subject = Utf8Converter(charset).Convert(RemoveControlCharacters(header.Subject()));
  mail.Text = FidoTextPart(text, {{0, charset}}, delivery.EightBitMime);
  return mail;
}

void WriteStoredText(const TConfiguration& config, TDelivery& delivery, MessageWriter& out, const TSendEntry& lead,
                     const TStoredText& mail) {
  if (!mail.HeaderRead) return;
  WriteLines(out, RecipientsHeader(config, delivery));
  WriteLines(out, UnstructuredHeader("Subject", mail.Subject));
  out.Line("");
  out.Line("");
  WriteTextPartHeader(out, delivery.BoundaryNumber, mail.Text);
  ShowTextMailProgress(delivery.Progress, FileNamePart(lead.FileName), delivery.FileSize);
  WriteTextPartLines(out, mail.Text);
  ClearFileProgress(delivery.Progress);
  delivery.ContentComplete = mail.ReadWhole && !out.Halted();
}

// The header text file's lines with the placeholders filled in.
TTextPart ReadHeaderFile(const TComposer& composer, bool eight_bit_mime, const std::string& file_name,
                         std::int32_t file_size) {
  const TConfiguration& config = composer.Config;
  if (config.HeaderFile.empty()) return {};
  // The header text follows the rules of every text file read from outside:
  // LF or CR LF line ends, a Ctrl-Z ends it.
  std::vector<std::string> lines;
  if (!ReadFlowFile(config.RunDirectory, config.HeaderFile, &lines)) {
    composer.RunLog.Line("-- Could not open HeaderFile " + config.HeaderFile);
    return {};
  }
  const std::string name = LocalTextToUtf8(file_name, config.Charset);
  for (std::string& line : lines) line = FillPlaceholders(LocalTextToUtf8(line, config.Charset), name, file_size);
  return PlainTextPart(lines, eight_bit_mime);
}

// Sends `length` bytes of the file from `offset` in base64 lines of 57
// bytes each; true when they were all read without a stop.
bool SendAttachmentLines(TDeliveryProgress& progress, MessageWriter& out, int fd, const std::string& path,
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
    UpdateFileProgress(progress, static_cast<std::int32_t>(count));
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
void ChoosePart(const TComposer& composer, const TDelivery& delivery, const TSendEntry& lead, TFileMail& mail) {
  const std::string& path = lead.FileName;
  const std::int64_t size = IdentityOf(mail.File.get()).value_or(FileIdentity{}).size;
  if (delivery.SegmentedFile != nullptr) {
    mail.Part = delivery.Segment;
    mail.Seat.FileId = delivery.SegmentedFile->FileId;
    mail.Seat.FileCrc = delivery.SegmentedFile->FileCrc;
    mail.Seat.SegmentCrc = CrcOf(mail.File.get(), path, mail.Part.Offset, mail.Part.Length);
    mail.AttachmentName = delivery.SegmentedFile->AttachmentName;
  } else {
    mail.Part.Length = size;
    mail.Seat.FileCrc = CrcOf(mail.File.get(), path, 0, size);
    mail.Seat.FileId = SeatFileId(FileNamePart(path), size, mail.Seat.FileCrc, 1, composer.Config.FromEMail);
    mail.Seat.SegmentCrc = mail.Seat.FileCrc;
    mail.AttachmentName = FileAttachmentName(composer, lead);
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

TFileMail ReadFileMail(const TComposer& composer, TDelivery& delivery, TSendEntry& lead) {
  const TConfiguration& config = composer.Config;
  TFileMail mail;
  // A converted stored message travels as the packet made from it; when no
  // packet could be made there is nothing to attach.
  const bool packet_made = lead.Kind != TSendKind::kMsgPacket ||
                           ConvertMessageToPacket(composer, delivery) == TPacketConversion::kPacketMade;
  const std::string file_name = FileNamePart(lead.FileName);
  const std::int32_t file_size = delivery.FileSize;
  mail.Subject = RemoveControlCharacters(FillPlaceholders(LocalTextToUtf8(config.MailSubject, config.Charset),
                                                          LocalTextToUtf8(file_name, config.Charset), file_size));
  mail.HeaderText = ReadHeaderFile(composer, delivery.EightBitMime, file_name, file_size);
  if (packet_made) mail.File = OpenForReading(config.RunDirectory, lead.FileName);
  if (!mail.File.open()) {
    composer.RunLog.Line("-- Unable to open " + lead.FileName);
  } else if (lead.Kind == TSendKind::kMsgPacket) {
    composer.RunLog.Line("-- Sending " + FileNamePart(lead.SourceFile) + " as " + file_name);
  } else {
    // (A converted message's identity is the stored message's, taken when
    // it was read.)
    delivery.MailedFile = IdentityOf(mail.File.get());
    composer.RunLog.Line("-- Sending " + file_name + SegmentText(delivery));
  }
  if (mail.File.open()) ChoosePart(composer, delivery, lead, mail);
  return mail;
}

void WriteFileMail(const TConfiguration& config, TDelivery& delivery, MessageWriter& out, TSendEntry& lead,
                   TFileMail& mail) {
  WriteLines(out, RecipientsHeader(config, delivery));
  WriteLines(out, UnstructuredHeader("Subject", mail.Subject));
  out.Line("");
  out.Line("");
  WriteTextPartHeader(out, delivery.BoundaryNumber, mail.HeaderText);
  out.Line("");
  WriteTextPartLines(out, mail.HeaderText);
  if (!mail.File.open()) {
    // The mail ends after its text part.
    WriteCloseDelimiter(out, delivery.BoundaryNumber);
    return;
  }
  out.Line(PartDelimiter(delivery.BoundaryNumber));
  WriteLines(out, AttachmentHeader(mail.AttachmentName));
  out.Line("Content-transfer-encoding: BASE64");
  out.Line("");
  StartFileProgress(delivery.Progress, FileNamePart(lead.FileName), delivery.FileSize);
  const bool whole = SendAttachmentLines(delivery.Progress, out, mail.File.get(), lead.FileName, mail.Part.Offset,
                                         mail.Part.Length);
  EndFileProgress(delivery.Progress);
  WriteCloseDelimiter(out, delivery.BoundaryNumber);
  delivery.ContentComplete = whole && !out.Halted();
}

}  // namespace

std::string FileAttachmentName(const TComposer& composer, const TSendEntry& lead) {
  if (lead.Kind == TSendKind::kPacket) return composer.Environment.RandomPacketName();
  // A control character in a file name must not break the header line.
  return LocalTextToUtf8(RemoveControlCharacters(FileNamePart(lead.FileName)), composer.Config.Charset);
}

std::string FillPlaceholders(const std::string& text, const std::string& file_name, std::int32_t file_size) {
  return ReplaceFirst(ReplaceFirst(text, kNamePlaceholder, file_name), kSizePlaceholder, std::to_string(file_size));
}

bool IsFileMail(const TConfiguration& config, const TSendEntry& lead) {
  return lead.Kind != TSendKind::kMsgText && !(lead.Kind == TSendKind::kPacket && config.PktToText);
}

void SendMessageContent(const TComposer& composer, TDelivery& delivery, MessageWriter& out) {
  const TConfiguration& config = composer.Config;
  TSendEntry& lead = delivery.Lead();
  delivery.ContentComplete = false;
  delivery.MailedFile.reset();
  const std::int64_t size = FindFileSize(config.RunDirectory, lead.FileName).value_or(0);
  delivery.FileSize =
      static_cast<std::int32_t>(std::min<std::int64_t>(size, std::numeric_limits<std::int32_t>::max()));
  // Everything that goes into the mail is read first: the boundary must
  // not begin any line of it.
  if (lead.Kind == TSendKind::kMsgText) {
    const TStoredText mail = ReadStoredText(composer, delivery, lead);
    SettleBoundary(composer.Environment, delivery, {&mail.Text.Lines});
    WriteTopHeader(composer, delivery.BoundaryNumber, out);
    WriteStoredText(config, delivery, out, lead, mail);
    if (mail.HeaderRead) WriteCloseDelimiter(out, delivery.BoundaryNumber);
  } else if (!IsFileMail(config, lead)) {  // a packet as text
    const TPacketMail mail = ReadPacketText(composer, delivery, out.WatchedStop());
    SettleBoundary(composer.Environment, delivery, {&mail.Text.Lines});
    WriteTopHeader(composer, delivery.BoundaryNumber, out);
    WritePacketText(composer, delivery, out, mail);
    if (mail.Readable) WriteCloseDelimiter(out, delivery.BoundaryNumber);
  } else {
    TFileMail mail = ReadFileMail(composer, delivery, lead);
    SettleBoundary(composer.Environment, delivery, {&mail.HeaderText.Lines});
    WriteTopHeader(composer, delivery.BoundaryNumber, out, FileMailId(config, delivery, lead));
    // The headers by which FidoNet e-mail software checks the file.
    if (mail.File.open()) WriteLines(out, SeatHeaderLines(mail.Seat));
    WriteFileMail(config, delivery, out, lead, mail);
  }
}

void WriteWholeMessage(const TComposer& composer, TDelivery& delivery, MessageWriter& out) {
  delivery.BoundaryNumber = DrawBoundary(composer.Environment);
  delivery.ContentComplete = false;
  Log::FilePause pause(composer.RunLog);
  SendMessageContent(composer, delivery, out);
  out.Line("");
}
