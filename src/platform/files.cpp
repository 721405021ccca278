#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "platform/file_io.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Gives one part more than there are separators, empty ones included: "/a//b" gives "", "a", "",
// "b".
std::vector<std::string> SplitComponents(const std::string& path) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : path) {
    if (IsSeparator(c)) {
      parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  parts.push_back(current);
  return parts;
}

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Folds A to Z only, whatever the locale; the bytes of accented letters stay as they are, so names
// that differ in the case of those do not match.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerCase(std::string text) {
  for (char& c : text) c = LowerAscii(c);
  return text;
}

// The names of one directory in name order, and the same names folded to
// lower case in folded order (ties in name order), for lookups ignoring case.
struct Listing {
  std::vector<std::string> names;
  std::vector<std::pair<std::string, size_t>> folded;  // (lower-case name, index into names)
  int error = 0;  // errno of a directory that could not be read
};

Listing ReadListing(const std::string& directory) {
  Listing listing;
  listing.names = EntryNames(directory, &listing.error);
  std::sort(listing.names.begin(), listing.names.end());
  listing.folded.reserve(listing.names.size());
  for (size_t i = 0; i < listing.names.size(); ++i) listing.folded.emplace_back(LowerCase(listing.names[i]), i);
  std::sort(listing.folded.begin(), listing.folded.end());
  return listing;
}

// Makes "dir" and "dir/" share one cache entry, and the empty name stand for the working
// directory.
std::string DirectoryKey(const std::string& directory) {
  if (directory.empty()) return ".";
  if (directory.size() > 1 && directory.back() == '/') return directory.substr(0, directory.size() - 1);
  return directory;
}

}  // namespace

struct DirectoryListings::Kept {
  std::map<std::string, Listing> by_directory;
};

class KeptListings {
 public:
  static std::map<std::string, Listing>& Of(DirectoryListings& listings) { return listings.kept_->by_directory; }
};

namespace {

// The listing of a directory: read now, or once while `listings` keep it.
const Listing& ListDirectory(const std::string& directory, Listing* scratch, DirectoryListings* listings) {
  const std::string key = DirectoryKey(directory);
  if (listings == nullptr) {
    *scratch = ReadListing(key);
    return *scratch;
  }
  std::map<std::string, Listing>& kept = KeptListings::Of(*listings);
  auto found = kept.find(key);
  if (found == kept.end()) found = kept.emplace(key, ReadListing(key)).first;
  return found->second;
}

// The folded entries that begin with the lower-case prefix.
std::pair<size_t, size_t> FoldedRange(const Listing& listing, const std::string& lower_prefix) {
  const auto begin = std::lower_bound(listing.folded.begin(), listing.folded.end(),
                                      std::make_pair(lower_prefix, size_t{0}));
  // Names with the same prefix lie side by side in folded order, so the range ends at the first
  // that differs. An empty prefix covers the whole listing.
  auto end = begin;
  while (end != listing.folded.end() && end->first.compare(0, lower_prefix.size(), lower_prefix) == 0) ++end;
  return {static_cast<size_t>(begin - listing.folded.begin()), static_cast<size_t>(end - listing.folded.begin())};
}

// The entry of the directory that the component names: exact, otherwise the
// first (in name order) equal to it ignoring case; nothing when there is none.
std::optional<std::string> FindComponent(const std::string& directory, const std::string& name,
                                         DirectoryListings* listings) {
  const std::string base = directory.empty() ? "" : directory + (directory.back() == '/' ? "" : "/");
  if (Exists(base + name)) return name;
  Listing scratch;
  const Listing& listing = ListDirectory(directory, &scratch, listings);
  const std::string lower = LowerCase(name);
  const auto found = std::lower_bound(listing.folded.begin(), listing.folded.end(), std::make_pair(lower, size_t{0}));
  if (found != listing.folded.end() && found->first == lower) return listing.names[found->second];
  return std::nullopt;
}

// A '?' takes one character, a '*' a run of any length, even none. For "a*c" and "abc" the star
// tries the tails "bc" and then "c", which matches. The empty tail at the end of the name is tried
// too, so "abc*" matches "abc".
bool MatchFrom(const char* pattern, const char* name) {
  while (*pattern) {
    if (*pattern == '*') {
      ++pattern;
      for (const char* rest = name;; ++rest) {
        if (MatchFrom(pattern, rest)) return true;
        if (!*rest) return false;
      }
    }
    if (!*name) return false;
    if (*pattern != '?' && LowerAscii(*pattern) != LowerAscii(*name)) return false;
    ++pattern;
    ++name;
  }
  return *name == '\0';
}

}  // namespace

std::string AnchoredPath(const std::string& base, const std::string& path) {
  if (base.empty() || (!path.empty() && IsSeparator(path.front()))) return path;
  if (path.empty()) return base;
  return base.back() == '/' ? base + path : base + "/" + path;
}

namespace {

// A directory (as written, resolved) for the system call: "." stands for a
// base that is empty as well.
std::string DirectoryOnDisk(const std::string& base, const std::string& directory) {
  const std::string anchored = AnchoredPath(base, directory);
  return anchored.empty() ? "." : anchored;
}

}  // namespace

std::string PathOnDisk(const std::string& base, const std::string& path, DirectoryListings* listings) {
  return AnchoredPath(base, ResolvePath(base, path, listings));
}

std::string ResolvePath(const std::string& base, const std::string& path, DirectoryListings* listings) {
  if (path.empty()) return path;
  const std::vector<std::string> parts = SplitComponents(path);
  const bool absolute = IsSeparator(path.front());
  std::string resolved = absolute ? "/" : "";
  bool searching = true;
  for (size_t i = absolute ? 1 : 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const bool last = i + 1 == parts.size();
    if (part.empty()) {
      // A doubled or trailing separator: keep one, as the caller wrote it.
      if (last && !resolved.empty() && resolved.back() != '/') resolved += '/';
      continue;
    }
    std::string name = part;
    if (searching && part != "." && part != "..") {
      if (auto found = FindComponent(DirectoryOnDisk(base, resolved), part, listings)) {
        name = *found;
      } else {
        searching = false;
      }
    }
    if (!resolved.empty() && resolved.back() != '/') resolved += '/';
    resolved += name;
  }
  return resolved.empty() ? path : resolved;
}

std::string FileNamePart(const std::string& path) {
  const size_t cut = path.find_last_of("/\\:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Keeps the separator, so that DirectoryPart and FileNamePart joined give the path again:
// "C:a.txt" splits into "C:" and "a.txt".
std::string DirectoryPart(const std::string& path) {
  const size_t cut = path.find_last_of("/\\:");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

SearchStatus FindFiles(const std::string& base, const std::string& pattern, std::vector<FoundFile>* matches,
                       DirectoryListings* listings) {
  matches->clear();
  const std::string directory = DirectoryPart(pattern);
  const std::string name_pattern = FileNamePart(pattern);
  const std::string on_disk = DirectoryOnDisk(base, ResolvePath(base, directory, listings));
  struct stat info;
  if (stat(on_disk.c_str(), &info) != 0) return SearchStatus::kNoDirectory;
  if (!S_ISDIR(info.st_mode)) {
    errno = ENOTDIR;
    return SearchStatus::kNoDirectory;
  }
  const std::string prefix = on_disk.back() == '/' ? on_disk : on_disk + "/";
  // Only names that begin with the pattern's literal start can match.
  const std::string literal_start = LowerCase(name_pattern.substr(0, name_pattern.find_first_of("*?")));
  Listing scratch;
  const Listing& listing = ListDirectory(on_disk, &scratch, listings);
  if (listing.error != 0) {
    errno = listing.error;
    return SearchStatus::kNoDirectory;
  }
  const auto [first, last] = FoldedRange(listing, literal_start);
  std::vector<size_t> candidates;
  for (size_t i = first; i < last; ++i) candidates.push_back(listing.folded[i].second);
  std::sort(candidates.begin(), candidates.end());
  for (size_t index : candidates) {
    const std::string& entry = listing.names[index];
    if (entry.front() == '.' || !MatchesPattern(name_pattern, entry)) continue;
    if (stat((prefix + entry).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    matches->push_back({entry, static_cast<std::int64_t>(info.st_size)});
  }
  return matches->empty() ? SearchStatus::kNoMatch : SearchStatus::kFound;
}

std::optional<std::int64_t> FindFileSize(const std::string& base, const std::string& path,
                                         DirectoryListings* listings) {
  if (FileNamePart(path).empty() || FileNamePart(path).front() == '.') return std::nullopt;
  struct stat info;
  if (stat(PathOnDisk(base, path, listings).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(info.st_size);
}

std::vector<std::string> EntryNames(const std::string& directory, int* error) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (error != nullptr) *error = dir == nullptr ? errno : 0;
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  closedir(dir);
  return names;
}

std::string SearchProblem(int error) {
  if (error == 0 || error == ENOENT || error == ENOTDIR) return "";
  return std::string(": ") + std::strerror(error);
}

bool PlainFileExists(const std::string& base, const std::string& path) { return FindFileSize(base, path).has_value(); }

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool DeleteFile(const std::string& base, const std::string& path) {
  return std::remove(PathOnDisk(base, path).c_str()) == 0;
}

bool RenameFile(const std::string& base, const std::string& from, const std::string& to) {
  return std::rename(PathOnDisk(base, from).c_str(), PathOnDisk(base, to).c_str()) == 0;
}

namespace {

// An unnamed file in the directory, written and then given its name in one
// step (linkat fails when the name exists). Nothing when the file system
// has no unnamed files; errno tells why the name could not be given.
std::optional<bool> CreateWhole(const std::string& path, const std::string& content) {
  const std::string directory = DirectoryPart(path).empty() ? "." : DirectoryPart(path);
  const int fd = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return std::nullopt;
  std::optional<bool> made;
  if (WriteAll(fd, content)) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // The /proc entry is a link to the open file, so it has to be followed for linkat to name the
    // file itself.
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      made = true;
    } else if (errno == EEXIST) {
      made = false;
    }
  }
  const int saved = errno;
  close(fd);
  errno = saved;
  return made;
}

}  // namespace

bool CreateFileExclusively(const std::string& base, const std::string& path, const std::string& content,
                           DirectoryListings* listings) {
  const std::string on_disk = PathOnDisk(base, path, listings);
  if (listings != nullptr) listings->Forget();
  if (const std::optional<bool> made = CreateWhole(on_disk, content)) return *made;
  const int fd = open(on_disk.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, content);
  close(fd);
  if (!written) {
    unlink(on_disk.c_str());
    errno = EIO;
  }
  return written;
}

namespace {

FileIdentity IdentityFromStat(const struct stat& info) {
  FileIdentity identity;
  identity.device = static_cast<std::uint64_t>(info.st_dev);
  identity.inode = static_cast<std::uint64_t>(info.st_ino);
  identity.size = static_cast<std::int64_t>(info.st_size);
  // Seconds and nanoseconds become one number: 5 s and 250 ns give 5000000250.
  identity.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return identity;
}

}  // namespace

std::optional<FileIdentity> IdentityOf(int fd) {
  struct stat info;
  // Asks the open descriptor, so the answer is about that file even if it has been renamed;
  // IdentityAt asks what the path leads to now.
  if (fstat(fd, &info) != 0) return std::nullopt;
  return IdentityFromStat(info);
}

std::optional<FileIdentity> IdentityAt(const std::string& base, const std::string& path) {
  struct stat info;
  if (stat(PathOnDisk(base, path).c_str(), &info) != 0) return std::nullopt;
  return IdentityFromStat(info);
}

DirectoryListings::DirectoryListings() : kept_(std::make_unique<Kept>()) {}

DirectoryListings::~DirectoryListings() = default;

void DirectoryListings::Forget() { kept_->by_directory.clear(); }

bool MatchesPattern(const std::string& pattern, const std::string& name) {
  return MatchFrom(pattern.c_str(), name.c_str());
}

std::string UpperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  // The size test must come first: std::equal takes its length from a alone and would read past a
  // shorter b.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}
