#include "platform/crc32.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "platform/hex_text.h"

void Crc32::Add(const void* bytes, std::size_t count) {
  const auto* at = static_cast<const Bytef*>(bytes);
  while (count > 0) {
    const uInt chunk = static_cast<uInt>(std::min<std::size_t>(count, UINT_MAX));
    value_ = static_cast<std::uint32_t>(crc32(value_, at, chunk));
    at += chunk;
    count -= chunk;
  }
}

std::optional<std::uint32_t> FileCrc32(int fd, std::int64_t offset, std::int64_t length) {
  std::vector<char> buffer(1 << 16);
  Crc32 crc;
  std::int64_t left = length;
  while (length < 0 || left > 0) {
    const std::size_t want = length < 0 ? buffer.size() : static_cast<std::size_t>(std::min<std::int64_t>(left, buffer.size()));
    const ssize_t got = pread(fd, buffer.data(), want, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) {
      if (length < 0) break;
      return std::nullopt;
    }
    crc.Add(buffer.data(), static_cast<std::size_t>(got));
    offset += got;
    left -= got;
  }
  return crc.Value();
}

std::string Crc32Text(std::uint32_t crc) { return UpperHex(crc, 8); }

std::optional<std::uint32_t> ParseCrc32(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  return value;
}
