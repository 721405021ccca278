// Which segments of a file the server has taken for each recipient, kept
// across runs: a file whose segments were not all accepted stays queued,
// and the next run sends only the segments that are missing. One small
// file per file identifier and recipient, in "segments-sent" in the run's
// directory, gone once the file is finished for that recipient, or once
// the file is no longer queued.
#pragma once

#include <ctime>
#include <set>
#include <string>

#include "outbound/flow_rewrite.h"
#include "outbound/send_list.h"
#include "platform/log.h"

class TSentSegments {
 public:
  explicit TSentSegments(const std::string& run_directory);

  std::set<int> Accepted(const std::string& file_id, const std::string& recipient) const;
  // Adds the segment, and what queues the file for the recipient: the
  // entry's file, and the flow file or stored message that names it. False
  // when the record could not be written (the segment is then sent again
  // next time, which the receiver ignores).
  bool Record(const std::string& file_id, const std::string& recipient, const TSendEntry& entry, int segment);
  void Forget(const std::string& file_id, const std::string& recipient);

  // Removes the records of files that are no longer queued: the file is
  // gone or has another size than the one its segments were cut from, or
  // none of the flow files (read with `remap`) or stored messages that
  // queued it names it any more. A record that does not name its file is
  // kept until the file is finished. A record that got no segment for more
  // than `max_age_days` (0: no limit) goes too, with a log line: a receiver
  // gives up a set that long incomplete, so every segment must go again.
  void ForgetStale(const TFlowRemap& remap, int max_age_days, std::time_t now, Log& log);

 private:
  // The record's path on disk.
  std::string PathOf(const std::string& file_id, const std::string& recipient) const;

  std::string run_directory_;
};
