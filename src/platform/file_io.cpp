#include "platform/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int FileDescriptor::Close() {
  const int result = fd_ >= 0 ? close(fd_) : 0;
  // Forget the number even when close fails: the kernel may already have given it to another file,
  // and a second close would hit that one.
  fd_ = -1;
  return result;
}

namespace {

// How far a transfer in steps came: the bytes done, and whether a step failed
// (errno tells why).
struct Transfer {
  std::size_t done = 0;
  bool failed = false;
};

// Calls `step(done)` for the rest until `count` bytes are done, a step moves
// nothing (the file ended) or a step fails; an interrupted step is tried
// again.
template <typename Step>
Transfer Repeat(std::size_t count, Step step) {
  Transfer transfer;
  while (transfer.done < count) {
    const ssize_t moved = step(transfer.done);
    if (moved < 0 && errno == EINTR) continue;
    if (moved < 0) transfer.failed = true;
    if (moved <= 0) break;
    transfer.done += static_cast<std::size_t>(moved);
  }
  return transfer;
}

}  // namespace

bool ReadUpTo(int fd, std::string& bytes, std::size_t count) {
  bytes.resize(count);
  const ssize_t done = ReadFully(fd, bytes.data(), count);
  if (done < 0) return false;
  bytes.resize(static_cast<std::size_t>(done));
  return true;
}

ssize_t ReadFully(int fd, void* buffer, std::size_t count) {
  auto* at = static_cast<char*>(buffer);
  const Transfer read_in = Repeat(count, [&](std::size_t done) { return read(fd, at + done, count - done); });
  return read_in.failed ? -1 : static_cast<ssize_t>(read_in.done);
}

std::size_t ReadAt(int fd, void* buffer, std::size_t count, off_t offset) {
  auto* at = static_cast<char*>(buffer);
  return Repeat(count, [&](std::size_t done) {
           return pread(fd, at + done, count - done, offset + static_cast<off_t>(done));
         }).done;
}

std::size_t WriteAt(int fd, const void* bytes, std::size_t count, off_t offset) {
  const auto* from = static_cast<const char*>(bytes);
  return Repeat(count, [&](std::size_t done) {
           return pwrite(fd, from + done, count - done, offset + static_cast<off_t>(done));
         }).done;
}

bool WriteAll(int fd, std::string_view bytes) {
  const Transfer written = Repeat(bytes.size(), [&](std::size_t done) {
    return write(fd, bytes.data() + done, bytes.size() - done);
  });
  return written.done == bytes.size();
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
