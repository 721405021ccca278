// A file whose mail would not fit the limit (the server's SIZE, or
// MAXMAILSIZE) goes in segments, one mail each. The file's entries are
// finished only when every segment was accepted for them; a refused segment
// leaves them queued, and the next run sends only the segments that a
// recipient's server has not yet taken.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "delivery/bookkeeping.h"
#include "delivery/delivery.h"
#include "delivery/segment_plan.h"
#include "delivery/sent_segments.h"
#include "mime/composer.h"
#include "platform/event_wait.h"

enum class TSegmentPlanning {
  kWhole,       // the mail fits (or no limit applies): it goes as always
  kSegments,    // the plan holds the segments
  kLeftQueued,  // it cannot go in this session; logged, its entries left queued
};

// Plans the lead entry's file for a mail limit of `limit` bytes (0: none).
TSegmentPlanning PlanSegments(const TComposer& composer, TDelivery& delivery, std::uint64_t limit,
                              TSegmentedFile* plan);

// The entries of the current message whose recipients have not yet been
// sent the segment (as `sent` records it), in list order.
std::vector<int> EntriesLackingSegment(const TConfiguration& config, const TSendList& list, const TSegmentedFile& plan,
                                       const TSentSegments& sent, int segment);

// How one segment mail ended, as its carrier tells.
enum class TSegmentMail {
  kAccepted,     // the server took it (refused recipients have left the message)
  kRefused,      // refused as a whole: the message's entries stay queued
  kSessionEnds,  // nothing more can go (or a stop came)
};

// Sends the planned file's segments, each with `send` (one mail to the
// entries given, composed with delivery.SegmentedFile and Segment set) to
// the entries of the lead's message that lack it. Once every segment went,
// the entries are finished ("-- Message sent!", FinishMessage, the pause);
// a refused segment leaves them queued. kAccepted when the mails went on to
// the end (also when a changed file was set aside). The pauses, and a stop
// between two segments, are the run's (`wait`).
TSegmentMail SendSegments(const TBookkeeping& books, TDelivery& delivery, const EventWait& wait,
                          const TSegmentedFile& plan,
                          const std::function<TSegmentMail(const std::vector<int>&)>& send);
