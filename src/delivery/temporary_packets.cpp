#include "delivery/temporary_packets.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/files.h"
#include "platform/process.h"

namespace {

const std::string kPrefix = "BRAXOLIN.";
const std::string kSuffix = ".TMP";

std::string WithSlash(std::string directory) {
  if (!directory.empty() && directory.back() != '/') directory += '/';
  return directory;
}

// The PID in a directory name BRAXOLIN.<pid>.TMP; 0 for any other name.
pid_t OwnerOf(const std::string& name) {
  if (name.size() <= kPrefix.size() + kSuffix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0 ||
      name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
    return 0;
  }
  const std::string digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  return static_cast<pid_t>(std::stol(digits));
}

// The packets in a directory of ours, then the directory itself (which
// stays when something else is in it).
void RemovePacketDirectory(const std::string& directory) {
  std::vector<FoundFile> packets;
  FindFiles(kAbsoluteName, directory + "*.PKT", &packets);
  for (const FoundFile& packet : packets) DeleteFile(kAbsoluteName, directory + packet.name);
  rmdir(directory.c_str());
}

void RemoveOrphans(const std::string& program_directory) {
  for (const std::string& name : EntryNames(program_directory.empty() ? "." : program_directory)) {
    const pid_t owner = OwnerOf(name);
    if (owner > 0 && owner != getpid() && !ProcessExists(owner)) RemovePacketDirectory(program_directory + name + "/");
  }
}

}  // namespace

TTemporaryPackets::~TTemporaryPackets() {
  for (const std::string& path : made_) DeleteFile(kAbsoluteName, path);
  if (!made_.empty()) rmdir(Directory().c_str());
  RemoveOrphans(BaseDirectory());
}

std::string TTemporaryPackets::BaseDirectory() const {
  const std::string run_directory = WithSlash(run_directory_.empty() ? env_.ProgramDirectory() : run_directory_);
  if (access(run_directory.c_str(), W_OK) == 0) return run_directory;
  const std::string temporary = env_.Variable("TMPDIR");
  return WithSlash(temporary.empty() ? "/tmp" : temporary);
}

std::string TTemporaryPackets::Directory() const {
  return BaseDirectory() + kPrefix + std::to_string(getpid()) + kSuffix + "/";
}

std::string TTemporaryPackets::NewPath() { return Directory() + env_.RandomPacketName(); }

int TTemporaryPackets::Create(std::string* path) {
  constexpr int kMaxDraws = 1000;
  if (!orphans_removed_) {
    RemoveOrphans(BaseDirectory());
    orphans_removed_ = true;
  }
  if (mkdir(Directory().c_str(), 0755) != 0 && errno != EEXIST) return -1;
  for (int draw = 0; draw < kMaxDraws; ++draw) {
    if (draw > 0) *path = NewPath();
    // A name taken in another letter case counts as taken.
    const int fd = open(PathOnDisk(kAbsoluteName, *path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      made_.push_back(*path);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

void TTemporaryPackets::Remove(const std::string& path) {
  DeleteFile(kAbsoluteName, path);
  const auto found = std::find(made_.begin(), made_.end(), path);
  if (found != made_.end()) made_.erase(found);
  if (made_.empty()) rmdir(Directory().c_str());
}
