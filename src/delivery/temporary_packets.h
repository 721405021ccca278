// The packets made from stored messages (MSG2PKT) live only while their
// message is being mailed and finished. They are made in a directory of
// their own in the run's directory (in the system's temporary directory when
// the run may not write there), named after the process that made them
// (BRAXOLIN.<pid>.TMP), so that none is ever mistaken for another file:
// what a context made is removed when it ends, on every way out, and what a
// killed process left behind is removed by the next context that makes a
// packet or ends.
#pragma once

#include <string>
#include <vector>

#include "platform/env.h"

class TTemporaryPackets {
 public:
  TTemporaryPackets(Env& env, std::string run_directory) : env_(env), run_directory_(std::move(run_directory)) {}
  // Removes every packet this context made, and the directories of
  // processes that no longer exist.
  ~TTemporaryPackets();
  TTemporaryPackets(const TTemporaryPackets&) = delete;
  TTemporaryPackets& operator=(const TTemporaryPackets&) = delete;

  // Makes the packets in `directory` instead of the run's directory (before
  // any is made).
  void MakeIn(std::string directory) { run_directory_ = std::move(directory); }

  // A path for a new packet with a fresh random name (nothing is made yet).
  std::string NewPath();
  // Creates the packet file at `*path` as a new file, never over an existing
  // one: while the name is taken, another is drawn into `*path`. Returns the
  // descriptor to write it through, or -1.
  int Create(std::string* path);
  // Removes a packet made here (once it has been mailed).
  void Remove(const std::string& path);

  // This process's directory, ending in "/".
  std::string Directory() const;

 private:
  // Where the packet directories go, ending in "/".
  std::string BaseDirectory() const;

  Env& env_;
  std::string run_directory_;
  std::vector<std::string> made_;
  bool orphans_removed_ = false;
};
