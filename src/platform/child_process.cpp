#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace {

constexpr std::size_t kErrorOutputLimit = 8192;
constexpr std::size_t kOutputLimit = 64 * 1024;
constexpr auto kTermGrace = std::chrono::seconds(1);
// Without a pidfd (a kernel before 5.3) nothing tells of the child's end:
// waits for it look this often.
constexpr int kExitLookMilliseconds = 10;

using Clock = std::chrono::steady_clock;

int OpenPidFd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Writes to a pipe whose reader may be gone: EPIPE instead of a SIGPIPE that
// would end the program. The signal is blocked for this thread during the
// write and a pending one taken away again.
ssize_t WriteWithoutSigpipe(int fd, std::string_view bytes) {
  sigset_t pipe_signal;
  sigset_t previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  const ssize_t written = write(fd, bytes.data(), bytes.size());
  if (written < 0 && errno == EPIPE) {
    const int saved = errno;
    const timespec no_wait{0, 0};
    // The SIGPIPE raised by the failed write is still pending here; it must be consumed before the
    // old mask returns, or it would be delivered then.
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
    }
    // The last sigtimedwait fails with EAGAIN, which Write would mistake for a full pipe.
    errno = saved;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return written;
}

// Reads what a non-blocking pipe holds now into `kept`, up to `limit`
// bytes (the rest is read and dropped); closes the pipe at its end.
void ReadPipe(int& fd, std::string& kept, std::size_t limit) {
  char buffer[4096];
  while (fd >= 0) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) break;  // nothing more for now
    if (count == 0) {
      CloseFd(fd);
      break;
    }
    const std::size_t room = limit - std::min(limit, kept.size());
    kept.append(buffer, std::min(room, static_cast<std::size_t>(count)));
  }
  explicit_bzero(buffer, sizeof buffer);
}

// Standard input from the pipe, standard output discarded (or into its own
// pipe), standard error into the other pipe; nothing else of ours is
// inherited, and the child starts with default signal handling, in
// `directory` unless that is empty.
int Spawn(pid_t* pid, const std::string& program, const std::vector<std::string>& arguments,
          const std::string& directory, int input_fd, int output_fd, int error_fd, bool own_group) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input_fd, 0);
  if (output_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, error_fd, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  posix_spawnattr_t attributes;
  InitDefaultSignalAttributes(&attributes);
  if (own_group) {
    short flags = 0;
    posix_spawnattr_getflags(&attributes, &flags);
    posix_spawnattr_setflags(&attributes, static_cast<short>(flags | POSIX_SPAWN_SETPGROUP));
    posix_spawnattr_setpgroup(&attributes, 0);
  }

  std::vector<std::string> words = arguments;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const bool search_path = program.find('/') == std::string::npos;
  const std::string path = search_path ? program : PathOnDisk(directory, program);
  const int result = search_path ? posix_spawnp(pid, path.c_str(), &actions, &attributes, argv.data(), environ)
                                 : posix_spawn(pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return result;
}

}  // namespace

void InitDefaultSignalAttributes(posix_spawnattr_t* attributes) {
  posix_spawnattr_init(attributes);
  sigset_t all_signals;
  sigset_t no_signals;
  sigfillset(&all_signals);
  sigemptyset(&no_signals);
  posix_spawnattr_setsigdefault(attributes, &all_signals);
  posix_spawnattr_setsigmask(attributes, &no_signals);
  // The signal set and mask above take effect only with these flags.
  posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

ChildProcess::~ChildProcess() {
  if (Running()) Kill();
  CloseFd(input_fd_);
  CloseFd(error_fd_);
  CloseFd(pid_fd_);
  CloseFd(output_fd_);
  explicit_bzero(output_.data(), output_.size());
}

int ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                        ChildOutput output, ChildGroup group) {
  own_group_ = group == ChildGroup::kOwn;
  int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};  // input, error, output
  const int wanted = output == ChildOutput::kKeep ? 3 : 2;
  for (int i = 0; i < wanted; ++i) {
    if (pipe2(pipes[i], O_CLOEXEC) == 0) continue;
    const int saved = errno;
    for (int k = 0; k < i; ++k) {
      close(pipes[k][0]);
      close(pipes[k][1]);
    }
    return saved;
  }
  const int result =
      Spawn(&pid_, program, arguments, working_directory_, pipes[0][0], pipes[2][1], pipes[1][1], own_group_);
  CloseFd(pipes[0][0]);
  CloseFd(pipes[1][1]);
  CloseFd(pipes[2][1]);
  input_fd_ = pipes[0][1];
  error_fd_ = pipes[1][0];
  output_fd_ = pipes[2][0];
  for (const int fd : {input_fd_, error_fd_, output_fd_}) {
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  if (result != 0) {
    pid_ = -1;
    CloseFd(input_fd_);
    CloseFd(error_fd_);
    CloseFd(output_fd_);
  } else {
    pid_fd_ = OpenPidFd(pid_);  // close-on-exec by itself
  }
  return result;
}

void ChildProcess::ReadErrorOutput() {
  ReadPipe(error_fd_, error_output_, kErrorOutputLimit);
  ReadPipe(output_fd_, output_, kOutputLimit);
}

std::string ChildProcess::TakeOutput() {
  std::string taken(output_);
  explicit_bzero(output_.data(), output_.size());
  output_.clear();
  return taken;
}

void ChildProcess::Await(const ChildWait& wait, std::int64_t since, bool want_write) {
  std::int64_t deadline = since + wait.patience.count() + 1;
  if (wait.pass) deadline = std::min(deadline, wait.pass());
  pollfd watch[4];
  std::size_t count = 0;
  if (error_fd_ >= 0) watch[count++] = pollfd{error_fd_, POLLIN, 0};
  if (output_fd_ >= 0) watch[count++] = pollfd{output_fd_, POLLIN, 0};
  if (want_write && input_fd_ >= 0) watch[count++] = pollfd{input_fd_, POLLOUT, 0};
  if (!want_write && pid_fd_ >= 0) watch[count++] = pollfd{pid_fd_, POLLIN, 0};
  if (!want_write && pid_fd_ < 0) deadline = std::min(deadline, wait.events.Now() + kExitLookMilliseconds);
  wait.events.Until(deadline, watch, count);
  ReadErrorOutput();
}

ChildWaitResult ChildProcess::Write(std::string_view bytes, const ChildWait& wait) {
  std::int64_t last_progress = wait.events.Now();
  while (!bytes.empty()) {
    if (input_fd_ < 0) return ChildWaitResult::kInputClosed;
    const ssize_t written = WriteWithoutSigpipe(input_fd_, bytes);
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      last_progress = wait.events.Now();
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno != EAGAIN) {
      // EPIPE: the child no longer reads.
      CloseFd(input_fd_);
      return ChildWaitResult::kInputClosed;
    }
    if (wait.events.Stopped()) return ChildWaitResult::kStopped;
    if (wait.events.Now() - last_progress > wait.patience.count()) return ChildWaitResult::kTimedOut;
    Await(wait, last_progress, true);
  }
  return ChildWaitResult::kDone;
}

void ChildProcess::CloseInput() { CloseFd(input_fd_); }

bool ChildProcess::Reap(int flags) {
  // Once reaped, the pid may belong to another process, so it is not waited for again.
  if (pid_ <= 0 || ended_) return ended_;
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid_, &status, flags);
  } while (got < 0 && errno == EINTR);
  if (got == pid_) {
    ended_ = true;
    status_ = status;
  } else if (got < 0) {
    // Reaped elsewhere: the status is unknown, which counts as a failure.
    ended_ = true;
    // This value decodes as exit status 255.
    status_ = 0xFF00;
  }
  return ended_;
}

ChildWaitResult ChildProcess::WaitForExit(const ChildWait& wait) {
  const std::int64_t start = wait.events.Now();
  while (!Reap(WNOHANG)) {
    if (wait.events.Stopped()) return ChildWaitResult::kStopped;
    if (wait.events.Now() - start > wait.patience.count()) return ChildWaitResult::kTimedOut;
    Await(wait, start, false);
  }
  // What it wrote last, up to the end of the pipe (unless a process it left
  // behind still holds the pipe open).
  ReadErrorOutput();
  return ChildWaitResult::kDone;
}

bool ChildProcess::Ended() const {
  siginfo_t info{};
  int result;
  do {
    result = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (result < 0 && errno == EINTR);
  // An error: no such child of ours any more (reaped elsewhere).
  return result < 0 || info.si_pid == pid_;
}

void ChildProcess::Signal(int signal) const { kill(own_group_ ? -pid_ : pid_, signal); }

void ChildProcess::Kill() {
  CloseInput();
  if (!Running()) return;
  Signal(SIGTERM);
  const auto deadline = Clock::now() + kTermGrace;
  while (!Ended() && Clock::now() < deadline) {
    // Until the child's end or the grace runs out, whichever comes first.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd watch{pid_fd_, POLLIN, 0};
    if (pid_fd_ >= 0) {
      poll(&watch, 1, static_cast<int>(left) + 1);
    } else {
      poll(nullptr, 0, std::min(static_cast<int>(left) + 1, kExitLookMilliseconds));
    }
  }
  // The child is not reaped yet, so its group is still ours to signal.
  if (!Ended() || own_group_) Signal(SIGKILL);
  Reap(0);
  ReadErrorOutput();
}

std::string DescribeExitStatus(int wait_status) {
  if (WIFSIGNALED(wait_status)) return "ended by signal " + std::to_string(WTERMSIG(wait_status));
  return "exit status " + std::to_string(WEXITSTATUS(wait_status));
}
