#include "dialup/pppd_backend.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

#include "dialup/ppp_processes.h"
#include "platform/child_process.h"
#include "platform/files.h"

extern char** environ;

namespace {

// pppd's exit status when the connect script failed.
constexpr int kConnectScriptFailed = 8;
// pppd writes little; this keeps a runaway connect script from filling memory.
constexpr std::size_t kOutputLimit = 256 * 1024;

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool IsHiddenOrBackup(const std::string& name) {
  if (name.empty() || name[0] == '.') return true;
  for (const char* tail : {"~", ".bak", ".orig", ".dpkg-old", ".dpkg-dist", ".dpkg-new"}) {
    if (EndsWith(name, tail)) return true;
  }
  return false;
}

bool IsPlainFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsExecutableFile(const std::string& path) { return IsPlainFile(path) && access(path.c_str(), X_OK) == 0; }

bool IsWordCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// The word as a whole word: "abort on (BUSY)" and "BUSY" count, "BUSYNESS"
// does not.
bool HoldsWord(const std::string& text, const std::string& word) {
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool starts = at == 0 || !IsWordCharacter(text[at - 1]);
    const std::size_t end = at + word.size();
    const bool ends = end == text.size() || !IsWordCharacter(text[end]);
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace

PppdBackend::PppdBackend(PppdPaths paths) : paths_(std::move(paths)) {}

PppdBackend::~PppdBackend() {
  for (auto& [handle, dial] : dials_) CloseDescriptors(dial);
}

std::string PppdBackend::FindProgram() const {
  if (!paths_.Program.empty()) return IsExecutableFile(paths_.Program) ? paths_.Program : std::string();
  std::vector<std::string> directories;
  if (const char* path = std::getenv("PATH")) {
    const std::string list = path;
    std::size_t start = 0;
    while (start <= list.size()) {
      std::size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      // An empty component would mean the working directory: not searched.
      if (end > start) directories.push_back(list.substr(start, end - start));
      start = end + 1;
    }
  }
  directories.insert(directories.end(), paths_.SbinDirs.begin(), paths_.SbinDirs.end());
  for (const std::string& directory : directories) {
    const std::string candidate = directory + "/pppd";
    if (directory[0] == '/' && IsExecutableFile(candidate)) return candidate;
  }
  return std::string();
}

std::string PppdBackend::Description() const { return FindProgram(); }

std::uint32_t PppdBackend::ListEntries(std::vector<std::string>& names) {
  names.clear();
  if (FindProgram().empty()) return kDialErrorNotInstalled;
  int error = 0;
  for (const std::string& name : EntryNames(paths_.PeersDir, &error)) {
    if (!IsHiddenOrBackup(name) && IsPlainFile(paths_.PeersDir + "/" + name)) names.push_back(name);
  }
  if (error != 0) return kDialErrorNotInstalled;
  std::sort(names.begin(), names.end());
  return 0;
}

bool PppdBackend::IsEntry(const std::string& name) {
  std::vector<std::string> names;
  if (ListEntries(names) != 0) return false;
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::uint32_t PppdBackend::ListConnections(std::vector<TDialConnection>& connections) {
  connections.clear();
  std::vector<std::string> names;
  const std::uint32_t result = ListEntries(names);
  if (result != 0) return result;
  for (const std::string& name : names) {
    const std::string link = PeerLinkName(paths_.PeersDir + "/" + name).value_or(name);
    std::optional<pid_t> pid = PppdFromPidFile(paths_.RunDir + "/ppp-" + link + ".pid", paths_.ProcDir);
    if (!pid) {
      const std::vector<pid_t> running = PppdsOfPeer(paths_.ProcDir, name);
      if (!running.empty()) pid = running.front();
    }
    if (pid) connections.push_back({*pid, name});
  }
  return 0;
}

std::uint32_t PppdBackend::GetEntryParams(TDialParams& params, bool& password_saved) {
  // The secrets stay in pppd's files; there is nothing to read here.
  password_saved = true;
  return IsEntry(params.EntryName) ? 0 : kDialErrorNoSuchEntry;
}

std::uint32_t PppdBackend::SetEntryParams(const TDialParams& params, bool remove_password) {
  (void)remove_password;
  // Braxolin writes nothing into pppd's configuration.
  return IsEntry(params.EntryName) ? 0 : kDialErrorNoSuchEntry;
}

std::uint32_t PppdBackend::Dial(const TDialParams& params, DialHandle& handle) {
  ReapAbandoned();
  // Only a listed peer: a plain file name of the peers directory.
  if (!IsEntry(params.EntryName)) return kDialErrorNoSuchEntry;
  const std::string program = FindProgram();
  if (program.empty()) return kDialErrorNotInstalled;

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return kDialErrorCannotStart;
  fcntl(pipe_fds[0], F_SETFL, fcntl(pipe_fds[0], F_GETFL) | O_NONBLOCK);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!params.WorkingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, params.WorkingDirectory.c_str());
  posix_spawnattr_t attributes;
  InitDefaultSignalAttributes(&attributes);

  std::string peer = params.EntryName;
  std::string call = "call";
  std::string updetach = "updetach";
  std::string program_arg = program;
  char* argv[] = {program_arg.data(), call.data(), peer.data(), updetach.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    return kDialErrorCannotStart;
  }

  OwnDial dial;
  dial.peer = params.EntryName;
  dial.child = pid;
  dial.output_fd = pipe_fds[0];
  dial.pid_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  dials_[pid] = std::move(dial);
  handle = pid;
  return 0;
}

void PppdBackend::ReadOutput(OwnDial& dial) {
  if (dial.output_fd < 0) return;
  char buffer[4096];
  for (;;) {
    const ssize_t count = read(dial.output_fd, buffer, sizeof buffer);
    if (count == 0) {
      // Nothing more can come, and a pipe at its end would wake every wait.
      close(dial.output_fd);
      dial.output_fd = -1;
    }
    if (count <= 0) break;
    dial.output.append(buffer, static_cast<std::size_t>(count));
    if (dial.output.size() > kOutputLimit) dial.output.erase(0, dial.output.size() - kOutputLimit / 2);
  }
}

TDialEvent PppdBackend::FinishDial(OwnDial& dial, int status) {
  if (!WIFEXITED(status)) return {kDialStateDisconnected, kDialErrorLinkLost};
  const int code = WEXITSTATUS(status);
  if (code == 0) {
    // updetach: the link is up and carried on by pppd's detached copy.
    std::vector<TDialConnection> connections;
    ListConnections(connections);
    for (const TDialConnection& connection : connections) {
      if (connection.EntryName != dial.peer) continue;
      dial.link = static_cast<pid_t>(connection.Handle);
      return {kDialStateConnected, 0};
    }
    return {kDialStateDisconnected, kDialErrorLinkLost};
  }
  if (code == kConnectScriptFailed && HoldsWord(dial.output, "BUSY")) return {kDialStateDisconnected, kDialErrorBusy};
  return {kDialStateDisconnected, kDialErrorExitBase + static_cast<std::uint32_t>(code)};
}

void PppdBackend::PollDialEvents(DialHandle handle, std::vector<TDialEvent>& events) {
  ReapAbandoned();
  const auto found = dials_.find(handle);
  if (found == dials_.end() || found->second.finished) return;
  OwnDial& dial = found->second;
  ReadOutput(dial);
  int status = 0;
  const pid_t ended = waitpid(dial.child, &status, WNOHANG);
  if (ended == 0) return;
  ReadOutput(dial);
  CloseDescriptors(dial);
  dial.finished = true;
  events.push_back(ended == dial.child ? FinishDial(dial, status) : TDialEvent{kDialStateDisconnected, kDialErrorLinkLost});
  dial.output.clear();
}

void PppdBackend::DialDescriptors(DialHandle handle, std::vector<int>& descriptors) {
  const auto found = dials_.find(handle);
  if (found == dials_.end() || found->second.finished) return;
  for (const int fd : {found->second.output_fd, found->second.pid_fd}) {
    if (fd >= 0) descriptors.push_back(fd);
  }
}

void PppdBackend::CloseDescriptors(OwnDial& dial) {
  for (int* fd : {&dial.output_fd, &dial.pid_fd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void PppdBackend::HangUp(DialHandle handle) {
  ReapAbandoned();
  const auto found = dials_.find(handle);
  if (found == dials_.end()) {
    // A connection this backend did not start: signal it only while the pid
    // still belongs to a pppd.
    if (handle > 0 && IsPppdProcess(paths_.ProcDir, static_cast<pid_t>(handle))) kill(static_cast<pid_t>(handle), SIGTERM);
    return;
  }
  // A pppd that has just brought the link up has to be seen as such, so
  // that its detached copy is the one told to stop.
  std::vector<TDialEvent> ignored;
  PollDialEvents(handle, ignored);
  OwnDial& dial = found->second;
  if (!dial.finished) {
    kill(dial.child, SIGTERM);
    abandoned_.push_back(dial.child);
    CloseDescriptors(dial);
  }
  if (dial.link > 0 && IsPppdProcess(paths_.ProcDir, dial.link)) kill(dial.link, SIGTERM);
  dials_.erase(found);
  ReapAbandoned();
}

void PppdBackend::ReapAbandoned() {
  std::erase_if(abandoned_, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}

DialUpBackend& SystemDialUp() {
  static PppdBackend backend;
  return backend;
}
