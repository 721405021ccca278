#include "mail/stored_header.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/files.h"

namespace {

constexpr size_t kSubjectOffset = 72;
constexpr size_t kSubjectSize = 72;
constexpr size_t kAttributeOffset = 186;

}  // namespace

std::string TStoredHeader::Subject() const {
  const char* field = reinterpret_cast<const char*>(bytes.data() + kSubjectOffset);
  return std::string(field, strnlen(field, kSubjectSize));
}

void TStoredHeader::SetSubject(const std::string& subject) {
  const size_t length = std::min(subject.size(), kSubjectSize - 1);
  std::memcpy(bytes.data() + kSubjectOffset, subject.data(), length);
  bytes[kSubjectOffset + length] = 0;
}

std::uint16_t TStoredHeader::Attributes() const {
  return static_cast<std::uint16_t>(bytes[kAttributeOffset] | (bytes[kAttributeOffset + 1] << 8));
}

void TStoredHeader::SetAttributes(std::uint16_t attributes) {
  bytes[kAttributeOffset] = static_cast<std::uint8_t>(attributes & 0xFF);
  bytes[kAttributeOffset + 1] = static_cast<std::uint8_t>(attributes >> 8);
}

TStoredMessageFile::TStoredMessageFile(const std::string& path)
    : fd_(::open(ResolvePath(path).c_str(), O_RDWR | O_CLOEXEC)) {}

TStoredMessageFile::~TStoredMessageFile() {
  if (fd_ >= 0) close(fd_);
}

bool TStoredMessageFile::ReadHeader(TStoredHeader& header) const {
  return pread(fd_, header.bytes.data(), kStoredHeaderBytes, 0) == static_cast<ssize_t>(kStoredHeaderBytes);
}

bool TStoredMessageFile::WriteHeader(const TStoredHeader& header) const {
  return pwrite(fd_, header.bytes.data(), kStoredHeaderBytes, 0) == static_cast<ssize_t>(kStoredHeaderBytes);
}
