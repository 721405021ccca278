// The busy flag of a node (its base name with the extension BSY, next to its
// flow files). While Braxolin rewrites a node's flow file it holds the flag,
// so that a tosser or mailer that honours it does not append to the file at
// the same moment.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

// How long to wait while another program holds a node's flag, and what to
// do between two looks (let the window handle its events).
struct BusyWait {
  std::chrono::milliseconds patience{5000};
  std::function<void()> between_tries;
};

class TNodeBusyFlag {
 public:
  TNodeBusyFlag() = default;
  ~TNodeBusyFlag() { Release(); }
  TNodeBusyFlag(const TNodeBusyFlag&) = delete;
  TNodeBusyFlag& operator=(const TNodeBusyFlag&) = delete;

  // The flag's path for a flow file as it is on disk (its extension's letter
  // case follows the flow file's).
  static std::string PathFor(const std::string& flow_file_on_disk);

  // Creates the flag (O_CREAT|O_EXCL, holding our PID), waiting up to the
  // patience while another program holds one. False when the flag could not
  // be had.
  bool Acquire(const std::string& flow_file_on_disk, const BusyWait& wait);
  // Removes the flag, only when it is still the one we created.
  void Release();

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};
