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
