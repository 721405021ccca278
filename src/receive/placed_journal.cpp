#include "receive/placed_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "platform/file_io.h"

namespace {

constexpr std::size_t kMaxKey = 250;
constexpr std::size_t kMaxJournalBytes = 2 * kMaxPlacedEntries * (kMaxKey + 24);

}  // namespace

std::string PlacedKey(const char* message_id) {
  if (message_id == nullptr) return "";
  std::string key;
  for (const char* c = message_id; *c != '\0' && key.size() < kMaxKey; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    key += byte > 0x20 && byte < 0x7F ? *c : '?';
  }
  return key;
}

PlacedJournal::PlacedJournal(std::string path, std::int64_t max_age_seconds)
    : path_(std::move(path)), max_age_(max_age_seconds) {}

std::unordered_map<std::string, std::int64_t> PlacedJournal::Load(std::int64_t now, std::size_t* lines) const {
  std::unordered_map<std::string, std::int64_t> entries;
  *lines = 0;
  std::string text;
  FileDescriptor fd(open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.open()) ReadUpTo(fd.get(), text, kMaxJournalBytes);
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    ++*lines;
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    const std::int64_t when = std::strtoll(line.c_str(), nullptr, 10);
    if (max_age_ > 0 && now - when > max_age_) continue;
    entries[line.substr(blank + 1)] = when;
  }
  return entries;
}

bool PlacedJournal::Contains(const std::string& key, std::int64_t now) const {
  if (key.empty()) return false;
  std::size_t lines = 0;
  return Load(now, &lines).count(key) != 0;
}

bool PlacedJournal::Add(const std::string& key, std::int64_t now) {
  if (key.empty()) return true;
  std::size_t lines = 0;
  std::unordered_map<std::string, std::int64_t> entries = Load(now, &lines);
  if (lines >= kMaxPlacedEntries || lines > entries.size() + kMaxPlacedEntries / 4) {
    entries[key] = now;
    return Rewrite(entries);
  }
  FileDescriptor fd(open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!fd.open()) return false;
  return WriteAll(fd.get(), std::to_string(now) + " " + key + "\n") && fsync(fd.get()) == 0 && fd.Close() == 0;
}

// The newest half of the entries (by when), written whole in place of the
// journal.
bool PlacedJournal::Rewrite(const std::unordered_map<std::string, std::int64_t>& entries) {
  std::vector<std::pair<std::int64_t, std::string>> sorted;
  for (const auto& [key, when] : entries) sorted.emplace_back(when, key);
  std::sort(sorted.begin(), sorted.end());
  const std::size_t keep = std::min(sorted.size(), kMaxPlacedEntries / 2);
  std::string text;
  for (std::size_t i = sorted.size() - keep; i < sorted.size(); ++i)
    text += std::to_string(sorted[i].first) + " " + sorted[i].second + "\n";
  const Replacement replacement = ReplaceFile(path_, path_ + ".new", text, 0666);
  errno = replacement.error;
  return replacement.ok();
}
