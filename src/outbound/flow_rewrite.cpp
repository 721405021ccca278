#include "outbound/flow_rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "outbound/flow_file.h"
#include "platform/error.h"
#include "platform/file_io.h"
#include "platform/files.h"

namespace {

// The flow file's path with its last three characters replaced by "NEW"
// (in the letter case of its extension).
std::string TemporaryPath(const std::string& flow_file_on_disk) {
  const bool lower = !flow_file_on_disk.empty() && flow_file_on_disk.back() >= 'a' && flow_file_on_disk.back() <= 'z';
  const size_t keep = flow_file_on_disk.size() >= 3 ? flow_file_on_disk.size() - 3 : 0;
  return flow_file_on_disk.substr(0, keep) + (lower ? "new" : "NEW");
}

// Whether the line names the file (its path on disk): only a line whose
// file name matches ignoring letter case is looked up.
bool NamesFile(const TConfiguration& config, const std::string& line, const std::string& file_on_disk) {
  if (line.empty()) return false;
  const TFlowLine parsed = ParseFlowLine(line, config.FlowRemapFrom, config.FlowRemapTo);
  if (!EqualIgnoringCase(FileNamePart(parsed.name), FileNamePart(file_on_disk))) return false;
  return FlowLineFile(parsed) == file_on_disk;
}

// The flow file's lines without those naming the file, each ended by CR LF,
// followed by whatever stands after a Ctrl-Z exactly as it is (a line that a
// program appended after the end mark is kept, not lost); false when it
// cannot be read.
bool KeptLines(const TConfiguration& config, const std::string& flow_on_disk, const std::string& file_name, std::string& kept) {
  std::vector<std::string> lines;
  std::string after_end;
  if (!ReadFlowFile(flow_on_disk, &lines, &after_end)) return false;
  const std::string file_on_disk = ResolvePath(file_name);
  for (const std::string& line : lines) {
    if (NamesFile(config, line, file_on_disk)) continue;
    kept += line;
    kept += "\r\n";
  }
  // An end mark with nothing after it goes, as the rewrite writes lines only.
  if (after_end.find_first_not_of("\x1A\r\n") != std::string::npos) kept += after_end;
  return true;
}

// Writes the new text into the temporary file and puts it in the flow
// file's place; false (with the flow file unchanged) on any failure.
bool ReplaceFlowFile(const std::string& flow_on_disk, const std::string& text) {
  struct stat old_info;
  const mode_t mode = stat(flow_on_disk.c_str(), &old_info) == 0 ? (old_info.st_mode & 07777) : 0644;
  const std::string temporary = TemporaryPath(flow_on_disk);
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw BraxolinError("Cannot create " + temporary + ": " + std::strerror(errno));
  const bool written = WriteAll(fd, text) && fsync(fd) == 0;
  const bool closed = close(fd) == 0;
  if (!written || !closed || rename(temporary.c_str(), flow_on_disk.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  SyncDirectory(DirectoryPart(flow_on_disk));
  return true;
}

}  // namespace

TFlowRewrite RemoveFlowFileLine(const TConfiguration& config, Log& log, const std::string& flow_file,
                                const std::string& file_name) {
  const std::string flow_on_disk = ResolvePath(flow_file);
  if (!PlainFileExists(flow_on_disk)) return TFlowRewrite::kNotOpened;
  std::string kept;
  if (!KeptLines(config, flow_on_disk, file_name, kept)) return TFlowRewrite::kNotOpened;
  // With no line left the flow file goes in one step: an empty file renamed
  // into its place first would stay behind if the program died before
  // deleting it.
  const bool replaced = kept.empty() ? DeleteFile(flow_on_disk) : ReplaceFlowFile(flow_on_disk, kept);
  if (!replaced) {
    log.Line("-- Could not rewrite flowfile " + flow_file + ", line left in it");
    return TFlowRewrite::kLineKept;
  }
  return TFlowRewrite::kRewritten;
}
