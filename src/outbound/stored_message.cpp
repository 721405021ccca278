#include "outbound/stored_message.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/file_io.h"
#include "platform/files.h"

std::string TMsgHeader::Text(std::size_t offset, std::size_t size) const {
  const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
  const auto end = std::find(begin, begin + static_cast<std::ptrdiff_t>(size), '\0');
  return std::string(begin, end);
}

void TMsgHeader::SetText(std::size_t offset, std::size_t size, const std::string& text) {
  const std::size_t length = std::min(text.size(), size - 1);
  std::copy_n(text.begin(), length, bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  bytes[offset + length] = '\0';
}

std::uint16_t TMsgHeader::Word(std::size_t offset) const {
  return ReadWord(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), offset);
}

void TMsgHeader::SetWord(std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<unsigned char>(value & 0xFF);
  bytes[offset + 1] = static_cast<unsigned char>(value >> 8);
}

TStoredMessage::~TStoredMessage() { Close(); }

bool TStoredMessage::Open(const std::string& base, const std::string& path, DirectoryListings* listings) {
  Close();
  fd_ = open(PathOnDisk(base, path, listings).c_str(), O_RDWR | O_CLOEXEC);
  struct stat info;
  if (fd_ >= 0 && (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))) Close();
  return fd_ >= 0;
}

void TStoredMessage::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool TStoredMessage::ReadHeader(TMsgHeader* header) const {
  return fd_ >= 0 && ReadAt(fd_, header->bytes.data(), kStoredHeaderSize, 0) == kStoredHeaderSize;
}

bool TStoredMessage::WriteHeader(const TMsgHeader& header) const {
  if (fd_ < 0) return false;
  // A write that stops part-way (a failing or full disk) would leave a
  // header half old and half new, with a subject naming files that do not
  // exist; the bytes it got to are put back as they were.
  std::array<unsigned char, kStoredHeaderSize> before{};
  if (ReadAt(fd_, before.data(), kStoredHeaderSize, 0) != kStoredHeaderSize) return false;
  const std::size_t done = WriteAt(fd_, header.bytes.data(), kStoredHeaderSize, 0);
  if (done < kStoredHeaderSize) {
    WriteAt(fd_, before.data(), done, 0);
    return false;
  }
  return fsync(fd_) == 0;
}

bool TStoredMessage::ReadText(std::size_t limit, std::string* text) const {
  text->assign(limit, '\0');
  if (fd_ < 0) return false;
  errno = 0;
  const std::size_t got =
      ReadAt(fd_, text->data(), limit, static_cast<off_t>(kStoredHeaderSize));
  text->resize(got);
  return got == limit || errno == 0;
}
