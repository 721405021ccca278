#include "smtp/smtp_transaction.h"

#include "delivery/bookkeeping.h"
#include "composition/composition.h"
#include "delivery/mail_pause.h"
#include "delivery/message_group.h"
#include "delivery/progress.h"
#include "smtp/segmented_delivery.h"
#include "smtp/session.h"
#include "smtp/session_wait.h"
#include "smtp/smtp_opening.h"
#include "smtp/reply_reader.h"
#include "smtp/smtp_wire.h"

namespace {

// How one step of a message ended. kEnded and kFailed end the session: the
// step has logged why (kEnded) or "-- Error sending aborting!" follows.
enum class Outcome { kGoOn, kRefused, kEnded, kFailed };

// Whether MAIL FROM, the RCPT TOs and DATA go in one flight (RFC 2920): only
// when the server offered it to EHLO.
bool Pipelined(const TMailSession& session) { return session.Dialogue.Extensions.Pipelining; }

// The answer to MAIL FROM. A sender the server does not take ends the
// session: no other message could go either.
Outcome SenderAnswer(TMailSession& session) {
  SmtpReply reply;
  if (!ReadReply(session, &reply)) return Outcome::kFailed;
  if (reply.Positive()) return Outcome::kGoOn;
  session.LogLine("-- Server refused the sender: " + reply.Last() + ", aborting");
  return Outcome::kEnded;
}

// The answer to one RCPT TO. A refused recipient leaves the message; its
// entry stays queued.
Outcome RecipientAnswer(TMailSession& session, TSendEntry& entry) {
  SmtpReply reply;
  if (!ReadReply(session, &reply)) return Outcome::kFailed;
  if (!reply.Positive()) {
    LeaveRecipientQueued(session.Config, session.RunLog, entry, reply.Last());
    return Outcome::kGoOn;
  }
  CountRecipients(session.Delivery.Progress, 1);
  return Outcome::kGoOn;
}

std::string RecipientLine(const TMailSession& session, const TSendEntry& entry) {
  return "RCPT TO:<" + session.Config.Redirect(entry.RedirectIndex).EMail + ">";
}

// MAIL FROM and one RCPT TO per entry of the message, in list order, each
// answered before the next goes out; with pipelining DATA joins them and
// all go in one flight, the answers read afterwards in the same order.
Outcome SendEnvelope(TMailSession& session, const std::vector<int>& entries) {
  const bool pipelined = Pipelined(session);
  TSendList& list = session.Delivery.List;
  // Text beyond ASCII goes as 8bit to a server that takes it, which the
  // envelope has to say.
  const char* body = session.Dialogue.Extensions.EightBitMime ? " BODY=8BITMIME" : "";
  SendLine(session, "MAIL FROM:<" + session.Config.FromEMail + ">" + body);
  if (!pipelined) {
    if (const Outcome sender = SenderAnswer(session); sender != Outcome::kGoOn) return sender;
  }
  for (const int k : entries) {
    SendLine(session, RecipientLine(session, list.Entry(k)));
    if (pipelined) continue;
    if (const Outcome recipient = RecipientAnswer(session, list.Entry(k)); recipient != Outcome::kGoOn) {
      return recipient;
    }
  }
  if (!pipelined) return Outcome::kGoOn;
  SendLine(session, "DATA");
  if (const Outcome sender = SenderAnswer(session); sender != Outcome::kGoOn) return sender;
  for (const int k : entries) {
    if (const Outcome recipient = RecipientAnswer(session, list.Entry(k)); recipient != Outcome::kGoOn) {
      return recipient;
    }
  }
  return Outcome::kGoOn;
}

// DATA (already sent when pipelined) and its answer. Content sent after a
// refused DATA would reach the server as commands, and a "250" to one of
// them would count as the message accepted.
Outcome OpenData(TMailSession& session) {
  const bool accepted_any = AnyInMessage(session.Delivery.List);
  if (!Pipelined(session)) {
    if (!accepted_any) return Outcome::kRefused;
    SendLine(session, "DATA");
  }
  SmtpReply reply;
  if (!ReadReply(session, &reply)) return Outcome::kFailed;
  if (!reply.Is(354)) {
    if (accepted_any) {
      LeaveMessageQueued(session.Delivery.List, session.RunLog, "Server refused the data: " + reply.Last());
    }
    return Outcome::kRefused;
  }
  if (!accepted_any) {
    // Data without a recipient: end it at once; the answer is a refusal.
    SendLine(session, ".");
    return ReadReply(session, &reply) ? Outcome::kRefused : Outcome::kFailed;
  }
  return Outcome::kGoOn;
}

// The content between DATA and the final ".", neither echoed nor written to
// the log file. False when it could not all be sent.
bool SendMessageData(TMailSession& session) {
  session.Delivery.EightBitMime = session.Dialogue.Extensions.EightBitMime;
  SmtpDataWriter data(session);
  WriteWholeMessage(session.Composer(), session.Delivery, data);
  if (data.Failed() || session.Stopped()) return false;
  session.Link.WriteBuffer += ".\r\n";
  return FlushWrites(session);
}

// The server's answer to the end of the data: 250 accepts the message;
// anything else refuses it, and its entries stay queued.
Outcome MessageAnswer(TMailSession& session) {
  SmtpReply reply;
  if (!ReadReply(session, &reply)) return Outcome::kFailed;
  if (reply.Is(250)) return Outcome::kGoOn;
  LeaveMessageQueued(session.Delivery.List, session.RunLog, "Server refused the message: " + reply.Last());
  return Outcome::kRefused;
}

// The accepted message: its accepted entries are finished.
void FinishAccepted(TMailSession& session) {
  session.LogLine("-- Message sent!");
  FinishMessage(session.Bookkeeping(), session.Delivery);
  PauseAfterMessage(session.Waits(), session.Config.MailPause);
}

// Envelope, data, content and answer of one mail to the entries' recipients.
Outcome TransactFor(TMailSession& session, const std::vector<int>& entries) {
  if (const Outcome envelope = SendEnvelope(session, entries); envelope != Outcome::kGoOn) return envelope;
  if (const Outcome data = OpenData(session); data != Outcome::kGoOn) return data;
  if (!SendMessageData(session)) return Outcome::kFailed;
  return MessageAnswer(session);
}

// One message: every waiting entry of the lead's file.
Outcome Transact(TMailSession& session) { return TransactFor(session, GroupMessage(session.Delivery)); }

// After a refusal the server forgets the transaction and the next one begins.
bool Reset(TMailSession& session) {
  SendLine(session, "RSET");
  SmtpReply reply;
  return ReadReply(session, &reply);
}

// How a step that ended the message's mails leaves the session: a refusal
// is reset and the next message goes on; anything else ends the session.
bool AfterUnfinished(TMailSession& session, Outcome outcome) {
  switch (outcome) {
    case Outcome::kRefused:
      return Reset(session);
    case Outcome::kEnded:
      return false;
    case Outcome::kGoOn:
    case Outcome::kFailed:
      break;
  }
  session.LogLine("-- Error sending aborting!");
  return false;
}

// One message; false when the session cannot go on. `refused` is set when
// the server refused the message or one of its recipients.
bool DeliverMessage(TMailSession& session, std::uint16_t lead, bool& refused) {
  session.Delivery.LeadEntry = lead;
  const Outcome outcome = Transact(session);
  if (AnyLeftQueued(session.Delivery.List, session.Delivery.Lead().FileName)) refused = true;
  if (outcome != Outcome::kGoOn) return AfterUnfinished(session, outcome);
  FinishAccepted(session);
  return true;
}

// The segments of one file, each in a mail of its own to the recipients
// that lack it; the entries are finished once every segment went to them.
bool DeliverSegments(TMailSession& session, const TSegmentedFile& plan, bool& refused) {
  Outcome outcome = Outcome::kGoOn;
  const TSegmentMail result = SendSegments(
      session.Bookkeeping(), session.Delivery, session.Waits(), plan, [&](const std::vector<int>& entries) {
        outcome = TransactFor(session, entries);
        if (outcome == Outcome::kGoOn) return TSegmentMail::kAccepted;
        return outcome == Outcome::kRefused ? TSegmentMail::kRefused : TSegmentMail::kSessionEnds;
      });
  if (AnyLeftQueued(session.Delivery.List, session.Delivery.Lead().FileName)) refused = true;
  if (result == TSegmentMail::kAccepted) return true;
  // A stop between two segments ends the session as a refusal would not.
  return AfterUnfinished(session, outcome == Outcome::kGoOn ? Outcome::kEnded : outcome);
}

void LogSummary(TMailSession& session) {
  session.LogLine("-- We were connected for " + std::to_string(DeliverySeconds(session.Delivery.Progress)) +
                  " seconds");
  LogTotalSpeed(session.Delivery.Progress);
  ClearDeliveryTotals(session.Delivery.Progress);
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
    SendLine(session, session.Dialogue.LocalHost.empty() ? std::string("HELO") : "HELO " + session.Dialogue.LocalHost);
    if (!ReadReply(session, &reply)) return false;
  }
  SendLine(session, "RSET");
  return ReadReply(session, &reply);
}

}  // namespace

bool DeliverSendList(TMailSession& session) {
  bool refused = false;
  // A session that cannot be secured or logged in as configured ends at
  // once; the plain dialogue still gives its summary.
  bool going = OpenDialogue(session);
  if (!going && ExtendedDialogueWanted(session.Config)) return false;

  StartDeliveryProgress(session.Delivery.Progress);
  for (std::uint16_t lead = FirstWaitingEntry(session.Delivery.List); lead != 0 && going && !session.Stopped();
       lead = FirstWaitingEntry(session.Delivery.List)) {
    session.Delivery.LeadEntry = lead;
    TSegmentedFile plan;
    switch (PlanSegments(session.Composer(), session.Delivery,
                         MailSizeLimit(session.Config, session.Dialogue.Extensions.SizeLimit), &plan)) {
      case TSegmentPlanning::kSegments:
        going = DeliverSegments(session, plan, refused);
        continue;
      case TSegmentPlanning::kLeftQueued:
        continue;
      case TSegmentPlanning::kWhole:
        break;
    }
    if (ExceedsSizeLimit(session, lead)) {
      // Its entries stay queued for a later run; the next file goes on.
      LeaveFileQueued(session.Delivery.List, lead);
      continue;
    }
    going = DeliverMessage(session, lead, refused);
  }

  LogSummary(session);
  if (!going || session.Stopped()) return false;
  SendLine(session, "QUIT");
  SmtpReply reply;
  return ReadReply(session, &reply) && !refused;
}
