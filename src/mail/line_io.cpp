#include "mail/line_io.h"

#include "app/braxolin.h"
#include "mail/session.h"

void SendLine(TMailSession& session, const std::string& text) {
  if (AbortRun) return;
  if (session.Form.LogFileOpen) session.Form.LogLine("-> " + text);
  session.WriteBuffer += text;
  session.WriteBuffer += "\r\n";
  if (session.WriteBuffer.size() >= kWriteBufferSize) FlushWrites(session);
}

// Placeholders until the socket client exists.
void FlushWrites(TMailSession& session) { (void)session; }
void ReadReplyLine(TMailSession& session, std::string& text) {
  (void)session;
  (void)text;
}
void ReadReply(TMailSession& session) { (void)session; }
void CheckReplyLine(TMailSession& session, const std::string& text) {
  (void)session;
  (void)text;
}
