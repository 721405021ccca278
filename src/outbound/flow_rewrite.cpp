#include "outbound/flow_rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "outbound/flow_file.h"
#include "platform/file_io.h"
#include "platform/files.h"

namespace {

std::string Reason() { return std::strerror(errno); }

// The file names (upper case) of the files, so that most lines are passed
// over without a look at the disk.
std::set<std::string> UpperFileNames(const std::set<std::string>& files_on_disk) {
  std::set<std::string> names;
  for (const std::string& file : files_on_disk) names.insert(UpperCase(FileNamePart(file)));
  return names;
}

struct LineMatcher {
  const std::string& run_directory;
  const std::set<std::string>& files_on_disk;
  const TFlowRemap& remap;
  std::set<std::string> file_names = UpperFileNames(files_on_disk);

  bool Drops(const std::string& line) const {
    if (line.empty()) return false;
    const TFlowLine parsed = ParseFlowLine(line, remap.from, remap.to);
    if (file_names.count(UpperCase(FileNamePart(parsed.name))) == 0) return false;
    // As written first: once the file is deleted, a lookup ignoring letter
    // case could lead to another file.
    if (files_on_disk.count(parsed.name) > 0) return true;
    const std::string on_disk = FlowLineFile(run_directory, parsed);
    if (files_on_disk.count(on_disk) > 0) return true;
    if (PlainFileExists(run_directory, on_disk)) return false;
    for (const std::string& file : files_on_disk) {
      if (EqualIgnoringCase(file, on_disk)) return true;
    }
    return false;
  }
};

// Writes the new text into the temporary file and puts it in the flow
// file's place; false (logged, with the flow file unchanged) on any failure.
bool ReplaceFlowFile(const std::string& run_directory, const std::string& flow_on_disk, const std::string& text,
                     Log& log) {
  const std::string flow_path = AnchoredPath(run_directory, flow_on_disk);
  struct stat old_info;
  const mode_t mode = stat(flow_path.c_str(), &old_info) == 0 ? (old_info.st_mode & 07777) : 0644;
  const Replacement replacement = ReplaceFile(flow_path, FlowTemporaryPath(flow_path), text, mode);
  if (!replacement.replaced) {
    log.Line("-- Could not rewrite flowfile " + flow_on_disk + ": " + std::strerror(replacement.error));
    return false;
  }
  return true;
}

}  // namespace

std::string FlowTemporaryPath(const std::string& flow_on_disk) {
  const bool lower = !flow_on_disk.empty() && flow_on_disk.back() >= 'a' && flow_on_disk.back() <= 'z';
  const size_t keep = flow_on_disk.size() >= 3 ? flow_on_disk.size() - 3 : 0;
  return flow_on_disk.substr(0, keep) + (lower ? "new" : "NEW");
}

TFlowRewrite DropFlowFileLines(const std::string& run_directory, const std::string& flow_on_disk,
                               const std::set<std::string>& files_on_disk, const TFlowRemap& remap, Log& log) {
  if (files_on_disk.empty() || !PlainFileExists(run_directory, flow_on_disk)) return TFlowRewrite::kUnchanged;
  std::vector<std::string> lines;
  std::string after_end;
  if (!ReadFlowFile(run_directory, flow_on_disk, &lines, &after_end)) {
    log.Line("-- Could not read flowfile " + flow_on_disk + ": " + Reason());
    return TFlowRewrite::kFailed;
  }
  const LineMatcher matcher{run_directory, files_on_disk, remap};
  std::string kept;
  bool dropped = false;
  for (const std::string& line : lines) {
    if (matcher.Drops(line)) {
      dropped = true;
      continue;
    }
    kept += line;
    kept += "\r\n";
  }
  if (!dropped) return TFlowRewrite::kUnchanged;
  // A line that a program appended after the end mark is kept, not lost; an
  // end mark with nothing after it goes, as the rewrite writes lines only.
  if (after_end.find_first_not_of("\x1A\r\n") != std::string::npos) kept += after_end;
  // With no line left the flow file goes in one step: an empty file renamed
  // into its place first would stay behind if the program died before
  // deleting it.
  if (kept.empty()) {
    if (DeleteFile(run_directory, flow_on_disk)) return TFlowRewrite::kRewritten;
    log.Line("-- Could not delete " + flow_on_disk + ": " + Reason());
    return TFlowRewrite::kFailed;
  }
  return ReplaceFlowFile(run_directory, flow_on_disk, kept, log) ? TFlowRewrite::kRewritten : TFlowRewrite::kFailed;
}

bool FlowFileNames(const std::string& run_directory, const std::string& flow_on_disk, const std::string& file_on_disk,
                   const TFlowRemap& remap) {
  std::vector<std::string> lines;
  if (!ReadFlowFile(run_directory, flow_on_disk, &lines)) return false;
  const std::set<std::string> files{file_on_disk};
  const LineMatcher matcher{run_directory, files, remap};
  for (const std::string& line : lines) {
    if (matcher.Drops(line)) return true;
  }
  return false;
}
