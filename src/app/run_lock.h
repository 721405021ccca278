// One run at a time: a run holds an advisory lock (flock) on a lock file
// beside its configuration file (the configuration's name with the
// extension LCK) from before it looks at the outbound until it ends. A
// second run, from cron or the window, finds the lock taken and does
// nothing. The file holds the PID of the run that holds the lock and is
// never removed (removing it would let two runs lock two different files).
#pragma once

#include <sys/types.h>

#include <string>

class TRunLock {
 public:
  TRunLock() = default;
  ~TRunLock() { Release(); }
  TRunLock(const TRunLock&) = delete;
  TRunLock& operator=(const TRunLock&) = delete;

  enum class Result { kLocked, kHeldElsewhere, kNoLockFile };

  // Takes the lock for the configuration file at the path, without waiting.
  // kHeldElsewhere: another run holds it (`holder` receives its PID, or 0
  // when it cannot be read). kNoLockFile: the lock file cannot be made
  // (`why` says why); the run goes on without it.
  // With `may_create` false (a run that must add no file, as the dry run),
  // the configuration file itself carries the lock.
  Result Take(const std::string& configuration_file, pid_t* holder, std::string* why, bool may_create = true);
  void Release();

  // The lock file for a configuration file.
  static std::string PathFor(const std::string& configuration_file);

 private:
  int fd_ = -1;
};
