#include "app/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/files.h"

namespace {

// The process that holds an flock on the open file, from the kernel's table
// of locks (/proc/locks: "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF",
// the device's numbers in hexadecimal); 0 when it is not listed.
pid_t LockHolder(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return 0;
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(info.st_dev), minor(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  std::ifstream table("/proc/locks");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, file;
    long pid = 0;
    if (!(fields >> number >> kind) || kind != "FLOCK") continue;  // "->" marks a waiter
    if (!(fields >> mode >> access >> pid >> file)) continue;
    if (file == wanted && pid > 0 && pid != getpid()) return static_cast<pid_t>(pid);
  }
  return 0;
}

}  // namespace

TRunLock::Result TRunLock::Take(const std::string& run_directory, const std::vector<std::string>& directories,
                                pid_t* holder, std::string* why) {
  Release();
  Result result = Result::kLocked;
  for (const std::string& name : directories) {
    if (name.empty()) continue;
    // Named in full in the run's line, as the other lines name their files.
    const std::string path = PathOnDisk(run_directory, name);
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      if (why->empty()) *why = path + ": " + std::strerror(errno);
      result = Result::kNotLockable;
      continue;
    }
    if (HoldsAlready(fd)) {
      // The same directory named twice: a second flock of our own would
      // conflict with the first.
      close(fd);
      continue;
    }
    int locked;
    while ((locked = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked == 0) {
      fds_.push_back(fd);
      continue;
    }
    if (errno == EWOULDBLOCK) {
      *holder = LockHolder(fd);
      close(fd);
      Release();
      return Result::kHeldElsewhere;
    }
    if (why->empty()) *why = path + ": " + std::strerror(errno);
    result = Result::kNotLockable;
    close(fd);
  }
  return result;
}

bool TRunLock::HoldsAlready(int fd) const {
  struct stat wanted;
  if (fstat(fd, &wanted) != 0) return false;
  for (const int held : fds_) {
    struct stat info;
    if (fstat(held, &info) == 0 && info.st_dev == wanted.st_dev && info.st_ino == wanted.st_ino) return true;
  }
  return false;
}

void TRunLock::Release() {
  for (const int fd : fds_) close(fd);  // the lock goes with the descriptor
  fds_.clear();
}
