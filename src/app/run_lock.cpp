#include "app/run_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"

namespace {

// A run that has just taken the lock writes its PID a moment later; until
// then the file is empty or holds the PID of a run that was killed.
constexpr int kPidReadTries = 50;
constexpr auto kPidReadPause = std::chrono::milliseconds(10);

pid_t ReadHolder(int fd) {
  pid_t pid = 0;
  for (int attempt = 0; attempt < kPidReadTries; ++attempt) {
    char buffer[32];
    const ssize_t got = pread(fd, buffer, sizeof buffer - 1, 0);
    if (got > 0) {
      buffer[got] = '\0';
      pid = static_cast<pid_t>(std::max(0L, std::strtol(buffer, nullptr, 10)));
      if (pid > 0 && ProcessExists(pid)) return pid;
    }
    std::this_thread::sleep_for(kPidReadPause);
  }
  return pid;
}

void WritePid(int fd) {
  const std::string text = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) < 0) {
    // The lock works without its text; the PID only tells a second run who holds it.
  }
}

}  // namespace

std::string TRunLock::PathFor(const std::string& configuration_file) {
  const std::string path = ResolvePath(configuration_file);
  const std::string name = FileNamePart(path);
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  return DirectoryPart(path) + stem + ".LCK";
}

TRunLock::Result TRunLock::Take(const std::string& configuration_file, pid_t* holder, std::string* why,
                                bool may_create) {
  Release();
  const std::string path = PathFor(configuration_file);
  int fd = open(path.c_str(), O_RDWR | (may_create ? O_CREAT : 0) | O_CLOEXEC, 0644);
  // A configuration directory the run may not write (read-only under a
  // hardened service): the configuration file itself carries the lock,
  // without a PID to show.
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM || errno == ENOENT)) {
    fd = open(ResolvePath(configuration_file).c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) {
    *why = path + ": " + std::strerror(errno);
    return Result::kNoLockFile;
  }
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      *holder = ReadHolder(fd);
      close(fd);
      return Result::kHeldElsewhere;
    }
    *why = path + ": " + std::strerror(errno);
    close(fd);
    return Result::kNoLockFile;
  }
  WritePid(fd);
  fd_ = fd;
  return Result::kLocked;
}

void TRunLock::Release() {
  if (fd_ < 0) return;
  // Emptied while still locked, so that no later run reads our PID.
  if (ftruncate(fd_, 0) != 0) {
    // A PID left in the file only shows a stale number to a later second run.
  }
  close(fd_);  // the lock goes with the descriptor
  fd_ = -1;
}
