#include "smtp/segmented_delivery.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "delivery/bookkeeping.h"
#include "delivery/mail_pause.h"
#include "delivery/message_group.h"
#include "delivery/message_size.h"
#include "composition/composition.h"
#include "mime/seat_headers.h"
#include "platform/crc32.h"
#include "platform/error.h"
#include "platform/file_io.h"

namespace {

// More segments than the headers can number are not cut.
constexpr std::int64_t kMostSegments = 99999;

const std::string& RecipientOf(const TConfiguration& config, const TSendEntry& entry) {
  return config.Redirect(entry.RedirectIndex).EMail;
}

TSegmentPlanning LeftQueued(Log& log, TDelivery& delivery, const std::string& why) {
  log.Line("-- " + FileNamePart(delivery.Lead().FileName) + " " + why + "; left queued");
  LeaveFileQueued(delivery.List, delivery.LeadEntry);
  return TSegmentPlanning::kLeftQueued;
}

// After the server accepted a segment mail: true when its content went out
// whole from the planned file; then every accepted recipient among the
// entries has the segment recorded. Otherwise the message's entries stay
// queued, with a log line.
bool SegmentAccepted(const TBookkeeping& books, TDelivery& d, const TSegmentedFile& plan, TSentSegments& sent,
                     int segment, const std::vector<int>& entries) {
  if (!d.ContentComplete || !d.MailedFile || !(*d.MailedFile == plan.Identity)) {
    const std::string name = d.List.SetMessageStatus(TSendStatus::kLeftQueued);
    books.RunLog.Line("-- " + name + " changed or could not be read while its segments were sent; left queued");
    return false;
  }
  for (const int k : entries) {
    const TSendEntry& entry = d.List.Entry(k);
    // A recipient refused for this mail has left the message.
    if (entry.Status == TSendStatus::kInMessage) {
      sent.Record(plan.FileId, RecipientOf(books.Config, entry), entry, segment);
    }
  }
  return true;
}

// Every entry still in the message has all segments: their records go.
void ForgetSentSegments(const TConfiguration& config, const TSendList& list, const TSegmentedFile& plan,
                        TSentSegments& sent) {
  for (int k = 1; k <= list.Count(); ++k) {
    const TSendEntry& entry = list.Entry(k);
    if (entry.Status == TSendStatus::kInMessage) sent.Forget(plan.FileId, RecipientOf(config, entry));
  }
}

}  // namespace

std::vector<int> EntriesLackingSegment(const TConfiguration& config, const TSendList& list, const TSegmentedFile& plan,
                                       const TSentSegments& sent, int segment) {
  std::vector<int> entries;
  for (int k = 1; k <= list.Count(); ++k) {
    const TSendEntry& entry = list.Entry(k);
    if (entry.Status != TSendStatus::kInMessage) continue;
    if (sent.Accepted(plan.FileId, RecipientOf(config, entry)).count(segment) == 0) entries.push_back(k);
  }
  return entries;
}

TSegmentPlanning PlanSegments(const TComposer& composer, TDelivery& delivery, std::uint64_t limit,
                              TSegmentedFile* plan) {
  const TConfiguration& config = composer.Config;
  TSendEntry& lead = delivery.Lead();
  if (limit == 0 || !CanBeSegmented(config, lead)) return TSegmentPlanning::kWhole;
  if (static_cast<std::uint64_t>(EstimateMessageSize(config, lead)) <= limit) return TSegmentPlanning::kWhole;
  // The file as it is now: the segments, their identifier and CRC are all
  // taken from this one reading.
  FileDescriptor file(open(PathOnDisk(config.RunDirectory, lead.FileName).c_str(), O_RDONLY | O_CLOEXEC));
  const std::optional<FileIdentity> identity = file.open() ? IdentityOf(file.get()) : std::nullopt;
  // A file that cannot be read goes the usual way, which says so.
  if (!identity) return TSegmentPlanning::kWhole;
  const std::int64_t per_mail = FileBytesPerMail(config, limit);
  if (per_mail == 0 || (identity->size + per_mail - 1) / per_mail > kMostSegments) {
    return LeftQueued(composer.RunLog, delivery,
                      "cannot be cut into mails of at most " + std::to_string(limit) + " bytes");
  }
  const std::optional<std::uint32_t> crc = FileCrc32(file.get(), 0, identity->size);
  if (!crc) throw BraxolinError("Read error on " + lead.FileName + ": " + std::strerror(errno ? errno : EIO));
  plan->Identity = *identity;
  plan->FileCrc = *crc;
  plan->Segments = CutIntoSegments(identity->size, per_mail);
  plan->FileId = SeatFileId(FileNamePart(lead.FileName), identity->size, *crc,
                            static_cast<int>(plan->Segments.size()), config.FromEMail);
  plan->AttachmentName = FileAttachmentName(composer, lead);
  composer.RunLog.Line("-- " + FileNamePart(lead.FileName) + " goes in " + std::to_string(plan->Segments.size()) +
                  " segments of at most " + std::to_string(per_mail) + " bytes (mail limit " + std::to_string(limit) +
                  " bytes)");
  return TSegmentPlanning::kSegments;
}


TSegmentMail SendSegments(const TBookkeeping& books, TDelivery& delivery, const EventWait& wait,
                          const TSegmentedFile& plan,
                          const std::function<TSegmentMail(const std::vector<int>&)>& send) {
  const TConfiguration& config = books.Config;
  TDelivery& d = delivery;
  TSentSegments sent(config.RunDirectory);
  GroupMessage(delivery);
  d.SegmentedFile = &plan;
  TSegmentMail result = TSegmentMail::kAccepted;
  bool first_mail = true;
  for (const TFileSegment& segment : plan.Segments) {
    // A stop between two segments ends the session; the file stays queued.
    if (wait.Stopped()) {
      result = TSegmentMail::kSessionEnds;
      break;
    }
    const std::vector<int> entries = EntriesLackingSegment(config, d.List, plan, sent, segment.Number);
    if (entries.empty()) continue;
    d.Segment = segment;
    // Each recipient counts once in the files sent, not once per segment.
    const std::uint16_t counted = d.Progress.RecipientCount;
    result = send(entries);
    if (!first_mail) d.Progress.RecipientCount = counted;
    first_mail = false;
    if (result != TSegmentMail::kAccepted) break;
    if (!SegmentAccepted(books, d, plan, sent, segment.Number, entries)) break;
    books.RunLog.Line("-- Segment " + std::to_string(segment.Number) + " of " + std::to_string(segment.Count) +
                    " sent");
    if (!AnyInMessage(d.List)) break;
    PauseAfterMessage(wait, config.MailPause);
  }
  d.SegmentedFile = nullptr;
  if (result != TSegmentMail::kAccepted || !AnyInMessage(d.List)) return result;
  if (first_mail) {
    // Every segment went in earlier runs: only the finishing was left.
    d.ContentComplete = true;
    d.MailedFile = plan.Identity;
  }
  ForgetSentSegments(config, d.List, plan, sent);
  books.RunLog.Line("-- Message sent!");
  FinishMessage(books, d);
  PauseAfterMessage(wait, config.MailPause);
  return result;
}
