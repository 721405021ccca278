// Whole reads and writes on a file descriptor, across short counts and
// interrupted calls, flushing a directory, and replacing a file's content in
// one step.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

// A file descriptor that is closed when it goes.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { Close(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  // close(2)'s result (0 when nothing was open): a delayed write error may
  // only show here.
  int Close();

 private:
  int fd_;
};

// Reads until `count` bytes came or the file ended; `bytes` holds what came.
// False on a read error.
bool ReadUpTo(int fd, std::string& bytes, std::size_t count);
// The same into `buffer`: the count read, -1 on a read error.
ssize_t ReadFully(int fd, void* buffer, std::size_t count);

// Reads (pread) from `offset` until `count` bytes came, the file ended or a
// read failed (errno tells; it is left alone otherwise); the count read. The
// file's position is not used or moved.
std::size_t ReadAt(int fd, void* buffer, std::size_t count, off_t offset);
// Writes (pwrite) at `offset` until every byte is written or a write fails;
// the count written.
std::size_t WriteAt(int fd, const void* bytes, std::size_t count, off_t offset);

// Writes every byte; false when a write fails (errno tells why) or writes
// nothing.
bool WriteAll(int fd, std::string_view bytes);

// Flushes a directory's entries (new names, renames, removals) to disk; the
// empty name is the working directory. False when it cannot be done.
bool SyncDirectory(const std::string& directory);

// What became of a file's replacement. `replaced` once the new content is
// under the file's name; `error` is the errno of the step that failed, 0 when
// none did. A file replaced whose directory could not be flushed is in place
// but may not survive a crash.
struct Replacement {
  bool replaced = false;
  int error = 0;
  bool ok() const { return replaced && error == 0; }
};

// Puts `content` in place of `path` whole or not at all: written into
// `temporary` (created with `mode`, an existing one truncated), flushed,
// renamed over `path`, and the directory flushed. On a failure before the
// rename the temporary file is removed and `path` is as it was.
Replacement ReplaceFile(const std::string& path, const std::string& temporary, std::string_view content,
                        mode_t mode);

// The same with a temporary file the caller has created and opened as `file`
// (EBADF when it is not open); `file` is closed when it returns.
Replacement ReplaceFileFrom(FileDescriptor& file, const std::string& temporary, const std::string& path,
                            std::string_view content);
