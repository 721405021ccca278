// Staging and placing: the files of one mail are written under names of
// their own in a staging directory and, once every one of them is complete
// and on disk, placed under free visible names all together, or none of
// them is.
//
// The inbound's staging lives in INBOUND/.braxolin-staging/ (on the
// inbound's file system, so that placing is a rename): one directory per
// receive, named by its process, a lock that placing holds, and the journal
// of the mails placed. A receive killed while it stages leaves its
// directory, which the next receive empties once its process is gone or it
// is an hour old; one killed while it places leaves a plan there, by which
// the next receive places the rest, so that no file of a mail is placed
// twice or lost. An emptied directory is kept as a spare ("spare.XXXXXX")
// that a later receive takes up instead of making one: on some file systems
// removing a directory costs as much as a flush.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_io.h"

// The names to try for a file in turn (0 is the one it asks for).
using TNameSequence = std::function<std::string(unsigned)>;

// The directory's path on disk, ending in "/".
std::string DirectoryPath(const std::string& directory);

// A hidden file of our own in the directory (".braxolin-XXXXXX"), open for
// writing, with the permissions of any new file so that a tosser running as
// another user of the group can read it. Its name goes into `name`; -1 with
// errno when it cannot be made.
int CreateHiddenFile(const std::string& directory, std::string* name);

// A file without a name in the directory (gone with its last descriptor),
// open for reading and writing; -1 with errno.
int CreateUnnamedFile(const std::string& directory);

struct TPlacedFile {
  std::string name;    // as placed
  std::string wanted;  // the first name of its sequence
};

class StagedFiles {
 public:
  // Staged in `stage_dir`, placed in `target_dir` (both ending in "/", on
  // one file system).
  StagedFiles(std::string stage_dir, std::string target_dir);
  // Whatever is still staged goes.
  ~StagedFiles();
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;

  // A new staged file that will be placed under the first free name of
  // `names`; its descriptor, not open (errno set) when it cannot be made.
  FileDescriptor Add(TNameSequence names);
  bool empty() const { return files_.empty(); }
  std::size_t size() const { return files_.size(); }
  // Removes every staged file.
  void Clear();
  // Flushes every staged file to disk: a few one by one, many by flushing
  // the staging's file system once. While many are staged, flushes run
  // meanwhile in the background, so that little is left for this one.
  bool Flush();

  // Places every staged file (flushed by the caller) under its first free
  // name, never replacing a file, in one read of the target directory; a
  // name is taken when it is there in any letter case. With a plan path,
  // the plan (the `notes`, each without a tab or line end, and each file's
  // staged and wanted name) is on disk before the first file is placed;
  // the caller removes it once it has noted the placing. On failure (errno
  // set) nothing is placed and every file is removed.
  bool PlaceAll(std::vector<TPlacedFile>* placed, const std::string& plan_path = "",
                const std::vector<std::string>& notes = {});

 private:
  struct Staged {
    std::string temp;
    TNameSequence names;
  };

  const std::string stage_dir_;
  const std::string target_dir_;
  // The directories stay open while files are made and moved: no path is
  // walked again for each file.
  FileDescriptor stage_fd_;
  const std::string prefix_;
  unsigned next_ = 0;
  std::vector<Staged> files_;
  // The background flush, and how many files there were when it began.
  std::future<void> early_flush_;
  std::size_t early_flush_at_ = 0;

  void FlushEarlyNowAndThen();
  void AwaitEarlyFlush();
};

// Held while a receive places files and uses the journal: one receive at a
// time per inbound.
class StagingLock {
 public:
  // Waits for the lock on the staging of `staging_root`.
  static std::optional<StagingLock> Take(const std::string& staging_root);
  StagingLock(StagingLock&&) = default;

 private:
  explicit StagingLock(FileDescriptor fd) : fd_(std::move(fd)) {}
  FileDescriptor fd_;
};

// The staging root of an inbound (ending in "/"), made when missing;
// nothing with errno set when it cannot be.
std::optional<std::string> InboundStagingRoot(const std::string& inbound);

// A staging directory of this process in the root (ending in "/"): a spare
// taken up, or a new one.
std::optional<std::string> CreateStagingDirectory(const std::string& staging_root);
// Removes a staging directory and all it holds.
void RemoveStagingDirectory(const std::string& directory);
// Empties this receive's staging directory and leaves it as a spare (or
// removes it when it cannot be one).
void RetireStagingDirectory(const std::string& directory);

// What a receive that was killed while it placed had left unplaced, now
// placed in `inbound` (call with the lock held).
struct TRolledForward {
  std::vector<std::string> notes;  // the plan's
  std::vector<TPlacedFile> placed;
};

// Tidies the staging up (with the lock held): directories of receives whose
// process is gone or that are an hour old are emptied and kept as spares
// (or removed, beyond a few spares); a plan left in one is carried out
// first. `now` in seconds since the epoch.
std::vector<TRolledForward> TidyStaging(const std::string& staging_root, const std::string& inbound,
                                        std::int64_t now);
