#include "platform/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int FileDescriptor::Close() {
  const int result = fd_ >= 0 ? close(fd_) : 0;
  fd_ = -1;
  return result;
}

bool ReadUpTo(int fd, std::string& bytes, std::size_t count) {
  bytes.resize(count);
  const ssize_t done = ReadFully(fd, bytes.data(), count);
  if (done < 0) return false;
  bytes.resize(static_cast<std::size_t>(done));
  return true;
}

ssize_t ReadFully(int fd, void* buffer, std::size_t count) {
  auto* at = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = read(fd, at + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

std::size_t ReadAt(int fd, void* buffer, std::size_t count, off_t offset) {
  auto* at = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = pread(fd, at + done, count - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::size_t WriteAt(int fd, const void* bytes, std::size_t count, off_t offset) {
  const auto* from = static_cast<const char*>(bytes);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t put = pwrite(fd, from + done, count - done, offset + static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  return done;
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

Replacement ReplaceFileFrom(FileDescriptor& file, const std::string& temporary, const std::string& path,
                            std::string_view content) {
  Replacement result;
  if (!file.open()) return Replacement{false, EBADF};
  errno = 0;
  const bool written = WriteAll(file.get(), content) && fsync(file.get()) == 0;
  if (!written) result.error = errno != 0 ? errno : EIO;
  if (file.Close() != 0 && written) result.error = errno;
  if (result.error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) result.error = errno;
  if (result.error != 0) {
    unlink(temporary.c_str());
    return result;
  }
  result.replaced = true;
  const std::size_t cut = path.rfind('/');
  if (!SyncDirectory(cut == std::string::npos ? std::string() : path.substr(0, cut + 1))) result.error = errno;
  return result;
}

Replacement ReplaceFile(const std::string& path, const std::string& temporary, std::string_view content,
                        mode_t mode) {
  FileDescriptor file(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!file.open()) return Replacement{false, errno};
  return ReplaceFileFrom(file, temporary, path, content);
}
