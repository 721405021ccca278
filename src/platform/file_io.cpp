/*
 * Wraps the raw descriptor calls so that callers get whole results: short counts are continued,
 * and a read or write that a signal interrupts is repeated.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

int FileDescriptor::Close() {
  const int result = fd_ >= 0 ? close(fd_) : 0;
  // Forget the number even when close fails: the kernel may already have given it to another file,
  // and a second close would hit that one.
  fd_ = -1;
  return result;
}

bool ReadUpTo(int fd, std::string& bytes, std::size_t count) {
  std::size_t done = 0;
  bytes.resize(count);
  while (done < count) {
    const ssize_t got = read(fd, bytes.data() + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return true;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool SyncDirectory(const std::string& directory) {
  const int fd = open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}
