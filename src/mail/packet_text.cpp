#include "mail/packet_text.h"

#include <algorithm>
#include <fstream>

#include "app/braxolin.h"
#include "mail/body_lines.h"
#include "mail/line_io.h"
#include "mail/progress.h"
#include "mail/session.h"
#include "outbound/fido_formats.h"
#include "platform/files.h"

namespace {

// Zero bytes of the packet become this character, so that the end of every
// text and field is one searchable mark.
constexpr char kEndMark = '\x03';
constexpr std::string_view kMessageStart = "\x03\x02\x03";
// The end mark of the text before a message and the message's fixed bytes.
constexpr std::size_t kMessageLead = 1 + kPackedMessageFixedSize;
constexpr std::size_t kMaxSubject = 80;

// The working text: the part before the current position is `done_`, the
// part from it on is `rest_` from `next_` on. Removing at the position moves
// `next_`; inserting appends to `done_`; nothing is ever moved twice.
class PacketTextWalker {
 public:
  explicit PacketTextWalker(std::string rest) : rest_(std::move(rest)) { done_.reserve(rest_.size()); }

  // Moves the position to the first message start of the whole text and
  // returns true, or returns false when there is none. A start may begin in
  // the last two characters of `done_`, since removals join the pieces.
  bool FindMessageStart() {
    const std::size_t n = done_.size();
    if (n >= 2 && done_.compare(n - 2, 2, kMessageStart.substr(0, 2)) == 0 && RestStartsWith(kMessageStart.substr(2))) {
      carried_ = 2;
      return true;
    }
    if (n >= 1 && done_[n - 1] == kEndMark && RestStartsWith(kMessageStart.substr(1))) {
      carried_ = 1;
      return true;
    }
    const std::size_t found = rest_.find(kMessageStart, next_);
    if (found == std::string::npos) return false;
    done_.append(rest_, next_, found - next_);
    next_ = found;
    carried_ = 0;
    return true;
  }

  // Removes `count` characters at the message start just found.
  void RemoveAtStart(std::size_t count) {
    done_.resize(done_.size() - carried_);
    next_ = std::min(rest_.size(), next_ + count - carried_);
    carried_ = 0;
  }

  // Removes everything up to and including the next end mark; nothing when
  // there is no further end mark.
  void RemoveField() {
    const std::size_t mark = rest_.find(kEndMark, next_);
    if (mark != std::string::npos) next_ = mark + 1;
  }

  // The characters up to (not including) the next end mark; empty when there
  // is no further end mark.
  std::string PeekField(std::size_t limit) const {
    const std::size_t mark = rest_.find(kEndMark, next_);
    if (mark == std::string::npos) return {};
    return rest_.substr(next_, std::min(mark - next_, limit));
  }

  void Insert(std::string_view text) { done_ += text; }

  std::string Finish() {
    done_.append(rest_, next_);
    rest_.clear();
    return std::move(done_);
  }

 private:
  bool RestStartsWith(std::string_view text) const {
    return rest_.size() - next_ >= text.size() && rest_.compare(next_, text.size(), text) == 0;
  }

  std::string done_;
  std::string rest_;
  std::size_t next_ = 0;
  std::size_t carried_ = 0;  // characters of the found start that lie in done_
};

std::string WorkingText(std::string_view body) {
  // The leading end mark stands for the end of a text before the first
  // message, so that every message starts alike; the packet's bytes come
  // with their zeros as end marks, and two CRs close the text.
  std::string text;
  text.reserve(body.size() + 3);
  text += kEndMark;
  for (char c : body) text += c == '\0' ? kEndMark : c;
  text += "\r\r";
  return text;
}

}  // namespace

TPacketText PacketTextFromBody(std::string_view body, const std::atomic<bool>* stop) {
  TPacketText result;
  PacketTextWalker walker(WorkingText(body));
  std::string subject;
  while (!(stop != nullptr && *stop) && walker.FindMessageStart()) {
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
  }
  result.Body = walker.Finish();
  return result;
}

namespace {

// Reads the packet body: at most `size` bytes after the header; a short read
// is not an error. False when the header itself cannot be read.
bool ReadPacketBody(std::ifstream& file, std::int64_t size, std::string* body) {
  char header[kPacketHeaderSize];
  if (!file.read(header, sizeof header)) return false;
  const std::int64_t wanted = std::max<std::int64_t>(0, size - static_cast<std::int64_t>(kPacketHeaderSize));
  body->resize(static_cast<std::size_t>(wanted));
  file.read(body->data(), wanted);
  body->resize(static_cast<std::size_t>(file.gcount()));
  return true;
}

}  // namespace

void SendPacketAsText(TMailSession& session) {
  TBraxolin& form = session.Form;
  TDeliveryState& delivery = session.Delivery;
  const TSendEntry& lead = form.Entry(delivery.LeadEntry);
  delivery.ContentComplete = false;

  std::ifstream file(ResolvePath(lead.FileName), std::ios::binary);
  if (!file) return;
  const std::string file_name = FileNamePart(lead.FileName);
  form.LogLine("-- Sending " + file_name + " as text email");
  std::string body;
  if (!ReadPacketBody(file, delivery.FileSize, &body)) return;
  file.close();

  const TRedirectEntry& row = form.Redirect(lead.RedirectIndex);
  SendLine(session, "To: " + row.Name + " <" + row.EMail + ">");
  ShowTextMailProgress(session, file_name);

  TPacketText text = PacketTextFromBody(body, &AbortRun);
  body.clear();
  body.shrink_to_fit();
  for (const std::string& subject : text.Subjects) {
    SendLine(session, "Subject: " + RemoveControlCharacters(subject));
    SendLine(session, "");
    SendLine(session, "");
    SendTextPartHeader(session);
  }
  SendBodyLines(session, text.Body);
  ClearFileProgress(session);
  form.LogLine("-- " + std::to_string(text.MessageCount) + " messages in Pkt-file converted to text");
  delivery.ContentComplete = !AbortRun;
}
