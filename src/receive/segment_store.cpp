#include "receive/segment_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "platform/crc32.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "receive/receive_log.h"
#include "receive/staging.h"

namespace {

constexpr char kDescription[] = "SET";
constexpr char kClaim[] = "CLAIM";
const std::string kPlacedSetPrefix = "set ";

std::string CrcText(const std::string& text) {
  Crc32 crc;
  crc.Add(text);
  return Crc32Text(crc.Value());
}

// The name of the set's directory: its sender, ID and count.
std::string SetName(const TSegmentSet& set) {
  return CrcText(set.sender) + CrcText(set.file_id) + "-" + std::to_string(set.count);
}

std::string DescriptionText(const TSegmentSet& set) {
  return set.name + "\n" + set.file_id + "\n" + set.sender + "\n" + std::to_string(set.count) + "\n" +
         (set.file_crc ? Crc32Text(*set.file_crc) : std::string("-")) + "\n";
}

bool ReadDescription(const std::string& path, TSegmentSet* set) {
  FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  if (!file.open() || !ReadUpTo(file.get(), text, 64 * 1024)) return false;
  std::istringstream lines(text);
  std::string count;
  std::string crc;
  if (!std::getline(lines, set->name) || !std::getline(lines, set->file_id) || !std::getline(lines, set->sender) ||
      !std::getline(lines, count) || !std::getline(lines, crc)) {
    return false;
  }
  set->count = std::atoi(count.c_str());
  set->file_crc = crc == "-" ? std::nullopt : ParseCrc32(crc);
  return true;
}

// Writes the description under a hidden name and renames it in place.
bool WriteDescription(const std::string& directory, const TSegmentSet& set) {
  std::string temp;
  FileDescriptor file(CreateHiddenFile(directory, &temp));
  if (!file.open()) return false;
  const Replacement replacement = ReplaceFileFrom(file, directory + temp, directory + kDescription, DescriptionText(set));
  errno = replacement.error;
  return replacement.replaced;
}

bool IsSegmentName(const std::string& name) {
  return name.size() == 6 && name.find_first_not_of("0123456789") == std::string::npos;
}

// Renames `from` to `to` unless `to` exists (`taken` then tells so and
// `from` stays).
bool RenameUnlessTaken(const std::string& from, const std::string& to, bool* taken) {
  *taken = false;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) {
    *taken = true;
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a link does not replace either.
  if (link(from.c_str(), to.c_str()) != 0) {
    *taken = errno == EEXIST;
    return *taken;
  }
  unlink(from.c_str());
  return true;
}

// Whether the two files hold the same bytes; nothing with errno when one
// cannot be read.
std::optional<bool> SameBytes(const std::string& one, const std::string& other) {
  FileDescriptor a(open(one.c_str(), O_RDONLY | O_CLOEXEC));
  FileDescriptor b(open(other.c_str(), O_RDONLY | O_CLOEXEC));
  if (!a.open() || !b.open()) return std::nullopt;
  std::string block_a;
  std::string block_b;
  for (;;) {
    block_a.clear();
    block_b.clear();
    if (!ReadUpTo(a.get(), block_a, 1 << 16) || !ReadUpTo(b.get(), block_b, 1 << 16)) return std::nullopt;
    if (block_a != block_b) return false;
    if (block_a.empty()) return true;
  }
}

bool MakeDirectory(const std::string& path) { return mkdir(path.c_str(), 0750) == 0 || errno == EEXIST; }

}  // namespace

std::string PlacedSetKey(const TSegmentSet& set, std::uint32_t file_crc) {
  return kPlacedSetPrefix + SetName(set) + " " + Crc32Text(file_crc);
}

SegmentStore::SegmentStore(const std::string& directory) : directory_(DirectoryPath(directory)) {}

bool SegmentStore::Open(TSegmentSet* set, std::string* other_id) {
  other_id->clear();
  if (!MakeDirectory(directory_)) return false;
  set_directory_ = directory_ + SetName(*set) + "/";
  if (!MakeDirectory(set_directory_)) return false;
  TSegmentSet stored;
  if (ReadDescription(set_directory_ + kDescription, &stored)) {
    // The name is made of CRCs, which two IDs can share.
    if (stored.file_id != set->file_id || stored.sender != set->sender || stored.count != set->count) {
      *other_id = stored.file_id.empty() ? "-" : stored.file_id;
      errno = EEXIST;
      return false;
    }
    set->name = stored.name;
    set->file_crc = stored.file_crc;
  } else if (!WriteDescription(set_directory_, *set)) {
    return false;
  }
  count_ = set->count;
  return true;
}

std::string SegmentStore::SegmentPath(int number) const {
  char name[16];
  std::snprintf(name, sizeof name, "%06d", number);
  return set_directory_ + name;
}

FileDescriptor SegmentStore::Stage(std::string* temp) { return FileDescriptor(CreateHiddenFile(set_directory_, temp)); }

bool SegmentStore::Keep(int number, const std::string& temp, THeld* held) {
  const std::string from = set_directory_ + temp;
  const std::string to = SegmentPath(number);
  bool taken = false;
  if (!RenameUnlessTaken(from, to, &taken)) return false;
  if (!taken) {
    *held = THeld::kNew;
    return SyncDirectory(set_directory_);
  }
  const std::optional<bool> same = SameBytes(from, to);
  if (!same) return false;
  *held = *same ? THeld::kSame : THeld::kDiffers;
  if (*same) unlink(from.c_str());
  return true;
}

bool SegmentStore::StartAgain(int number, const std::string& temp) {
  for (const std::string& entry : EntryNames(set_directory_))
    if (IsSegmentName(entry) && unlink((set_directory_ + entry).c_str()) != 0 && errno != ENOENT) return false;
  THeld held = THeld::kNew;
  return Keep(number, temp, &held);
}

void SegmentStore::Discard(const std::string& temp) { unlink((set_directory_ + temp).c_str()); }

// From what the directory lists: a set of a huge count that holds a few
// segments is counted at the cost of those few.
int SegmentStore::Held() const {
  int held = 0;
  for (const std::string& entry : EntryNames(set_directory_)) {
    const int number = IsSegmentName(entry) ? std::atoi(entry.c_str()) : 0;
    held += number >= 1 && number <= count_;
  }
  return held;
}

FileDescriptor SegmentStore::Claim() const {
  FileDescriptor claim(open((set_directory_ + kClaim).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (claim.open() && flock(claim.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    claim = FileDescriptor();
    errno = error;
  }
  return claim;
}

bool SegmentStore::Assemble(int out_fd, std::uint32_t* crc, std::int64_t* size) const {
  Crc32 whole;
  *size = 0;
  std::string block;
  for (int number = 1; number <= count_; ++number) {
    FileDescriptor segment(open(SegmentPath(number).c_str(), O_RDONLY | O_CLOEXEC));
    if (!segment.open()) return false;
    for (;;) {
      block.clear();
      if (!ReadUpTo(segment.get(), block, 1 << 16)) return false;
      if (block.empty()) break;
      if (!WriteAll(out_fd, block)) return false;
      whole.Add(block);
      *size += static_cast<std::int64_t>(block.size());
    }
  }
  *crc = whole.Value();
  return true;
}

void SegmentStore::RemoveSet() { RemoveStagingDirectory(set_directory_); }

void SegmentStore::RemovePlacedSet(const std::string& key) {
  if (key.rfind(kPlacedSetPrefix, 0) != 0) return;
  const std::size_t begin = kPlacedSetPrefix.size();
  const std::string name = key.substr(begin, key.find(' ', begin) - begin);
  if (name.empty() || name.find_first_not_of("0123456789ABCDEF-") != std::string::npos) return;
  RemoveStagingDirectory(directory_ + name + "/");
}

void SegmentStore::RemoveOldSets(int days, std::time_t now, const TReceiveLog& log) {
  if (days <= 0) return;
  for (const std::string& name : EntryNames(directory_)) {
    const std::string set_directory = directory_ + name + "/";
    struct stat info {};
    if (name[0] == '.' || stat(set_directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    if (now - info.st_mtime <= static_cast<std::time_t>(days) * 24 * 60 * 60) continue;
    TSegmentSet set;
    ReadDescription(set_directory + kDescription, &set);
    int held = 0;
    for (const std::string& entry : EntryNames(set_directory)) held += IsSegmentName(entry);
    RemoveStagingDirectory(set_directory);
    log("-- Incomplete set of " + Printable(set.name.empty() ? name : set.name) + " (" + std::to_string(held) +
        " of " + std::to_string(set.count) + " segments) from " + Printable(set.sender) + " older than " +
        std::to_string(days) + " days, removed");
  }
}
