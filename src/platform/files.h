// Every file operation of the program goes through these routines, so that
// names meet whatever their letter case: configuration values are upper-cased,
// outbound names are composed in upper case, and Linux mailers write lower
// case. A path is resolved component by component: the exact name when it
// exists, otherwise the first directory entry (in name order) equal to it
// ignoring ASCII case. "\" counts as a separator as well as "/".
//
// A relative name is anchored on a directory that the caller passes in,
// never on the process's working directory: `base` is that directory (the
// run's directory, absolute, for names from the configuration and the
// outbound). Two names are kept apart: the name as written (relative names
// stay relative; log lines and the send list show it) and the name anchored
// on the base, which only the system call sees. An empty base leaves a name
// as it is.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DirectoryListings;

// The name for a system call: a relative name anchored on `base`; an
// absolute name as it is; the empty name is the base itself.
std::string AnchoredPath(const std::string& base, const std::string& path);

// The base for a name that is absolute by construction (the configuration
// anchors the file names it reads, and names made in the run's directory
// or in /tmp are absolute): a relative name is left as written.
inline const std::string kAbsoluteName;

// The path as written with each component's letter case as on disk (looked
// up under `base`); a relative path stays relative. Components that do not
// exist are kept as written, so the result can be used to create a file.
// With `listings`, directories are listed through them.
std::string ResolvePath(const std::string& base, const std::string& path, DirectoryListings* listings = nullptr);

// The resolved path anchored on `base`: the name for a system call.
std::string PathOnDisk(const std::string& base, const std::string& path, DirectoryListings* listings = nullptr);

// The characters after the last "/", "\" or ":" (the whole path without any).
std::string FileNamePart(const std::string& path);

// The path without its file-name part (keeps the trailing separator).
std::string DirectoryPart(const std::string& path);

struct FoundFile {
  std::string name;  // as listed in the directory
  std::int64_t size = 0;
};

enum class SearchStatus { kFound, kNoMatch, kNoDirectory };

// The plain files matching the pattern's file-name part ("*" and "?",
// ASCII case ignored) in its directory, in name order. Names beginning with
// "." count as hidden and are never returned; neither are directories.
// kNoDirectory also for a directory that cannot be read; errno says why.
SearchStatus FindFiles(const std::string& base, const std::string& pattern, std::vector<FoundFile>* matches,
                       DirectoryListings* listings = nullptr);

// What to add to a report of a directory not found, for the errno that
// FindFiles left: ": " and the system's reason when the directory is there
// but cannot be reached or read (a permission problem); nothing when it is
// simply missing.
std::string SearchProblem(int error);

// The names of the directory's entries but "." and "..", in the order the
// directory gives them; none when it cannot be read, with its errno in
// `error` when given (0 when it was read).
std::vector<std::string> EntryNames(const std::string& directory, int* error = nullptr);

// Size of the plain file at the path, or nothing when there is none.
std::optional<std::int64_t> FindFileSize(const std::string& base, const std::string& path,
                                         DirectoryListings* listings = nullptr);

bool PlainFileExists(const std::string& base, const std::string& path);
// Whether the name (as a system call takes it) is a directory.
bool IsDirectory(const std::string& path);
bool DeleteFile(const std::string& base, const std::string& path);
// rename(2): replaces an existing target in one step.
bool RenameFile(const std::string& base, const std::string& from, const std::string& to);

// Creates a new file holding `content`, never over an existing one: false
// when the name is taken (errno EEXIST) or the file cannot be made. Where the
// file system allows it the file appears with its content complete, so that
// a program killed meanwhile leaves no empty file behind. The path is
// resolved through `listings`, which are forgotten afterwards.
bool CreateFileExclusively(const std::string& base, const std::string& path, const std::string& content,
                           DirectoryListings* listings = nullptr);

// What tells one file apart from another that took its name or its place,
// and a file from itself after a change: device, inode, size and the time
// of the last change of its content.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of an open file, or of the file at a path (resolved).
std::optional<FileIdentity> IdentityOf(int fd);
std::optional<FileIdentity> IdentityAt(const std::string& base, const std::string& path);

// Directory listings kept by whoever resolves and searches many names in
// the same directories (the scans): each directory is read once, whatever
// its size, by the calls given them. They know nothing of changes on disk:
// their owner forgets them after a step that may change a directory.
class DirectoryListings {
 public:
  DirectoryListings();
  ~DirectoryListings();
  DirectoryListings(const DirectoryListings&) = delete;
  DirectoryListings& operator=(const DirectoryListings&) = delete;

  // Drops every kept listing: the next call reads the directory again.
  void Forget();

 private:
  friend class KeptListings;
  struct Kept;
  std::unique_ptr<Kept> kept_;
};

// Case-insensitive "*"/"?" match of a single name.
bool MatchesPattern(const std::string& pattern, const std::string& name);

// ASCII-only case conversion, as the configuration and the scans use it.
std::string UpperCase(std::string text);
bool EqualIgnoringCase(const std::string& a, const std::string& b);
