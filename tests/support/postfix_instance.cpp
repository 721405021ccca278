#include "support/postfix_instance.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

const char kMasterServices[] =
    "pickup    unix  n  -  n  60    1  pickup\n"
    "cleanup   unix  n  -  n  -     0  cleanup\n"
    "qmgr      unix  n  -  n  300   1  qmgr\n"
    "rewrite   unix  -  -  n  -     -  trivial-rewrite\n"
    "bounce    unix  -  -  n  -     0  bounce\n"
    "defer     unix  -  -  n  -     0  bounce\n"
    "trace     unix  -  -  n  -     0  bounce\n"
    "verify    unix  -  -  n  -     1  verify\n"
    "flush     unix  n  -  n  1000? 0  flush\n"
    "proxymap  unix  -  -  n  -     -  proxymap\n"
    "smtp      unix  -  -  n  -     -  smtp\n"
    "relay     unix  -  -  n  -     -  smtp\n"
    "showq     unix  n  -  n  -     -  showq\n"
    "error     unix  -  -  n  -     -  error\n"
    "retry     unix  -  -  n  -     -  error\n"
    "discard   unix  -  -  n  -     -  discard\n"
    "anvil     unix  -  -  n  -     1  anvil\n"
    "scache    unix  -  -  n  -     1  scache\n"
    "postlog   unix-dgram n - n -   1  postlogd\n";

std::string MainConfiguration(const std::string& base, int relay_port) {
  return "compatibility_level = 3.6\n"
         "queue_directory = " + base + "queue\n"
         "data_directory = " + base + "data\n"
         "maillog_file = " + base + "maillog\n"
         "maillog_file_prefixes = " + base + "\n"
         "myhostname = postfix-test.localdomain\n"
         "inet_interfaces = loopback-only\n"
         "inet_protocols = ipv4\n"
         "mydestination =\n"
         "alias_maps =\n"
         "alias_database =\n"
         "relayhost = [127.0.0.1]:" + std::to_string(relay_port) + "\n"
         "smtp_tls_security_level = none\n"
         "smtp_dns_support_level = disabled\n";
}

pid_t Spawn(const std::vector<std::string>& words) {
  std::vector<std::string> copy = words;
  std::vector<char*> argv;
  for (std::string& word : copy) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// The master daemon's process number once it runs (from its pid file), or -1.
pid_t RunningMaster(const TempDir& dir) {
  const std::string text = dir.Read("queue/pid/master.pid");
  const long pid = std::strtol(text.c_str(), nullptr, 10);
  if (pid <= 0) return -1;
  // A master that has ended but is not reaped yet counts as gone.
  const std::string stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
  const size_t state = stat.rfind(") ");
  if (state == std::string::npos || stat.compare(state + 2, 1, "Z") == 0) return -1;
  return static_cast<pid_t>(pid);
}

// Waits at most `seconds` for the child to end; true when it did.
bool Reap(pid_t pid, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

PostfixInstance::PostfixInstance(int relay_port) {
  if (geteuid() != 0) throw std::runtime_error("starting Postfix needs root");
  const passwd* owner = getpwnam("postfix");
  if (owner == nullptr) throw std::runtime_error("no postfix user (package postfix missing?)");
  const std::string base = dir_.path();
  // The daemons run as the postfix user and must reach the queue.
  chmod(base.c_str(), 0755);
  dir_.Write("etc/main.cf", MainConfiguration(base, relay_port));
  dir_.Write("etc/master.cf", kMasterServices);
  dir_.Write("maillog", "");
  mkdir((base + "queue").c_str(), 0755);
  mkdir((base + "data").c_str(), 0700);
  if (chown((base + "data").c_str(), owner->pw_uid, owner->pw_gid) != 0) {
    throw std::runtime_error("cannot hand the data directory to postfix");
  }
  master_ = Spawn({"/usr/sbin/postfix", "-c", base + "etc", "start-fg"});
  if (master_ < 0) throw std::runtime_error("cannot run /usr/sbin/postfix");
  // Up before anything else happens, so that stopping it always finds it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (RunningMaster(dir_) < 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

PostfixInstance::~PostfixInstance() {
  const pid_t master = RunningMaster(dir_);
  const pid_t stop = Spawn({"/usr/sbin/postfix", "-c", dir_.path() + "etc", "stop"});
  if (stop > 0 && !Reap(stop, 30)) {
    kill(stop, SIGKILL);
    waitpid(stop, nullptr, 0);
  }
  if (!Reap(master_, 30)) {
    kill(-master_, SIGKILL);
    waitpid(master_, nullptr, 0);
  }
  // However it went, no master of this instance outlives the test.
  if (master > 0 && RunningMaster(dir_) == master) kill(master, SIGKILL);
}
