#include "transports/sendmail_transport.h"

#include <sys/wait.h>

#include <cstring>
#include <sstream>

#include "delivery/bookkeeping.h"
#include "composition/composition.h"
#include "delivery/mail_pause.h"
#include "delivery/message_group.h"
#include "transports/pipe_message_writer.h"
#include "transports/sendmail_check.h"
#include "delivery/progress.h"
#include "delivery/segment_plan.h"
#include "smtp/segmented_delivery.h"
#include "platform/child_process.h"

namespace {

constexpr int kWaitSlot = 1;
// sysexits.h: the mail server cannot take the mail now, but may later.
constexpr int kTemporaryFailure = 75;
constexpr int kMaxErrorLines = 20;

// kSegmentsDone: a file's segments went and its entries are finished (or
// set aside); kLeftQueued: a file that cannot go (logged).
enum class HandOver { kAccepted, kRefused, kRunEnds, kSegmentsDone, kLeftQueued };

// The keys of the own SMTP session that a hand-over does not use.
void LogUnusedKeys(const TConfiguration& config, Log& log) {
  std::string keys;
  const auto note = [&keys](bool set, const char* key) {
    if (!set) return;
    if (!keys.empty()) keys += ", ";
    keys += key;
  };
  note(!config.SmtpHost.empty(), "HOST");
  note(config.SmtpTls != SmtpTlsMode::kNone, "SMTPTLS");
  note(!config.SmtpUser.empty(), "SMTPUSER");
  note(!config.SmtpPassword.empty(), "SMTPPASSWORD");
  note(!config.SmtpPasswordFile.empty(), "SMTPPASSWORDFILE");
  note(!config.SmtpCaFile.empty(), "SMTPCAFILE");
  if (!keys.empty()) log.Line("-- SENDMAIL is set: " + keys + " not used");
}

std::vector<std::string> CommandWords(const TConfiguration& config, const TSendList& list,
                                      const std::vector<int>& entries) {
  std::vector<std::string> words = {config.Sendmail, "-i", "-f", config.FromEMail, "--"};
  for (const int k : entries) words.push_back(config.Redirect(list.Entry(k).RedirectIndex).EMail);
  return words;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// As every network wait: the command may be idle for NETTIMEOUT whole
// seconds, not more.
std::chrono::milliseconds Patience(const TConfiguration& config) {
  return std::chrono::milliseconds(std::int64_t{config.NetTimeout} * 1000 + 999);
}

// A stop ends the waits.
ChildWait WriteWait(const TMailContext& context) {
  return ChildWait{Patience(context.Config), context.Waits(), nullptr};
}

// The wait for the command's end, with the seconds left shown in Timeout.
ChildWait ExitWait(TMailContext& context) {
  context.Timers.Start(kWaitSlot);
  return ChildWait{Patience(context.Config), context.Waits(), [&context, shown = std::int32_t{-1}]() mutable {
                     const std::int32_t elapsed = context.Timers.Elapsed(kWaitSlot);
                     if (elapsed != shown) {
                       shown = elapsed;
                       context.SetField(Field::kTimeout, std::to_string(context.Config.NetTimeout - elapsed));
                     }
                     return context.Timers.NextSecond(kWaitSlot);
                   }};
}

// The mail's lines, exactly those that go between DATA and "." in an SMTP
// session, written to the command's standard input. Neither the content
// nor what composing logs meanwhile reaches the log file.
ChildWaitResult WriteMail(TMailContext& context, ChildProcess& child) {
  PipeMessageWriter out(child, WriteWait(context));
  out.WatchStop(context.Stop);
  WriteWholeMessage(context.Composer(), context.Delivery, out);
  out.Flush();
  return context.Stopped() ? ChildWaitResult::kStopped : out.Result();
}

void LogErrorOutput(Log& log, const std::string& output) {
  std::istringstream lines(output);
  std::string line;
  for (int count = 0; count < kMaxErrorLines && std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    log.Line("<- " + line);
    ++count;
  }
}

HandOver JudgeExit(Log& log, const ChildProcess& child) {
  LogErrorOutput(log, child.ErrorOutput());
  const int status = child.ExitStatus();
  const std::string described = DescribeExitStatus(status);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    log.Line("<- sendmail " + described + ", accepted");
    return HandOver::kAccepted;
  }
  const bool temporary = WIFEXITED(status) && WEXITSTATUS(status) == kTemporaryFailure;
  log.Line("<- sendmail " + described + (temporary ? ", temporary failure" : ", refused") + ", the mail stays queued");
  return HandOver::kRefused;
}

// Ends the command (a partial mail must not be accepted) and logs why.
HandOver Abandon(const TConfiguration& config, Log& log, ChildProcess& child, ChildWaitResult why) {
  child.Kill();
  if (why == ChildWaitResult::kTimedOut) {
    log.Line("-- " + config.Sendmail + " did not finish within " + std::to_string(config.NetTimeout) +
             " seconds, aborting");
  } else {
    log.Line("-- Error sending aborting!");
  }
  return HandOver::kRunEnds;
}

// One mail: the command started with the mail's recipients, the mail
// written, the command's end awaited and judged.
HandOver HandOverMail(TMailContext& context, const std::vector<int>& entries) {
  const std::vector<std::string> words = CommandWords(context.Config, context.Delivery.List, entries);
  context.LogLine("-> " + Joined(words));
  ChildProcess child;
  child.SetWorkingDirectory(context.Config.RunDirectory);
  // In a process group of its own: a hung command is ended with every
  // helper it started (Postfix's postdrop, for one).
  if (const int error = child.Start(context.Config.Sendmail, words, ChildOutput::kDiscard, ChildGroup::kOwn);
      error != 0) {
    context.LogLine("** Cannot run SENDMAIL " + context.Config.Sendmail + ": " + std::strerror(error));
    return HandOver::kRunEnds;
  }
  const ChildWaitResult written = WriteMail(context, child);
  // A command that stopped reading is judged by its exit status; the
  // bookkeeping sees that the content did not go out whole.
  if (written == ChildWaitResult::kTimedOut || written == ChildWaitResult::kStopped) {
    return Abandon(context.Config, context.RunLog, child, written);
  }
  child.CloseInput();
  const ChildWaitResult ended = child.WaitForExit(ExitWait(context));
  context.SetField(Field::kTimeout, "");
  if (ended != ChildWaitResult::kDone) return Abandon(context.Config, context.RunLog, child, ended);
  return JudgeExit(context.RunLog, child);
}

// One message: every waiting entry of the lead's file.
HandOver HandOverMessage(TMailContext& context, std::uint16_t lead) {
  return HandOverMail(context, TakeMessageEntries(context.Delivery, lead));
}

// A file over MAXMAILSIZE: its segments, each handed over on its own.
HandOver HandOverSegments(TMailContext& context, const TSegmentedFile& plan) {
  const TSegmentMail result = SendSegments(context.Bookkeeping(), context.Delivery, context.Waits(), plan,
                                           [&context](const std::vector<int>& entries) {
                                             switch (HandOverMail(context, entries)) {
                                               case HandOver::kAccepted:
                                                 return TSegmentMail::kAccepted;
                                               case HandOver::kRefused:
                                                 return TSegmentMail::kRefused;  // its entries are set aside below
                                               case HandOver::kRunEnds:
                                               case HandOver::kSegmentsDone:
                                               case HandOver::kLeftQueued:
                                                 break;
                                             }
                                             return TSegmentMail::kSessionEnds;
                                           });
  if (result == TSegmentMail::kRefused) return HandOver::kRefused;
  return result == TSegmentMail::kAccepted ? HandOver::kSegmentsDone : HandOver::kRunEnds;
}

void LogSummary(Log& log, TDeliveryProgress& progress) {
  log.Line("-- Handing over took " + std::to_string(DeliverySeconds(progress)) + " seconds");
  LogTotalSpeed(progress);
  ClearDeliveryTotals(progress);
}

}  // namespace

bool DeliverThroughSendmail(TMailContext& context) {
  LogUnusedKeys(context.Config, context.RunLog);
  // Said before the first try, which would otherwise only wait and fail.
  if (const std::string problem = SendmailProblem(context.Config.Sendmail, CurrentSendmailSurroundings(context.Config.RunDirectory));
      !problem.empty()) {
    context.LogLine("** " + problem);
  }
  StartDeliveryProgress(context.Delivery.Progress);

  bool going = true;
  bool all_accepted = true;
  for (std::uint16_t lead = FirstWaitingEntry(context.Delivery.List); lead != 0 && going && !context.Stopped();
       lead = FirstWaitingEntry(context.Delivery.List)) {
    context.Delivery.LeadEntry = lead;
    TSegmentedFile plan;
    HandOver outcome = HandOver::kSegmentsDone;
    switch (PlanSegments(context.Composer(), context.Delivery, MailSizeLimit(context.Config, 0), &plan)) {
      case TSegmentPlanning::kWhole:
        outcome = HandOverMessage(context, lead);
        break;
      case TSegmentPlanning::kSegments:
        outcome = HandOverSegments(context, plan);
        break;
      case TSegmentPlanning::kLeftQueued:
        outcome = HandOver::kLeftQueued;
        break;
    }
    switch (outcome) {
      case HandOver::kSegmentsDone:
        break;
      case HandOver::kLeftQueued:
        all_accepted = false;
        break;
      case HandOver::kAccepted:
        context.LogLine("-- Message sent!");
        FinishMessage(context.Bookkeeping(), context.Delivery);
        PauseAfterMessage(context.Waits(), context.Config.MailPause);
        break;
      case HandOver::kRefused:
        SetMessageAside(context.Delivery.List);
        all_accepted = false;
        break;
      case HandOver::kRunEnds:
        going = false;
        break;
    }
  }

  LogSummary(context.RunLog, context.Delivery.Progress);
  return going && all_accepted && !context.Stopped();
}
