#include "delivery/sent_segments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <sstream>

#include "platform/crc32.h"
#include "platform/file_io.h"
#include "platform/files.h"

namespace {

// The records' directory, in the run's directory.
const std::string kDirectory = "segments-sent/";
// What a record is written as before it takes its name.
const std::string kTemporary = ".tmp";

// A record: the identifier and the recipient, what queues the file
// ("file PATH", and "flow PATH" or "message PATH" for each flow file or
// stored message that named it), then one accepted segment number a line.
struct TRecord {
  std::string file_id;
  std::string recipient;
  std::string file;  // "" in a record that does not name it
  std::set<std::string> flows;
  std::set<std::string> messages;
  std::set<int> segments;
};

const std::string kFileLine = "file ";
const std::string kFlowLine = "flow ";
const std::string kMessageLine = "message ";

std::string RecordText(const TRecord& record) {
  std::string text = record.file_id + "\n" + record.recipient + "\n";
  if (!record.file.empty()) text += kFileLine + record.file + "\n";
  for (const std::string& flow : record.flows) text += kFlowLine + flow + "\n";
  for (const std::string& message : record.messages) text += kMessageLine + message + "\n";
  for (const int segment : record.segments) text += std::to_string(segment) + "\n";
  return text;
}

bool StartsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

// The record at the path; nothing when there is none or it is not one.
std::optional<TRecord> ReadRecord(const std::string& path) {
  FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  if (!file.open() || !ReadUpTo(file.get(), text, 1 << 20)) return std::nullopt;
  std::istringstream lines(text);
  TRecord record;
  if (!std::getline(lines, record.file_id) || !std::getline(lines, record.recipient)) return std::nullopt;
  for (std::string line; std::getline(lines, line);) {
    if (StartsWith(line, kFileLine)) {
      record.file = line.substr(kFileLine.size());
    } else if (StartsWith(line, kFlowLine)) {
      record.flows.insert(line.substr(kFlowLine.size()));
    } else if (StartsWith(line, kMessageLine)) {
      record.messages.insert(line.substr(kMessageLine.size()));
    } else if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos && line.size() < 7) {
      record.segments.insert(std::stoi(line));
    }
  }
  return record;
}

// The file size an identifier names: NAME.SIZE.CRC.COUNT@DOMAIN.
std::optional<std::int64_t> SizeInFileId(const std::string& file_id) {
  std::string local = file_id.substr(0, file_id.rfind('@'));
  for (int k = 0; k < 2; ++k) {
    const std::size_t dot = local.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    local.resize(dot);
  }
  const std::size_t dot = local.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string size = local.substr(dot + 1);
  if (size.empty() || size.size() > 18 || size.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoll(size);
}

// Whether the file of a record is still queued as it was when its segments
// were cut.
bool StillQueued(const std::string& run_directory, const TRecord& record, const TFlowRemap& remap) {
  if (record.file.empty()) return true;
  const std::optional<std::int64_t> size = FindFileSize(run_directory, record.file);
  if (!size) return false;
  const std::optional<std::int64_t> cut_from = SizeInFileId(record.file_id);
  if (cut_from && *cut_from != *size) return false;
  // A packet is queued by being there.
  if (record.flows.empty() && record.messages.empty()) return true;
  for (const std::string& flow : record.flows)
    if (FlowFileNames(run_directory, flow, record.file, remap)) return true;
  for (const std::string& message : record.messages)
    if (PlainFileExists(run_directory, message)) return true;
  return false;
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
  const std::optional<TRecord> record = ReadRecord(PathOf(file_id, recipient));
  // Another file's record under the same name counts as none.
  if (!record || record->file_id != file_id || record->recipient != recipient) return {};
  return record->segments;
}

bool TSentSegments::Record(const std::string& file_id, const std::string& recipient, const TSendEntry& entry,
                           int segment) {
  const std::string path = PathOf(file_id, recipient);
  std::optional<TRecord> record = ReadRecord(path);
  if (!record || record->file_id != file_id || record->recipient != recipient)
    record = TRecord{file_id, recipient, "", {}, {}, {}};
  record->file = ResolvePath(run_directory_, entry.FileName);
  if (entry.Kind == TSendKind::kFlowFile && !entry.SourceFile.empty()) record->flows.insert(entry.SourceFile);
  if (entry.Kind == TSendKind::kAttach && !entry.SourceFile.empty()) record->messages.insert(entry.SourceFile);
  record->segments.insert(segment);
  const std::string directory = PathOnDisk(run_directory_, kDirectory);
  if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return ReplaceFile(path, path + kTemporary, RecordText(*record), 0600).replaced;
}

void TSentSegments::Forget(const std::string& file_id, const std::string& recipient) {
  unlink(PathOf(file_id, recipient).c_str());
}

void TSentSegments::ForgetStale(const TFlowRemap& remap, int max_age_days, std::time_t now, Log& log) {
  std::string directory = PathOnDisk(run_directory_, kDirectory);
  if (!directory.empty() && directory.back() != '/') directory += '/';
  for (const std::string& name : EntryNames(directory)) {
    const std::string path = directory + name;
    // What a run that ended while writing a record left.
    const bool temporary = name.size() > kTemporary.size() &&
                           name.compare(name.size() - kTemporary.size(), kTemporary.size(), kTemporary) == 0;
    const std::optional<TRecord> record = temporary ? std::nullopt : ReadRecord(path);
    if (record && StillQueued(run_directory_, *record, remap)) {
      struct stat info {};
      if (max_age_days <= 0 || stat(path.c_str(), &info) != 0 ||
          now - info.st_mtime <= static_cast<std::time_t>(max_age_days) * 24 * 60 * 60)
        continue;
      log.Line("-- Segments of " + FileNamePart(record->file.empty() ? record->file_id : record->file) +
               " sent to " + record->recipient + " more than " + std::to_string(max_age_days) +
               " days ago are forgotten: all go again");
    }
    unlink(path.c_str());
  }
}
