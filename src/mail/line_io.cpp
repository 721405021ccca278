#include "mail/line_io.h"

#include "app/braxolin.h"
#include "app/stopwatch.h"
#include "mail/session.h"
#include "mail/session_wait.h"

namespace {

// A reply line keeps at most this many bytes; the rest of a longer line is
// read and dropped, so the next read still starts at the next line.
constexpr std::size_t kReplyLineLimit = 255;

// Moves received bytes into `line` until a line feed; returns whether it
// came. `ended` tells that the stream is over with nothing left to take.
bool TakeLineBytes(TMailSession& session, std::string& line, bool& ended) {
  char byte = 0;
  for (;;) {
    const long count = session.Socket.Receive(&byte, 1);
    ended = count == 0;
    if (count <= 0) return false;
    if (line.size() < kReplyLineLimit) line += byte;
    if (byte == '\n') return true;
  }
}

// The line without anything from its first zero byte on and without its
// trailing CRs and LFs.
std::string ReplyText(std::string line) {
  const std::size_t zero = line.find('\0');
  if (zero != std::string::npos) line.erase(zero);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

}  // namespace

void SendLine(TMailSession& session, const std::string& text) {
  if (AbortRun) return;
  if (session.Form.LogFileOpen) session.Form.LogLine("-> " + text);
  if (session.InMessageData && !text.empty() && text[0] == '.') session.WriteBuffer += '.';
  session.WriteBuffer += text;
  session.WriteBuffer += "\r\n";
  if (session.WriteBuffer.size() >= kWriteBufferSize) FlushWrites(session);
}

// NETTIMEOUT counts from the last progress, so a slow link that keeps moving
// never times out, and a stalled one does.
void FlushWrites(TMailSession& session) {
  if (!session.Socket.IsOpen() || session.WriteBuffer.empty()) return;
  const std::string& data = session.WriteBuffer;
  std::size_t sent = 0;
  TimerStart(1);
  while (sent < data.size() && !AbortRun && !NetTimeoutPassed(session)) {
    ProcessSessionEvents(session);
    const long count = session.Socket.Send(data.data() + sent, data.size() - sent);
    if (count > 0) {
      sent += static_cast<std::size_t>(count);
      TimerStart(1);
    } else {
      AwaitSessionEvents(session, true);
    }
  }
  if (NetTimeoutPassed(session)) AbortRun = true;
  session.WriteBuffer.erase(0, sent);
}

void ReadReplyLine(TMailSession& session, std::string& text) {
  if (AbortRun) return;
  FlushWrites(session);
  if (AbortRun) return;
  const bool timed_out =
      TimedWait(session, [&session] { return session.DataArrived || session.NotifyError; }, WaitDisplay::kPlain);
  if (timed_out) {
    AbortRun = true;
    return;
  }

  TimerStart(1);
  session.DataArrived = false;
  ProcessSessionEvents(session);
  text.clear();
  std::string line;
  bool line_feed = false;
  bool ended = false;
  session.LastSecond = 0;
  for (;;) {
    ProcessSessionEvents(session);
    line_feed = TakeLineBytes(session, line, ended);
    UpdateCountdown(session);
    if (line_feed || AbortRun || NetTimeoutPassed(session) || (session.Closed && ended)) break;
    AwaitSessionEvents(session);
  }
  if (NetTimeoutPassed(session)) AbortRun = true;
  session.Form.SetField(Field::Timeout, "");
  // Arrived data that this line used up is no longer waiting.
  session.DataArrived = session.Socket.Pending() > 0;
  if (!line_feed) return;
  text = ReplyText(line);
  CheckReplyLine(session, text);
}

std::string ReadReply(TMailSession& session) {
  if (AbortRun) return "";
  // Kept across lines: a line that never came repeats the one before.
  std::string text;
  for (;;) {
    ReadReplyLine(session, text);
    session.Form.LogLine("<- " + text);
    const bool complete = session.Closed || (text.size() >= 4 && text[3] != '-');
    if (complete || AbortRun) break;
  }
  return text;
}

void CheckReplyLine(TMailSession& session, const std::string& text) {
  if (text.size() >= 4) {
    // 334 asks for the next line of a login (AUTH); only the extended
    // dialogue sends AUTH, so the plain one never meets it.
    if (text[3] == '-' || text[0] == '2' || text.compare(0, 3, "354") == 0 || text.compare(0, 3, "334") == 0) {
      return;
    }
  }
  session.Form.LogLine("<- Error " + text);
}
