#include "conversions/packet_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <optional>

#include "mime/body_lines.h"
#include "mime/charset.h"
#include "mime/message_parts.h"
#include "mime/header_encoding.h"
#include "delivery/progress.h"
#include "outbound/fido_formats.h"
#include "platform/file_io.h"
#include "platform/files.h"

namespace {

// Zero bytes of the packet become this character, so that the end of every
// text and field is one searchable mark.
constexpr char kEndMark = '\x03';
constexpr std::string_view kMessageStart = "\x03\x02\x03";
// The end mark of the text before a message and the message's fixed bytes.
constexpr std::size_t kMessageLead = 1 + kPackedMessageFixedSize;
constexpr std::size_t kMaxSubject = 80;

// Walks the working text in place. The part before the current position
// ends at `done_`; the part from it on begins at `next_`. Removing at the
// position moves `next_`; the text in between is moved down to `done_` once,
// when the next message start is found, so nothing is moved twice. Every
// message removes at least its three start characters before two CRs go in,
// so the inserted characters always fit into the gap between the two.
class PacketTextWalker {
 public:
  explicit PacketTextWalker(std::string& text) : text_(text) {}

  // Moves the position to the first message start of the whole text and
  // returns true, or returns false when there is none. A start may begin in
  // the last characters before the position, since removals join the pieces.
  bool FindMessageStart() {
    if (DoneEndsWith(kMessageStart.substr(0, 2)) && RestStartsWith(kMessageStart.substr(2))) {
      carried_ = 2;
      return true;
    }
    if (DoneEndsWith(kMessageStart.substr(0, 1)) && RestStartsWith(kMessageStart.substr(1))) {
      carried_ = 1;
      return true;
    }
    const std::size_t found = text_.find(kMessageStart, next_);
    if (found == std::string::npos) return false;
    MoveDownTo(found);
    carried_ = 0;
    return true;
  }

  // Removes `count` characters at the message start just found.
  void RemoveAtStart(std::size_t count) {
    done_ -= carried_;
    next_ = std::min(text_.size(), next_ + count - carried_);
    carried_ = 0;
  }

  // Removes everything up to and including the next end mark; nothing when
  // there is no further end mark.
  void RemoveField() {
    const std::size_t mark = text_.find(kEndMark, next_);
    if (mark != std::string::npos) next_ = mark + 1;
  }

  // The characters up to (not including) the next end mark; empty when there
  // is no further end mark.
  std::string PeekField(std::size_t limit) const {
    const std::size_t mark = text_.find(kEndMark, next_);
    if (mark == std::string::npos) return {};
    return text_.substr(next_, std::min(mark - next_, limit));
  }

  void Insert(std::string_view text) {
    assert(done_ + text.size() <= next_);
    text_.replace(done_, text.size(), text);
    done_ += text.size();
  }

  // Where the next character goes in the finished text.
  std::size_t OutputPosition() const { return done_; }

  void Finish() {
    MoveDownTo(text_.size());
    text_.resize(done_);
  }

 private:
  void MoveDownTo(std::size_t end) {
    if (done_ != next_) std::copy(text_.begin() + next_, text_.begin() + end, text_.begin() + done_);
    done_ += end - next_;
    next_ = end;
  }
  bool DoneEndsWith(std::string_view text) const {
    return done_ >= text.size() && text_.compare(done_ - text.size(), text.size(), text) == 0;
  }
  bool RestStartsWith(std::string_view text) const {
    return text_.size() - next_ >= text.size() && text_.compare(next_, text.size(), text) == 0;
  }

  std::string& text_;
  std::size_t done_ = 0;
  std::size_t next_ = 0;
  std::size_t carried_ = 0;  // characters of the found start that lie before done_
};

// The leading end mark stands for the end of a text before the first
// message, so that every message starts alike; the packet's zeros become end
// marks, and two CRs close the text.
void MakeWorkingText(std::string& text) {
  text.reserve(text.size() + 3);
  std::replace(text.begin(), text.end(), '\0', kEndMark);
  text.insert(text.begin(), kEndMark);
  text += "\r\r";
}

}  // namespace

TPacketText PacketTextFromBody(std::string body, const StopToken* stop) {
  TPacketText result;
  MakeWorkingText(body);
  PacketTextWalker walker(body);
  std::string subject;
  while (!(stop != nullptr && stop->Requested()) && walker.FindMessageStart()) {
    ++result.MessageCount;
    walker.RemoveAtStart(kMessageLead);
    walker.RemoveField();  // addressee's name
    walker.RemoveField();  // sender's name
    if (subject.empty()) {
      subject = walker.PeekField(kMaxSubject);
      result.Subjects.push_back(subject);
    }
    walker.RemoveField();  // subject
    if (!subject.empty()) walker.Insert("\r\r");
    // A start found across a removal takes back characters of the text
    // before; an empty text then begins where this one does.
    const std::size_t start = walker.OutputPosition();
    for (auto it = result.TextStarts.rbegin(); it != result.TextStarts.rend() && *it > start; ++it) *it = start;
    result.TextStarts.push_back(start);
  }
  walker.Finish();
  result.Body = std::move(body);
  return result;
}

namespace {

// Reads the packet body: at most `size` bytes after the header; a short read
// is not an error. False when the header itself cannot be read.
bool ReadPacketBody(int fd, std::int64_t size, std::string* body) {
  std::string header;
  if (!ReadUpTo(fd, header, kPacketHeaderSize) || header.size() < kPacketHeaderSize) return false;
  const std::int64_t wanted = std::max<std::int64_t>(0, size - static_cast<std::int64_t>(kPacketHeaderSize));
  ReadUpTo(fd, *body, static_cast<std::size_t>(wanted));
  return true;
}

// Each message's text in the set its kludge names; a subject in the set of
// its message.
std::vector<TCharsetSpan> MessageCharsets(const TComposer& composer, const TPacketText& text) {
  std::vector<TCharsetSpan> spans;
  for (std::size_t i = 0; i < text.TextStarts.size(); ++i) {
    const std::size_t start = i == 0 ? 0 : text.TextStarts[i];
    const std::size_t end = i + 1 < text.TextStarts.size() ? text.TextStarts[i + 1] : text.Body.size();
    spans.push_back({start, FidoTextCharset(composer.Config, composer.RunLog,
                                            std::string_view(text.Body).substr(start, end - start))});
  }
  if (spans.empty()) spans.push_back({0, FidoTextCharset(composer.Config, composer.RunLog, "")});
  return spans;
}

}  // namespace

TPacketMail ReadPacketText(const TComposer& composer, TDelivery& delivery, const StopToken* stop) {
  const TSendEntry& lead = delivery.Lead();
  TPacketMail mail;
  const int fd = open(PathOnDisk(composer.Config.RunDirectory, lead.FileName).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return mail;
  composer.RunLog.Line("-- Sending " + FileNamePart(lead.FileName) + " as text email");
  std::string body;
  std::optional<FileIdentity> identity = IdentityOf(fd);
  const bool read_whole = ReadPacketBody(fd, delivery.FileSize, &body);
  close(fd);
  if (!read_whole) return mail;
  // What went out is the header and the body read.
  if (identity) identity->size = static_cast<std::int64_t>(kPacketHeaderSize + body.size());
  delivery.MailedFile = identity;
  mail.Readable = true;

  const TPacketText text = PacketTextFromBody(std::move(body), stop);
  const std::vector<TCharsetSpan> charsets = MessageCharsets(composer, text);
  for (std::size_t i = 0; i < text.Subjects.size(); ++i) {
    const std::string& charset = charsets[std::min(i, charsets.size() - 1)].Charset;
    mail.Subjects.push_back(Utf8Converter(charset).Convert(RemoveControlCharacters(text.Subjects[i])));
  }
  mail.Text = FidoTextPart(text.Body, charsets, delivery.EightBitMime);
  mail.MessageCount = text.MessageCount;
  return mail;
}

void WritePacketText(const TComposer& composer, TDelivery& delivery, MessageWriter& out, const TPacketMail& mail) {
  delivery.ContentComplete = false;
  if (!mail.Readable) return;
  const std::string file_name = FileNamePart(delivery.Lead().FileName);
  for (const std::string& line : RecipientsHeader(composer.Config, delivery)) out.Line(line);
  ShowTextMailProgress(delivery.Progress, file_name, delivery.FileSize);
  for (std::size_t i = 0; i < mail.Subjects.size(); ++i) {
    for (const std::string& line : UnstructuredHeader("Subject", mail.Subjects[i])) out.Line(line);
    out.Line("");
    out.Line("");
    // Only the last part header is followed by the texts; the ones before
    // hold nothing but the next subject line, which is ASCII.
    if (i + 1 == mail.Subjects.size()) {
      WriteTextPartHeader(out, delivery.BoundaryNumber, mail.Text);
    } else {
      WriteTextPartHeader(out, delivery.BoundaryNumber);
    }
  }
  WriteTextPartLines(out, mail.Text);
  ClearFileProgress(delivery.Progress);
  composer.RunLog.Line("-- " + std::to_string(mail.MessageCount) + " messages in Pkt-file converted to text");
  delivery.ContentComplete = !out.Halted();
}

void SendPacketAsText(const TComposer& composer, TDelivery& delivery, MessageWriter& out) {
  delivery.ContentComplete = false;
  WritePacketText(composer, delivery, out, ReadPacketText(composer, delivery, out.WatchedStop()));
}
