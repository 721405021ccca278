#include "transports/dry_run.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "composition/composition.h"
#include "mime/file_message_writer.h"
#include "smtp/mail_context.h"
#include "transports/mail_directory.h"
#include "delivery/message_group.h"
#include "delivery/progress.h"
#include "delivery/segment_plan.h"
#include "delivery/sent_segments.h"
#include "platform/error.h"
#include "platform/files.h"
#include "smtp/segmented_delivery.h"

namespace {


// A short path, so that packet paths in it stay within the length that
// keeps them out of the working directory.
constexpr char kScratchTemplate[] = "/tmp/braxolin-XXXXXX";

// A fresh directory for the temporary packets, removed with everything in
// it when the dry run ends.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string name = kScratchTemplate;
    if (mkdtemp(name.data()) == nullptr) {
      throw BraxolinError(std::string("Cannot create a scratch directory in /tmp: ") + std::strerror(errno));
    }
    path_ = name + "/";
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string RecipientList(const TConfiguration& config, const TSendList& list, const std::vector<int>& entries) {
  std::string text;
  for (const int k : entries) text += (text.empty() ? "" : " ") + config.Redirect(list.Entry(k).RedirectIndex).EMail;
  return text;
}

// One mail to the entries, written exactly as the lines go between DATA
// and "." (and as a sendmail command gets them), the dot-stuffing aside.
// False when the file could not be written.
bool WriteMail(TMailContext& context, MailDirectory& target, const std::vector<int>& entries) {
  context.LogLine("-> Mail to " + RecipientList(context.Config, context.Delivery.List, entries));
  const std::string temporary = target.NextTemporaryPath();
  bool written = false;
  try {
    FileMessageWriter out(temporary);
    out.WatchStop(context.Stop);
    WriteWholeMessage(context.Composer(), context.Delivery, out);
    written = out.Close() && !context.Stopped();
  } catch (...) {
    DeleteFile(kAbsoluteName, temporary);
    throw;
  }
  const std::string path = written ? target.Deliver(temporary) : std::string();
  if (path.empty()) {
    DeleteFile(kAbsoluteName, temporary);
    if (!context.Stopped()) context.LogLine("** Could not write the mail into " + target.DeliveryDirectory());
    return false;
  }
  context.LogLine("<- Written to " + path);
  if (!context.Delivery.ContentComplete) {
    context.LogLine("-- " + MailedFileOf(context.Delivery.Lead()) +
                    " was not read whole: a real run would leave it waiting");
  }
  return true;
}

// The mails a real run would send for the lead's file: one, or, for a file
// over the mail limit, a mail for each segment that some recipient's
// server has not yet taken (`sent` is the real run's record of those).
// Counts the mails written; false when one could not be written.
bool WriteFileMails(TMailContext& context, MailDirectory& target, std::uint16_t lead, const TSentSegments& sent,
                    int& mails) {
  context.Delivery.LeadEntry = lead;
  TSegmentedFile plan;
  const TSegmentPlanning planning =
      PlanSegments(context.Composer(), context.Delivery, MailSizeLimit(context.Config, 0), &plan);
  if (planning == TSegmentPlanning::kLeftQueued) return true;  // logged; a real run leaves it queued too
  const std::vector<int> entries = TakeMessageEntries(context.Delivery, lead);
  bool going = true;
  if (planning == TSegmentPlanning::kWhole) {
    going = WriteMail(context, target, entries);
    mails += going ? 1 : 0;
  } else {
    TDelivery& d = context.Delivery;
    d.SegmentedFile = &plan;
    for (const TFileSegment& segment : plan.Segments) {
      if (context.Stopped()) break;
      const std::vector<int> lacking =
          EntriesLackingSegment(context.Config, context.Delivery.List, plan, sent, segment.Number);
      if (lacking.empty()) continue;
      d.Segment = segment;
      going = WriteMail(context, target, lacking);
      if (!going) break;
      ++mails;
    }
    d.SegmentedFile = nullptr;
  }
  SetMessageAside(context.Delivery.List);
  return going;
}

}  // namespace

bool WriteMailsToDirectory(const TConfiguration& config, TSendList& list, Log& log, FrontEnd& front, Env& env,
                           StopToken& stop, const std::string& directory) {
  MailDirectory target(directory);
  // MSG2PKT makes its packets in a scratch directory, never beside the node.
  ScratchDirectory scratch;
  TMailContext context(config, list, log, front, env, stop);
  context.TemporaryPackets.MakeIn(scratch.path());
  log.Line("-- Dry run: nothing is sent, nothing in the outbound or netmail changes; the mails go to " +
           target.DeliveryDirectory());

  // Segments that a recipient's server took in an earlier run are what the
  // real run leaves out; their records are only read.
  const TSentSegments sent(config.RunDirectory);
  StartDeliveryProgress(context.Delivery.Progress);
  int mails = 0;
  bool going = true;
  for (std::uint16_t lead = FirstWaitingEntry(list); lead != 0 && going && !context.Stopped();
       lead = FirstWaitingEntry(list)) {
    going = WriteFileMails(context, target, lead, sent, mails);
  }
  log.Line("-- Dry run: " + std::to_string(mails) + " mail(s) written");
  ClearDeliveryTotals(context.Delivery.Progress);
  return going && !context.Stopped();
}
