#include "delivery/sent_segments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>

#include "platform/crc32.h"
#include "platform/file_io.h"
#include "platform/files.h"

namespace {

// The records' directory, in the run's directory.
const std::string kDirectory = "segments-sent/";

// The record: the identifier, the recipient, then one accepted segment
// number a line.
std::string RecordText(const std::string& file_id, const std::string& recipient, const std::set<int>& segments) {
  std::string text = file_id + "\n" + recipient + "\n";
  for (const int segment : segments) text += std::to_string(segment) + "\n";
  return text;
}

}  // namespace

TSentSegments::TSentSegments(const std::string& run_directory) : run_directory_(run_directory) {}

std::string TSentSegments::PathOf(const std::string& file_id, const std::string& recipient) const {
  Crc32 id;
  id.Add(file_id);
  Crc32 to;
  to.Add(recipient);
  return PathOnDisk(run_directory_, kDirectory + Crc32Text(id.Value()) + Crc32Text(to.Value()));
}

std::set<int> TSentSegments::Accepted(const std::string& file_id, const std::string& recipient) const {
  std::set<int> segments;
  FileDescriptor file(open(PathOf(file_id, recipient).c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  if (!file.open() || !ReadUpTo(file.get(), text, 1 << 20)) return segments;
  std::istringstream lines(text);
  std::string id_line;
  std::string recipient_line;
  // Another file's record under the same name counts as none.
  if (!std::getline(lines, id_line) || id_line != file_id || !std::getline(lines, recipient_line) ||
      recipient_line != recipient) {
    return segments;
  }
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos && line.size() < 7) {
      segments.insert(std::stoi(line));
    }
  }
  return segments;
}

bool TSentSegments::Record(const std::string& file_id, const std::string& recipient, int segment) {
  std::set<int> segments = Accepted(file_id, recipient);
  segments.insert(segment);
  const std::string directory = PathOnDisk(run_directory_, kDirectory);
  if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return false;
  const std::string path = PathOf(file_id, recipient);
  return ReplaceFile(path, path + ".tmp", RecordText(file_id, recipient, segments), 0600).replaced;
}

void TSentSegments::Forget(const std::string& file_id, const std::string& recipient) {
  unlink(PathOf(file_id, recipient).c_str());
}
