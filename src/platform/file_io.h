// Whole reads and writes on a file descriptor, across short counts and
// interrupted calls, and flushing a directory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Reads until `count` bytes came or the file ended; `bytes` holds what came.
// False on a read error.
bool ReadUpTo(int fd, std::string& bytes, std::size_t count);

// Writes every byte; false when a write fails (errno tells why) or writes
// nothing.
bool WriteAll(int fd, std::string_view bytes);

// Flushes a directory's entries (new names, renames, removals) to disk; the
// empty name is the working directory. False when it cannot be done.
bool SyncDirectory(const std::string& directory);
