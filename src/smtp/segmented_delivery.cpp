#include "smtp/segmented_delivery.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "delivery/bookkeeping.h"
#include "delivery/mail_pause.h"
#include "delivery/message_group.h"
#include "delivery/message_size.h"
#include "mime/composition.h"
#include "mime/seat_headers.h"
#include "platform/crc32.h"
#include "platform/error.h"
#include "platform/file_io.h"

namespace {

// More segments than the headers can number are not cut.
constexpr std::int64_t kMostSegments = 99999;

const std::string& RecipientOf(TMailContext& context, const TSendEntry& entry) {
  return context.Config.Redirect(entry.RedirectIndex).EMail;
}

TSegmentPlanning LeftQueued(TMailContext& context, const std::string& why) {
  context.LogLine("-- " + FileNamePart(context.Lead().FileName) + " " + why + "; left queued");
  LeaveFileQueued(context.Delivery.List, context.Delivery.LeadEntry);
  return TSegmentPlanning::kLeftQueued;
}

// After the server accepted a segment mail: true when its content went out
// whole from the planned file; then every accepted recipient among the
// entries has the segment recorded. Otherwise the message's entries stay
// queued, with a log line.
bool SegmentAccepted(TMailContext& context, const TSegmentedFile& plan, TSentSegments& sent, int segment,
                     const std::vector<int>& entries) {
  const TDelivery& d = context.Delivery;
  if (!d.ContentComplete || !d.MailedFile || !(*d.MailedFile == plan.Identity)) {
    const std::string name = context.Delivery.List.SetMessageStatus(TSendStatus::kLeftQueued);
    context.LogLine("-- " + name + " changed or could not be read while its segments were sent; left queued");
    return false;
  }
  for (const int k : entries) {
    const TSendEntry& entry = context.Delivery.List.Entry(k);
    // A recipient refused for this mail has left the message.
    if (entry.Status == TSendStatus::kInMessage) sent.Record(plan.FileId, RecipientOf(context, entry), entry, segment);
  }
  return true;
}

// Every entry still in the message has all segments: their records go.
void ForgetSentSegments(TMailContext& context, const TSegmentedFile& plan, TSentSegments& sent) {
  for (int k = 1; k <= context.Delivery.List.Count(); ++k) {
    const TSendEntry& entry = context.Delivery.List.Entry(k);
    if (entry.Status == TSendStatus::kInMessage) sent.Forget(plan.FileId, RecipientOf(context, entry));
  }
}

}  // namespace

std::vector<int> EntriesLackingSegment(TMailContext& context, const TSegmentedFile& plan, const TSentSegments& sent,
                                       int segment) {
  std::vector<int> entries;
  for (int k = 1; k <= context.Delivery.List.Count(); ++k) {
    const TSendEntry& entry = context.Delivery.List.Entry(k);
    if (entry.Status != TSendStatus::kInMessage) continue;
    if (sent.Accepted(plan.FileId, RecipientOf(context, entry)).count(segment) == 0) entries.push_back(k);
  }
  return entries;
}

TSegmentPlanning PlanSegments(TMailContext& context, std::uint64_t limit, TSegmentedFile* plan) {
  TSendEntry& lead = context.Lead();
  if (limit == 0 || !CanBeSegmented(context.Config, lead)) return TSegmentPlanning::kWhole;
  if (static_cast<std::uint64_t>(EstimateMessageSize(context.Config, lead)) <= limit) return TSegmentPlanning::kWhole;
  // The file as it is now: the segments, their identifier and CRC are all
  // taken from this one reading.
  FileDescriptor file(open(PathOnDisk(context.Config.RunDirectory, lead.FileName).c_str(), O_RDONLY | O_CLOEXEC));
  const std::optional<FileIdentity> identity = file.open() ? IdentityOf(file.get()) : std::nullopt;
  // A file that cannot be read goes the usual way, which says so.
  if (!identity) return TSegmentPlanning::kWhole;
  const std::int64_t per_mail = FileBytesPerMail(context.Config, limit);
  if (per_mail == 0 || (identity->size + per_mail - 1) / per_mail > kMostSegments) {
    return LeftQueued(context, "cannot be cut into mails of at most " + std::to_string(limit) + " bytes");
  }
  const std::optional<std::uint32_t> crc = FileCrc32(file.get(), 0, identity->size);
  if (!crc) throw BraxolinError("Read error on " + lead.FileName + ": " + std::strerror(errno ? errno : EIO));
  plan->Identity = *identity;
  plan->FileCrc = *crc;
  plan->Segments = CutIntoSegments(identity->size, per_mail);
  plan->FileId = SeatFileId(FileNamePart(lead.FileName), identity->size, *crc,
                            static_cast<int>(plan->Segments.size()), context.Config.FromEMail);
  plan->AttachmentName = FileAttachmentName(context.Composer(), lead);
  context.LogLine("-- " + FileNamePart(lead.FileName) + " goes in " + std::to_string(plan->Segments.size()) +
                  " segments of at most " + std::to_string(per_mail) + " bytes (mail limit " + std::to_string(limit) +
                  " bytes)");
  return TSegmentPlanning::kSegments;
}


TSegmentMail SendSegments(TMailContext& context, const TSegmentedFile& plan,
                          const std::function<TSegmentMail(const std::vector<int>&)>& send) {
  TDelivery& d = context.Delivery;
  TSentSegments sent(context.Config.RunDirectory);
  GroupMessage(context.Delivery);
  d.SegmentedFile = &plan;
  TSegmentMail result = TSegmentMail::kAccepted;
  bool first_mail = true;
  for (const TFileSegment& segment : plan.Segments) {
    // A stop between two segments ends the session; the file stays queued.
    if (context.Stopped()) {
      result = TSegmentMail::kSessionEnds;
      break;
    }
    const std::vector<int> entries = EntriesLackingSegment(context, plan, sent, segment.Number);
    if (entries.empty()) continue;
    d.Segment = segment;
    // Each recipient counts once in the files sent, not once per segment.
    const std::uint16_t counted = context.Delivery.Progress.RecipientCount;
    result = send(entries);
    if (!first_mail) context.Delivery.Progress.RecipientCount = counted;
    first_mail = false;
    if (result != TSegmentMail::kAccepted) break;
    if (!SegmentAccepted(context, plan, sent, segment.Number, entries)) break;
    context.LogLine("-- Segment " + std::to_string(segment.Number) + " of " + std::to_string(segment.Count) +
                    " sent");
    if (!AnyInMessage(context.Delivery.List)) break;
    PauseAfterMessage(context.Waits(), context.Config.MailPause);
  }
  d.SegmentedFile = nullptr;
  if (result != TSegmentMail::kAccepted || !AnyInMessage(context.Delivery.List)) return result;
  if (first_mail) {
    // Every segment went in earlier runs: only the finishing was left.
    d.ContentComplete = true;
    d.MailedFile = plan.Identity;
  }
  ForgetSentSegments(context, plan, sent);
  context.LogLine("-- Message sent!");
  FinishMessage(context);
  PauseAfterMessage(context.Waits(), context.Config.MailPause);
  return result;
}
