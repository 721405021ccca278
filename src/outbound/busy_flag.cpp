#include "outbound/busy_flag.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

#include "platform/process.h"

namespace {

constexpr std::size_t kFlagReadLimit = 64;

bool HasLowerCaseLetter(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

std::string LowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Our flag's path: lower case when the node's files are (as Linux mailers
// name them), otherwise upper case.
std::string OwnFlagPath(const std::string& base_path, const std::vector<FoundFile>& node_files) {
  const bool lower =
      std::any_of(node_files.begin(), node_files.end(), [](const FoundFile& file) { return HasLowerCaseLetter(file.name); });
  const std::string name = FileNamePart(base_path);
  return DirectoryPart(base_path) + (lower ? LowerCase(name) + ".bsy" : name + ".BSY");
}

// The PID a flag holds: its whole text a positive decimal number, blanks
// and line ends around it allowed.
std::optional<pid_t> FlagPid(std::string text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(" \t\r\n") + 1 - first);
  if (text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const long pid = std::stol(text);
  if (pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

struct FoundFlag {
  std::string path;  // on disk
  FileIdentity identity;
  std::optional<pid_t> pid;
};

// Nothing when the flag is gone already.
std::optional<FoundFlag> ReadFlag(const std::string& run_directory, const std::string& path) {
  const int fd = open(AnchoredPath(run_directory, path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  FoundFlag flag;
  flag.path = path;
  const std::optional<FileIdentity> identity = IdentityOf(fd);
  char buffer[kFlagReadLimit];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  close(fd);
  if (!identity) return std::nullopt;
  flag.identity = *identity;
  if (got > 0) flag.pid = FlagPid(std::string(buffer, static_cast<size_t>(got)));
  return flag;
}

// Why another program's flag is stale; empty while it counts.
std::string StaleReason(const FoundFlag& flag, std::int32_t max_age_minutes) {
  // Our own PID in a flag we do not hold: the process that wrote it is gone.
  if (flag.pid && (*flag.pid == getpid() || !ProcessExists(*flag.pid))) {
    return "process " + std::to_string(*flag.pid) + " is gone";
  }
  if (max_age_minutes > 0) {
    const std::int64_t age_seconds = static_cast<std::int64_t>(std::time(nullptr)) - flag.identity.modified_ns / 1000000000;
    if (age_seconds >= static_cast<std::int64_t>(max_age_minutes) * 60) {
      return "older than " + std::to_string(max_age_minutes) + " minutes";
    }
  }
  return "";
}

// Removes a stale flag unless it changed since it was judged (another
// program removed it and made a new one). False when a flag stays.
bool RemoveStaleFlag(const std::string& run_directory, const FoundFlag& flag, const std::string& reason, Log& log) {
  const std::optional<FileIdentity> now = IdentityAt(run_directory, flag.path);
  if (!now) return true;
  if (!(*now == flag.identity)) return false;
  log.Line("-- Removing stale busy flag " + flag.path + " (" + reason + ")");
  return DeleteFile(run_directory, flag.path) || !PlainFileExists(run_directory, flag.path);
}

// True when no flag of the node that another program holds is left.
bool ClearStaleFlags(const std::string& run_directory, const std::string& base_path, std::int32_t max_age_minutes,
                     Log& log, DirectoryListings* listings) {
  std::vector<FoundFile> flags;
  if (FindFiles(run_directory, base_path + ".BSY", &flags, listings) != SearchStatus::kFound) return true;
  const std::string directory = ResolvePath(run_directory, DirectoryPart(base_path), listings);
  bool clear = true;
  for (const FoundFile& found : flags) {
    const std::optional<FoundFlag> flag = ReadFlag(run_directory, directory + found.name);
    if (!flag) continue;
    const std::string reason = StaleReason(*flag, max_age_minutes);
    if (reason.empty()) {
      clear = false;
      continue;
    }
    if (!RemoveStaleFlag(run_directory, *flag, reason, log)) clear = false;
    if (listings != nullptr) listings->Forget();
  }
  return clear;
}

}  // namespace

TFlagTaking TBusyFlags::Take(const std::string& run_directory, const std::string& base_path, int row, const std::vector<FoundFile>& node_files,
                             std::int32_t max_age_minutes, Log& log, DirectoryListings* listings) {
  for (Held& held : held_) {
    if (held.base_path != base_path || held.run_directory != run_directory) continue;
    held.rows.push_back(row);
    return TFlagTaking::kHeld;
  }
  if (!ClearStaleFlags(run_directory, base_path, max_age_minutes, log, listings)) return TFlagTaking::kBusy;
  const std::string path = ResolvePath(run_directory, OwnFlagPath(base_path, node_files), listings);
  if (!CreateFileExclusively(run_directory, path, std::to_string(getpid()) + "\n", listings)) {
    if (errno == EEXIST) return TFlagTaking::kBusy;
    log.Line("-- Could not create busy flag " + path + ": " + std::strerror(errno));
    return TFlagTaking::kNotMade;
  }
  Held held{run_directory, base_path, path, IdentityAt(run_directory, path).value_or(FileIdentity{}), {row}, &log};
  // A program that made its flag in the other letter case at the same
  // moment holds the node as well: ours goes.
  std::vector<FoundFile> flags;
  if (FindFiles(run_directory, base_path + ".BSY", &flags, listings) == SearchStatus::kFound && flags.size() > 1) {
    Release(held);
    if (listings != nullptr) listings->Forget();
    return TFlagTaking::kBusy;
  }
  held_.push_back(std::move(held));
  return TFlagTaking::kHeld;
}

void TBusyFlags::ReleaseFinished(const TSendList& list) {
  journals_.ApplyFinished(list);
  const auto finished = [this, &list](const Held& held) {
    if (journals_.Pending(held.run_directory, held.base_path)) return false;
    for (int k = 1; k <= list.Count(); ++k) {
      const TSendEntry& entry = list.Entry(k);
      const bool of_node = (entry.Kind == TSendKind::kPacket || entry.Kind == TSendKind::kFlowFile) &&
                           std::find(held.rows.begin(), held.rows.end(), entry.RedirectIndex) != held.rows.end();
      if (of_node && entry.Status != TSendStatus::kDone && entry.Status != TSendStatus::kLeftQueued) return false;
    }
    return true;
  };
  for (auto it = held_.begin(); it != held_.end();) {
    if (finished(*it)) {
      Release(*it);
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
}

void TBusyFlags::ReleaseAll() {
  journals_.ApplyAll();
  for (const Held& held : held_) {
    if (!journals_.Pending(held.run_directory, held.base_path)) Release(held);
  }
  held_.clear();
  journals_.Forget();
}

std::vector<std::string> TBusyFlags::HeldFlags() const {
  std::vector<std::string> paths;
  for (const Held& held : held_) paths.push_back(held.flag_path);
  return paths;
}

void TBusyFlags::Release(const Held& flag) {
  const std::optional<FileIdentity> now = IdentityAt(flag.run_directory, flag.flag_path);
  if (!now || now->device != flag.identity.device || now->inode != flag.identity.inode) return;
  if (DeleteFile(flag.run_directory, flag.flag_path) || !PlainFileExists(flag.run_directory, flag.flag_path)) return;
  if (flag.log != nullptr) flag.log->Line("-- Could not delete busy flag " + flag.flag_path + ": " + std::strerror(errno));
}
