#include "outbound/busy_flag.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/files.h"

namespace {

constexpr int kPollMs = 100;

bool IsLowerAscii(char c) { return c >= 'a' && c <= 'z'; }

// Some flag of the node exists, whatever its letter case.
bool AnyFlagExists(const std::string& path) { return PlainFileExists(path); }

}  // namespace

std::string TNodeBusyFlag::PathFor(const std::string& flow_file_on_disk) {
  const std::string name = FileNamePart(flow_file_on_disk);
  const size_t dot = name.rfind('.');
  const size_t extension = dot == std::string::npos ? 0 : name.size() - dot;
  const std::string stem = flow_file_on_disk.substr(0, flow_file_on_disk.size() - extension);
  const bool lower = extension > 1 && IsLowerAscii(name.back());
  return stem + (lower ? ".bsy" : ".BSY");
}

bool TNodeBusyFlag::Acquire(const std::string& flow_file_on_disk, const BusyWait& wait) {
  Release();
  const std::string path = PathFor(flow_file_on_disk);
  const auto give_up = std::chrono::steady_clock::now() + wait.patience;
  for (;;) {
    if (!AnyFlagExists(path)) {
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd >= 0) {
        const std::string pid = std::to_string(getpid()) + "\n";
        if (write(fd, pid.data(), pid.size()) < 0) {
          // The flag works by its existence; its text is only informative.
        }
        struct stat info;
        fstat(fd, &info);
        path_ = path;
        fd_ = fd;
        device_ = info.st_dev;
        inode_ = info.st_ino;
        return true;
      }
      if (errno != EEXIST) return false;
    }
    if (std::chrono::steady_clock::now() >= give_up) return false;
    if (wait.between_tries) wait.between_tries();
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
}

void TNodeBusyFlag::Release() {
  if (fd_ < 0) return;
  struct stat info;
  if (stat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_) unlink(path_.c_str());
  close(fd_);
  fd_ = -1;
  path_.clear();
}
