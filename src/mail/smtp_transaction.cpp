#include "mail/smtp_transaction.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/braxolin.h"
#include "app/stopwatch.h"
#include "mail/bookkeeping.h"
#include "mail/composition.h"
#include "mail/line_io.h"
#include "mail/session.h"
#include "mail/session_wait.h"
#include "mail/smtp_opening.h"
#include "platform/random.h"

namespace {

constexpr std::uint32_t kBoundaryLimit = 65000;

bool HeldBack(const TMailSession& session, const TSendEntry& entry) {
  const auto& held = session.HeldBackFiles;
  return std::find(held.begin(), held.end(), entry.FileName.str()) != held.end();
}

// The lowest index whose entry still waits and is not held back; 0 when
// none does.
std::uint16_t FirstWaitingEntry(TMailSession& session) {
  TBraxolin& form = session.Form;
  for (int k = 1; k <= form.SendCount; ++k) {
    if (form.Entry(k).Status == ssWaiting && !HeldBack(session, form.Entry(k))) return static_cast<std::uint16_t>(k);
  }
  return 0;
}

bool Accepted(const std::string& reply) { return reply.compare(0, 3, "250") == 0; }
bool ContinuationLine(const std::string& reply) { return reply.size() >= 4 && reply[3] == '-'; }

// One RCPT TO per entry that names the lead entry's file, in list order.
void SendRecipients(TMailSession& session) {
  TBraxolin& form = session.Form;
  TDeliveryState& delivery = session.Delivery;
  const std::string lead_file = form.Entry(delivery.LeadEntry).FileName;
  for (int k = 1; k <= form.SendCount; ++k) {
    TSendEntry& entry = form.Entry(k);
    if (entry.FileName.str() != lead_file) continue;
    ++delivery.RecipientCount;
    form.SetField(Field::FilesSent, std::to_string(delivery.RecipientCount));
    entry.Status = ssInMessage;
    SendLine(session, "RCPT TO:<" + form.Redirect(entry.RedirectIndex).EMail + ">");
    ReadReply(session);
  }
}

// The content between DATA and the final ".", neither echoed nor written to
// the log file.
void SendMessageData(TMailSession& session) {
  TBraxolin& form = session.Form;
  TDeliveryState& delivery = session.Delivery;
  ReseedRandom();
  delivery.BoundaryNumber = static_cast<std::uint16_t>(RandomBelow(kBoundaryLimit));
  delivery.SavedLogFlag = form.LogFileOpen;
  form.LogFileOpen = false;
  delivery.ContentComplete = false;
  session.InMessageData = true;
  SendMessageContent(session);
  SendLine(session, "");
  session.InMessageData = false;
  SendLine(session, ".");
  form.LogFileOpen = delivery.SavedLogFlag;
  FlushWrites(session);
}

// Reads lines until one begins with "250", the time runs out or the run is
// stopped; the last line read stays in ReplyText.
void ReadDataAnswer(TMailSession& session) {
  TBraxolin& form = session.Form;
  TDeliveryState& delivery = session.Delivery;
  TimerStart(1);
  session.LastSecond = 0;
  for (;;) {
    delivery.ReplyText.clear();
    ReadReplyLine(session, delivery.ReplyText);
    form.LogLine("<- " + delivery.ReplyText);
    UpdateCountdown(session);
    if (Accepted(delivery.ReplyText) || NetTimeoutPassed(session) || AbortRun) break;
  }
  form.SetField(Field::Timeout, "");
}

// The pause after an accepted message (MAILPAUSE milliseconds). It handles no
// events, but a stop signal ends it early.
void PauseAfterMessage(TMailSession& session) {
  using std::chrono::milliseconds;
  const auto end = std::chrono::steady_clock::now() + milliseconds(std::max(0, session.Form.MailPause));
  while (!AbortRun && std::chrono::steady_clock::now() < end) {
    const auto left = std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now());
    std::this_thread::sleep_for(std::min(left, milliseconds(kPassMilliseconds)));
  }
}

void DeliverMessage(TMailSession& session, std::uint16_t lead) {
  TBraxolin& form = session.Form;
  session.Delivery.LeadEntry = lead;
  session.Delivery.ReplyText.clear();
  SendLine(session, "MAIL FROM:<" + form.FromEMail + ">");
  ReadReply(session);
  SendRecipients(session);
  SendLine(session, "DATA");
  // Content sent after a refused DATA would reach the server as commands,
  // and a "250" to one of them would count as the message accepted.
  const std::string data_reply = ReadReply(session);
  if (!AbortRun && data_reply.compare(0, 3, "354") == 0) {
    SendMessageData(session);
    ReadDataAnswer(session);
  }
  if (Accepted(session.Delivery.ReplyText)) {
    form.LogLine("-- Message sent!");
    // The rest of a multi-line answer, so that later replies stay in step.
    if (ContinuationLine(session.Delivery.ReplyText)) ReadReply(session);
    FinishMessage(session);
    PauseAfterMessage(session);
  } else {
    form.LogLine("-- Error sending aborting!");
    AbortRun = true;
  }
}

void LogSummary(TMailSession& session) {
  TBraxolin& form = session.Form;
  const TDeliveryState& delivery = session.Delivery;
  form.LogLine("-- We were connected for " + std::to_string(TimerElapsed(3)) + " seconds");
  if (delivery.SpeedCount > 0) {
    form.LogLine("-- Total speed for " + std::to_string(delivery.SpeedCount) + " files was " +
                 std::to_string(delivery.SpeedSum / delivery.SpeedCount) + " CPS");
  }
}

}  // namespace

void DeliverSendList(TMailSession& session) {
  TBraxolin& form = session.Form;
  TDeliveryState& delivery = session.Delivery;
  if (ExtendedDialogueWanted(form)) {
    // Greeting, EHLO, STARTTLS, login. A session that cannot be secured or
    // logged in as configured sends nothing more.
    OpenExtendedDialogue(session);
    if (AbortRun) return;
  } else {
    // The server's greeting, so that every later reply answers its own command.
    ReadReply(session);
    SendLine(session, session.LocalHost.empty() ? std::string("HELO") : "HELO " + session.LocalHost);
    ReadReply(session);
  }
  SendLine(session, "RSET");
  ReadReply(session);

  delivery.RecipientCount = 0;
  form.SetField(Field::TotalFileSize, std::to_string(form.TransferBytes));
  form.SetField(Field::TotalFiles, std::to_string(form.SendCount));
  delivery.BytesSentBefore = 0;
  TimerStart(3);
  delivery.SpeedSum = 0;
  delivery.SpeedCount = 0;

  // The list is never empty here; should it be, no transaction starts.
  for (std::uint16_t lead = FirstWaitingEntry(session); lead != 0 && !AbortRun; lead = FirstWaitingEntry(session)) {
    if (ExceedsSizeLimit(session, lead)) {
      // Its entries stay queued for a later run; the next file goes on.
      session.HeldBackFiles.push_back(form.Entry(lead).FileName.str());
      continue;
    }
    DeliverMessage(session, lead);
  }

  LogSummary(session);
  form.SetField(Field::TotalCPS, "");
  form.SetField(Field::TotalSecondsLeft, "");
  form.ProcessEvents();
  SendLine(session, "QUIT");
  ReadReply(session);
}
