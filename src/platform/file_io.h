// Whole reads and writes on a file descriptor, across short counts and
// interrupted calls, and flushing a directory.
#pragma once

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

// Writes every byte; false when a write fails (errno tells why) or writes
// nothing.
bool WriteAll(int fd, std::string_view bytes);

// Flushes a directory's entries (new names, renames, removals) to disk; the
// empty name is the working directory. False when it cannot be done.
bool SyncDirectory(const std::string& directory);
