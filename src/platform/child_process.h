// A program that the run starts itself, without a shell: we write its
// standard input through a pipe, keep what it writes on standard error and
// discard its standard output (on the console that is our log) unless asked
// to keep it. Every wait blocks on the pipes and the child's end (a pidfd)
// with a deadline on the steady clock, and a stop ends it at once.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/event_wait.h"

// How a wait for the child goes on: at most `patience` without progress
// (a byte taken, the child's end), ended by a stop of `events`. `pass`, when
// set, runs before every wait (a countdown on the display) and returns the
// moment it wants to run again (kNoDeadline: only when something happens).
struct ChildWait {
  std::chrono::milliseconds patience;
  EventWait events;
  std::function<std::int64_t()> pass;
};

// What becomes of the child's standard output.
enum class ChildOutput { kDiscard, kKeep };

// kOwn: the child leads a process group of its own, and ending it ends
// every process of that group (the helpers it started) as well.
enum class ChildGroup { kShared, kOwn };

enum class ChildWaitResult {
  kDone,         // everything written, or the child ended
  kInputClosed,  // the child closed its standard input before taking it all
  kTimedOut,
  kStopped,      // the run was asked to stop
};

class ChildProcess {
 public:
  ChildProcess() = default;
  // A child still running is ended (see Kill).
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The directory the child is started in, and that a relative program
  // name with a "/" is taken from. Unset: this process's working directory.
  void SetWorkingDirectory(std::string directory) { working_directory_ = std::move(directory); }

  // Starts `program` with `arguments` (the first is the program's own name).
  // A program name without "/" is searched on PATH. Returns 0, or the error
  // number of why it could not start (ENOENT, EACCES, ...; also when the
  // working directory cannot be entered).
  // With ChildOutput::kKeep its standard output is kept (see Output).
  int Start(const std::string& program, const std::vector<std::string>& arguments,
            ChildOutput output = ChildOutput::kDiscard, ChildGroup group = ChildGroup::kShared);

  // Writes all of `bytes` to the child's standard input.
  ChildWaitResult Write(std::string_view bytes, const ChildWait& wait);
  // Closes the child's standard input: the end of what it reads.
  void CloseInput();
  // Waits until the child has ended; then ExitStatus holds its status.
  ChildWaitResult WaitForExit(const ChildWait& wait);
  // Asks the child to end (SIGTERM), and after a second forces it
  // (SIGKILL); reaps it. With ChildGroup::kOwn the signals go to its whole
  // process group, and what is left of the group once the child has ended
  // is killed too.
  void Kill();

  bool Running() const { return pid_ > 0 && !ended_; }
  // The wait status (as waitpid gives it) once the child has ended.
  int ExitStatus() const { return status_; }
  // What the child wrote on standard error (its first 8 KiB).
  const std::string& ErrorOutput() const { return error_output_; }
  // What it wrote on standard output when kept (its first 64 KiB); a
  // secret, perhaps: what is left behind is overwritten.
  std::string TakeOutput();

 private:
  // Blocks until the pipes are ready (standard input writable when
  // `want_write`), the child ends, or `wait` ends first (its stop, the
  // patience from `since`, the moment `pass` asked for); then takes up
  // standard error.
  void Await(const ChildWait& wait, std::int64_t since, bool want_write);
  // Takes up what standard error and a kept standard output hold.
  void ReadErrorOutput();
  bool Reap(int flags);
  // Whether the child has ended, without reaping it: until it is reaped its
  // number, and so its process group's, cannot be taken by another process.
  bool Ended() const;
  void Signal(int signal) const;

  std::string working_directory_;
  pid_t pid_ = -1;
  bool ended_ = false;
  bool own_group_ = false;
  int status_ = 0;
  int input_fd_ = -1;
  int error_fd_ = -1;
  int pid_fd_ = -1;  // readable once the child has ended; -1 without one
  int output_fd_ = -1;
  std::string error_output_;
  std::string output_;
};

// Makes spawn attributes under which a child starts with every signal's
// default handling and nothing blocked, whatever this process ignores or
// blocks. The caller destroys them.
void InitDefaultSignalAttributes(posix_spawnattr_t* attributes);

// The exit status as a sentence for the log: "exit status 75",
// "ended by signal 9".
std::string DescribeExitStatus(int wait_status);
