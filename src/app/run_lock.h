// One run at a time per node: a run holds an advisory lock (flock) on each
// directory it works in (the outbound and the netmail directory) from
// before it looks at them until it ends. Every run of the same node locks
// the same directories, whoever runs it (root, the service's user, an
// operator) and whichever configuration file it reads; a second run finds
// a lock taken and does nothing. No lock file is made, so nothing is left
// behind beside the configuration.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class TRunLock {
 public:
  TRunLock() = default;
  ~TRunLock() { Release(); }
  TRunLock(const TRunLock&) = delete;
  TRunLock& operator=(const TRunLock&) = delete;

  enum class Result { kLocked, kHeldElsewhere, kNotLockable };

  // Takes the lock on every one of the directories that exists, without
  // waiting (empty names and missing directories are passed over: a run
  // finds nothing there to change). kHeldElsewhere: another run holds one
  // (`holder` receives its PID, or 0 when it cannot be found); nothing is
  // kept. kNotLockable: a directory cannot be opened or locked (`why` names
  // the first, anchored on the run's directory, and why); the run goes on
  // with the locks it has.
  Result Take(const std::string& run_directory, const std::vector<std::string>& directories, pid_t* holder,
              std::string* why);
  void Release();

 private:
  bool HoldsAlready(int fd) const;

  std::vector<int> fds_;
};
