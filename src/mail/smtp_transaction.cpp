#include "mail/smtp_transaction.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "mail/bookkeeping.h"
#include "mail/composition.h"
#include "mail/session.h"
#include "mail/session_wait.h"
#include "mail/smtp_opening.h"
#include "mail/smtp_reply.h"
#include "mail/smtp_wire.h"
#include "platform/stop_request.h"

namespace {

constexpr std::uint32_t kBoundaryLimit = 65000;

bool HeldBack(const TMailSession& session, const TSendEntry& entry) {
  const auto& held = session.HeldBackFiles;
  return std::find(held.begin(), held.end(), entry.FileName) != held.end();
}

// The lowest index whose entry still waits and is not held back; 0 when
// none does.
std::uint16_t FirstWaitingEntry(TMailSession& session) {
  for (int k = 1; k <= session.List.Count(); ++k) {
    const TSendEntry& entry = session.List.Entry(k);
    if (entry.Status == ssWaiting && !HeldBack(session, entry)) return static_cast<std::uint16_t>(k);
  }
  return 0;
}

// One RCPT TO per entry that names the lead entry's file, in list order.
bool SendRecipients(TMailSession& session) {
  TDeliveryState& delivery = session.Delivery;
  const std::string lead_file = session.Lead().FileName;
  for (int k = 1; k <= session.List.Count(); ++k) {
    TSendEntry& entry = session.List.Entry(k);
    if (entry.FileName != lead_file) continue;
    ++delivery.RecipientCount;
    session.SetField(Field::FilesSent, std::to_string(delivery.RecipientCount));
    entry.Status = ssInMessage;
    SendLine(session, "RCPT TO:<" + session.Config.Redirect(entry.RedirectIndex).EMail + ">");
    SmtpReply reply;
    if (!ReadReply(session, &reply)) return false;
  }
  return true;
}

// The content between DATA and the final ".", neither echoed nor written to
// the log file. False when it could not all be sent.
bool SendMessageData(TMailSession& session) {
  TDeliveryState& delivery = session.Delivery;
  delivery.BoundaryNumber = static_cast<std::uint16_t>(session.Environment.RandomBelow(kBoundaryLimit));
  delivery.ContentComplete = false;
  delivery.EightBitMime = session.Extensions.EightBitMime;
  Log::FilePause pause(session.RunLog);
  SmtpDataWriter data(session);
  SendMessageContent(session, data);
  data.Line("");
  if (data.Failed() || AbortRun) return false;
  session.WriteBuffer += ".\r\n";
  return FlushWrites(session);
}

// The pause after an accepted message (MAILPAUSE milliseconds). It handles no
// events, but a stop signal ends it early.
void PauseAfterMessage(TMailSession& session) {
  using std::chrono::milliseconds;
  const auto end = std::chrono::steady_clock::now() + milliseconds(std::max(0, session.Config.MailPause));
  while (!AbortRun && std::chrono::steady_clock::now() < end) {
    const auto left = std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now());
    std::this_thread::sleep_for(std::min(left, milliseconds(kPassMilliseconds)));
  }
}

// MAIL FROM, the recipients, DATA, the content, and the answer to it; true
// when the server accepted the message.
bool Transact(TMailSession& session) {
  // Text beyond ASCII goes as 8bit to a server that takes it, which the
  // envelope has to say.
  const char* body = session.Extensions.EightBitMime ? " BODY=8BITMIME" : "";
  SendLine(session, "MAIL FROM:<" + session.Config.FromEMail + ">" + body);
  SmtpReply reply;
  if (!ReadReply(session, &reply) || !SendRecipients(session)) return false;
  SendLine(session, "DATA");
  // Content sent after a refused DATA would reach the server as commands,
  // and a "250" to one of them would count as the message accepted.
  if (!ReadReply(session, &reply) || !reply.Is(354)) return false;
  return SendMessageData(session) && ReadReply(session, &reply) && reply.Is(250);
}

// One message; false when the session cannot go on.
bool DeliverMessage(TMailSession& session, std::uint16_t lead) {
  session.Delivery.LeadEntry = lead;
  if (!Transact(session)) {
    session.LogLine("-- Error sending aborting!");
    return false;
  }
  session.LogLine("-- Message sent!");
  FinishMessage(session);
  PauseAfterMessage(session);
  return true;
}

void LogSummary(TMailSession& session) {
  const TDeliveryState& delivery = session.Delivery;
  session.LogLine("-- We were connected for " + std::to_string(session.Timers.Elapsed(3)) + " seconds");
  if (delivery.SpeedCount > 0) {
    session.LogLine("-- Total speed for " + std::to_string(delivery.SpeedCount) + " files was " +
                    std::to_string(delivery.SpeedSum / delivery.SpeedCount) + " CPS");
  }
}

// The greeting and HELO, or the extended opening; then RSET.
bool OpenDialogue(TMailSession& session) {
  SmtpReply reply;
  if (ExtendedDialogueWanted(session.Config)) {
    // Greeting, EHLO, STARTTLS, login. A session that cannot be secured or
    // logged in as configured sends nothing more.
    if (!OpenExtendedDialogue(session)) return false;
  } else {
    // The server's greeting, so that every later reply answers its own command.
    if (!ReadReply(session, &reply)) return false;
    SendLine(session, session.LocalHost.empty() ? std::string("HELO") : "HELO " + session.LocalHost);
    if (!ReadReply(session, &reply)) return false;
  }
  SendLine(session, "RSET");
  return ReadReply(session, &reply);
}

}  // namespace

bool DeliverSendList(TMailSession& session) {
  TDeliveryState& delivery = session.Delivery;
  // A session that cannot be secured or logged in as configured ends at
  // once; the plain dialogue still gives its summary.
  bool going = OpenDialogue(session);
  if (!going && ExtendedDialogueWanted(session.Config)) return false;

  delivery.RecipientCount = 0;
  session.SetField(Field::TotalFileSize, std::to_string(session.List.TransferBytes));
  session.SetField(Field::TotalFiles, std::to_string(session.List.Count()));
  delivery.BytesSentBefore = 0;
  session.Timers.Start(3);
  delivery.SpeedSum = 0;
  delivery.SpeedCount = 0;

  for (std::uint16_t lead = FirstWaitingEntry(session); lead != 0 && going && !AbortRun;
       lead = FirstWaitingEntry(session)) {
    if (ExceedsSizeLimit(session, lead)) {
      // Its entries stay queued for a later run; the next file goes on.
      session.HeldBackFiles.push_back(session.List.Entry(lead).FileName);
      continue;
    }
    going = DeliverMessage(session, lead);
  }

  LogSummary(session);
  session.SetField(Field::TotalCPS, "");
  session.SetField(Field::TotalSecondsLeft, "");
  session.Front.ProcessEvents();
  if (!going || AbortRun) return false;
  SendLine(session, "QUIT");
  SmtpReply reply;
  return ReadReply(session, &reply);
}
