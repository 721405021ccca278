#include "receive/staging.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <system_error>
#include <sstream>

#include "platform/files.h"
#include "receive/inbound_names.h"
#include "receive/stop_signals.h"

namespace {

constexpr unsigned kMaxNameTries = 100000;
constexpr std::int64_t kStaleSeconds = 3600;
// Up to this many files are flushed one by one; more with the whole file
// system at once, which costs one flush however many there are.
constexpr std::size_t kFlushOneByOne = 16;
// Once this many more files are staged, the file system is flushed in the
// background while the mail is read on.
constexpr std::size_t kEarlyFlushEvery = 2048;
const std::string kPlanName = "plan";
// A receive's emptied directory is left as "spare.XXXXXX" for the next one
// to take up: on some file systems removing a directory costs as much as a
// flush. Up to this many are kept.
const std::string kSparePrefix = "spare.";
constexpr std::size_t kMaxSpares = 8;
constexpr std::size_t kMaxPlanBytes = 64 << 20;

// The permissions a file created now gets (0666 less the umask).
mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The names of the directory, upper-cased: a name counts as taken when it is
// there in any letter case, so that programs that look names up ignoring
// case never meet two files for one name.
std::set<std::string> TakenNames(const std::string& directory) {
  std::set<std::string> taken;
  for (const std::string& name : EntryNames(directory)) taken.insert(UpperCase(name));
  return taken;
}

// Renames `from` (in the directory open at `from_dir`) to the first free
// name of the sequence in the directory open at `to_dir`, without ever
// replacing a file; the name is then taken. Returns the name, or nothing
// with errno set.
std::optional<std::string> PlaceFile(int from_dir, const std::string& from, int to_dir, const TNameSequence& names,
                                     std::set<std::string>& taken) {
  for (unsigned n = 0; n < kMaxNameTries; ++n) {
    const std::string name = names(n);
    if (!taken.insert(UpperCase(name)).second) continue;
    if (renameat2(from_dir, from.c_str(), to_dir, name.c_str(), RENAME_NOREPLACE) == 0) return name;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return std::nullopt;
    // A file system without the no-replace rename: a hard link fails on a
    // taken name as well.
    if (linkat(from_dir, from.c_str(), to_dir, name.c_str(), 0) == 0) {
      unlinkat(from_dir, from.c_str(), 0);
      return name;
    }
    if (errno != EEXIST) return std::nullopt;
  }
  errno = EEXIST;
  return std::nullopt;
}

FileDescriptor OpenDirectory(const std::string& directory) {
  return FileDescriptor(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The plan appears whole or not at all. It is there for a receive that is
// killed, not for a machine that goes down, so it is not flushed.
bool WritePlan(const std::string& path, const std::string& text) {
  std::string temp;
  const std::string directory = DirectoryPart(path);
  FileDescriptor fd(CreateHiddenFile(directory, &temp));
  if (!fd.open()) return false;
  if (!WriteAll(fd.get(), text) || fd.Close() != 0 || rename((directory + temp).c_str(), path.c_str()) != 0) {
    unlink((directory + temp).c_str());
    return false;
  }
  return true;
}

// The latest change to the directory or anything in it.
std::int64_t LatestChange(const std::string& directory) {
  struct stat info {};
  std::int64_t latest = stat(directory.c_str(), &info) == 0 ? info.st_mtime : 0;
  for (const std::string& name : EntryNames(directory))
    if (stat((directory + name).c_str(), &info) == 0 && info.st_mtime > latest) latest = info.st_mtime;
  return latest;
}

bool ProcessGone(const std::string& directory_name) {
  char* end = nullptr;
  const long pid = std::strtol(directory_name.c_str(), &end, 10);
  if (end == directory_name.c_str() || *end != '.' || pid <= 0) return true;
  if (pid == getpid()) return false;
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Places what a plan names and is still staged.
TRolledForward CarryOutPlan(const std::string& directory, const std::string& inbound) {
  TRolledForward done;
  std::string text;
  FileDescriptor fd(open((directory + kPlanName).c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.open()) ReadUpTo(fd.get(), text, kMaxPlanBytes);
  std::istringstream plan(text);
  std::set<std::string> taken = TakenNames(inbound);
  const FileDescriptor from = OpenDirectory(directory);
  const FileDescriptor to = OpenDirectory(inbound);
  for (std::string line; std::getline(plan, line);) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      if (!line.empty()) done.notes.push_back(line);
      continue;
    }
    const std::string temp = line.substr(0, tab);
    const std::string wanted = SanitiseInboundName(line.substr(tab + 1));
    struct stat info {};
    if (wanted.empty() || temp.find('/') != std::string::npos || lstat((directory + temp).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
      continue;
    const auto name =
        PlaceFile(from.get(), temp, to.get(), [&wanted](unsigned n) { return NthInboundName(wanted, n); }, taken);
    if (name) done.placed.push_back({*name, wanted});
  }
  SyncDirectory(inbound);
  return done;
}

bool IsSpare(const std::string& name) { return name.rfind(kSparePrefix, 0) == 0; }

// Removes every entry of the directory; true when all went.
bool EmptyDirectory(const std::string& directory) {
  bool emptied = true;
  for (const std::string& name : EntryNames(directory))
    if (unlink((directory + name).c_str()) != 0) emptied = false;
  return emptied;
}

// Takes up a spare directory of this user under a name of this process; the
// directory's path (ending in "/"), or nothing.
std::optional<std::string> TakeSpare(const std::string& staging_root) {
  for (const std::string& name : EntryNames(staging_root)) {
    if (!IsSpare(name)) continue;
    const std::string spare = staging_root + name;
    struct stat info {};
    if (lstat(spare.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) continue;
    // Changed now before it is named as this process's: the tidying of
    // other receives never takes it for one an hour old.
    if (utimensat(AT_FDCWD, spare.c_str(), nullptr, 0) != 0) continue;
    const std::string directory = staging_root + std::to_string(getpid()) + "." + name.substr(kSparePrefix.size());
    if (renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, directory.c_str(), RENAME_NOREPLACE) != 0) continue;
    if (EntryNames(directory).empty()) return directory + "/";
    RemoveStagingDirectory(directory + "/");
  }
  return std::nullopt;
}

}  // namespace

std::string DirectoryPath(const std::string& directory) {
  std::string path = ResolvePath(kAbsoluteName, directory);
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

int CreateHiddenFile(const std::string& directory, std::string* name) {
  std::string pattern = directory + ".braxolin-XXXXXX";
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return fd;
  *name = pattern.substr(directory.size());
  if (fchmod(fd, NewFileMode()) != 0) {
    const int error = errno;
    close(fd);
    unlink(pattern.c_str());
    errno = error;
    return -1;
  }
  return fd;
}

int CreateUnnamedFile(const std::string& directory) {
  const int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string name;
  const int named = CreateHiddenFile(directory, &name);
  if (named >= 0) unlink((directory + name).c_str());
  return named;
}

StagedFiles::~StagedFiles() { Clear(); }

StagedFiles::StagedFiles(std::string stage_dir, std::string target_dir)
    : stage_dir_(std::move(stage_dir)),
      target_dir_(std::move(target_dir)),
      prefix_(".braxolin-" + std::to_string(getpid()) + "-") {}

// Created relative to the open directory under a name of this process with
// the permissions of any new file (the umask applies), so that a tosser
// running as another user of the group can read it.
FileDescriptor StagedFiles::Add(TNameSequence names) {
  if (!stage_fd_.open()) stage_fd_ = OpenDirectory(stage_dir_);
  if (!stage_fd_.open()) return FileDescriptor(-1);
  for (;;) {
    Staged file{prefix_ + std::to_string(next_++), std::move(names)};
    FileDescriptor fd(openat(stage_fd_.get(), file.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.open()) {
      files_.push_back(std::move(file));
      FlushEarlyNowAndThen();
      return fd;
    }
    if (errno != EEXIST) return fd;
    names = std::move(file.names);
  }
}

// What the background flush writes out is what the flush before placing
// need not wait for; that one still covers every file. The flush runs with
// the stop signals held, so that they reach the thread that reads the mail.
void StagedFiles::FlushEarlyNowAndThen() {
  if (files_.size() < early_flush_at_ + kEarlyFlushEvery) return;
  if (early_flush_.valid() && early_flush_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  early_flush_at_ = files_.size();
  const StopSignalsHeld held;
  try {
    early_flush_ = std::async(std::launch::async, [fd = stage_fd_.get()] { syncfs(fd); });
  } catch (const std::system_error&) {
    // No thread to be had: the flush before placing does it all.
  }
}

void StagedFiles::AwaitEarlyFlush() {
  if (early_flush_.valid()) early_flush_.get();
}

bool StagedFiles::Flush() {
  AwaitEarlyFlush();
  if (files_.size() <= kFlushOneByOne) {
    for (const Staged& file : files_) {
      const FileDescriptor fd(openat(stage_fd_.get(), file.temp.c_str(), O_RDONLY | O_CLOEXEC));
      if (!fd.open() || fsync(fd.get()) != 0) return false;
    }
    return true;
  }
  return syncfs(stage_fd_.get()) == 0;
}

void StagedFiles::Clear() {
  AwaitEarlyFlush();
  for (const Staged& file : files_)
    if (!file.temp.empty()) unlinkat(stage_fd_.get(), file.temp.c_str(), 0);
  files_.clear();
}

bool StagedFiles::PlaceAll(std::vector<TPlacedFile>* placed, const std::string& plan_path,
                           const std::vector<std::string>& notes) {
  placed->clear();
  const FileDescriptor target = OpenDirectory(target_dir_);
  const auto undo = [&] {
    const int error = errno;
    for (const TPlacedFile& file : *placed) unlinkat(target.get(), file.name.c_str(), 0);
    placed->clear();
    Clear();
    if (!plan_path.empty()) unlink(plan_path.c_str());
    errno = error;
    return false;
  };
  if (!plan_path.empty()) {
    std::string plan;
    for (const std::string& note : notes) plan += note + "\n";
    for (const Staged& file : files_) plan += file.temp + "\t" + file.names(0) + "\n";
    if (!WritePlan(plan_path, plan)) return undo();
  }
  if (!target.open()) return undo();
  std::set<std::string> taken = TakenNames(target_dir_);
  for (Staged& file : files_) {
    const std::optional<std::string> name = PlaceFile(stage_fd_.get(), file.temp, target.get(), file.names, taken);
    if (!name) return undo();
    placed->push_back({*name, file.names(0)});
    file.temp.clear();
  }
  if (!SyncDirectory(target_dir_)) return undo();
  files_.clear();
  return true;
}

std::optional<StagingLock> StagingLock::Take(const std::string& staging_root) {
  FileDescriptor fd(open((staging_root + "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!fd.open()) return std::nullopt;
  while (flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return StagingLock(std::move(fd));
}

std::optional<std::string> InboundStagingRoot(const std::string& inbound) {
  const std::string root = inbound + ".braxolin-staging/";
  if (mkdir(root.c_str(), 0777) != 0 && errno != EEXIST) return std::nullopt;
  struct stat info {};
  if (lstat(root.c_str(), &info) != 0) return std::nullopt;
  if (!S_ISDIR(info.st_mode)) {
    errno = ENOTDIR;
    return std::nullopt;
  }
  return root;
}

std::optional<std::string> CreateStagingDirectory(const std::string& staging_root) {
  if (std::optional<std::string> spare = TakeSpare(staging_root)) return spare;
  std::string pattern = staging_root + std::to_string(getpid()) + ".XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return pattern + "/";
}

void RemoveStagingDirectory(const std::string& directory) {
  EmptyDirectory(directory);
  rmdir(directory.c_str());
}

void RetireStagingDirectory(const std::string& directory) {
  std::string path = directory;
  if (!path.empty() && path.back() == '/') path.pop_back();
  const std::size_t name_at = path.rfind('/') + 1;
  const std::size_t dot = path.find('.', name_at);
  if (EmptyDirectory(directory) && dot != std::string::npos &&
      renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, (path.substr(0, name_at) + kSparePrefix + path.substr(dot + 1)).c_str(),
                RENAME_NOREPLACE) == 0)
    return;
  rmdir(directory.c_str());
}

std::vector<TRolledForward> TidyStaging(const std::string& staging_root, const std::string& inbound,
                                        std::int64_t now) {
  std::vector<TRolledForward> rolled;
  std::size_t spares = 0;
  for (const std::string& name : EntryNames(staging_root)) {
    const std::string directory = staging_root + name + "/";
    struct stat info {};
    if (lstat((staging_root + name).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    if (IsSpare(name)) {
      if (++spares > kMaxSpares) RemoveStagingDirectory(directory);
      continue;
    }
    if (!ProcessGone(name) && now - LatestChange(directory) < kStaleSeconds) continue;
    if (access((directory + kPlanName).c_str(), F_OK) == 0) rolled.push_back(CarryOutPlan(directory, inbound));
    if (spares < kMaxSpares && info.st_uid == geteuid()) {
      ++spares;
      RetireStagingDirectory(directory);
    } else {
      RemoveStagingDirectory(directory);
    }
  }
  return rolled;
}
