// Which segments of a file the server has taken for each recipient, kept
// across runs: a file whose segments were not all accepted stays queued,
// and the next run sends only the segments that are missing. One small
// file per file identifier and recipient, in "segments-sent" in the run's
// directory, gone once the file is finished for that recipient.
#pragma once

#include <set>
#include <string>

class TSentSegments {
 public:
  explicit TSentSegments(const std::string& run_directory);

  std::set<int> Accepted(const std::string& file_id, const std::string& recipient) const;
  // Adds the segment; false when the record could not be written (the
  // segment is then sent again next time, which the receiver ignores).
  bool Record(const std::string& file_id, const std::string& recipient, int segment);
  void Forget(const std::string& file_id, const std::string& recipient);

 private:
  // The record's path on disk.
  std::string PathOf(const std::string& file_id, const std::string& recipient) const;

  std::string run_directory_;
};
