// The program as started from a desktop or a scheduler: under a real X server
// (Xvfb, no window manager, so nothing ever gives the window the focus) the
// title the X server holds and an unattended run that starts and ends the
// program by itself; and with a display variable naming no server, a run on
// the console.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The current environment without the display and Qt platform variables,
// plus the given ones.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& set) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "QT_QPA_PLATFORM" || set.count(name)) continue;
    result.push_back(text);
  }
  for (const auto& [name, value] : set) result.push_back(name + "=" + value);
  return result;
}

// Starts a program (searched on PATH) with the environment given; its
// standard output and error go to the files named (or /dev/null). Returns
// the process id, or -1.
pid_t Spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
            const std::string& out = "/dev/null", const std::string& err = "/dev/null", int keep_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&actions, keep_fd, keep_fd);
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits at most the given time for the process to end; returns its exit
// status, or -1 after killing it when it did not end (or did not exit).
int WaitExit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The standard output of a short command (an X client tool).
std::string Output(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                   const TempDir& dir) {
  const std::string out = dir / "tool.out";
  const pid_t pid = Spawn(arguments, environment, out);
  if (pid < 0 || WaitExit(pid, std::chrono::seconds(10)) != 0) return "";
  return dir.Read("tool.out");
}

bool OnPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// An X server of the test's own on a display number it picks itself, with no
// window manager; stopped when the test ends. It must not reset when its last
// client leaves: a connection made during a reset is refused.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-noreset", "-screen", "0", "800x600x24"},
                 ChildEnvironment({}), "/dev/null", "/dev/null", fds[1]);
    close(fds[1]);
    // Xvfb writes the display number once it takes connections.
    std::string number;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (pid_ > 0 && Clock::now() < deadline && number.find('\n') == std::string::npos) {
      pollfd ready{fds[0], POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      char buffer[16];
      const ssize_t got = read(fds[0], buffer, sizeof buffer);
      if (got <= 0) break;
      number.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    if (number.find('\n') != std::string::npos) display_ = ":" + number.substr(0, number.find('\n'));
  }
  ~Xvfb() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (WaitExit(pid_, std::chrono::seconds(10)) == -1) kill(pid_, SIGKILL);
  }
  // ":N", or empty when the server did not start.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A node with an empty outbound: a run has nothing to send.
void WriteIdleNode(const TempDir& dir) {
  dir.Write("OUT/.keep", "");
  dir.Write("braxolin.ini", "OUTBOUND " + (dir / "OUT") + "\r\nLOGFILE " + (dir / "LOG.TXT") + "\r\n");
}

// The window's title as the X server holds it (the EWMH name in UTF-8), read
// while the window exists; empty when no such window appeared in time.
std::string WindowTitle(const std::vector<std::string>& environment, const TempDir& dir) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    std::istringstream tree(Output({"xwininfo", "-root", "-tree"}, environment, dir));
    for (std::string line; std::getline(tree, line);) {
      if (line.find("\"Braxolin 1.00") == std::string::npos) continue;
      std::istringstream words(line);
      std::string id;
      words >> id;
      const std::string property = Output({"xprop", "-id", id, "_NET_WM_NAME"}, environment, dir);
      const size_t open = property.find('"');
      const size_t close = property.rfind('"');
      if (open != std::string::npos && close > open) return property.substr(open + 1, close - open - 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "";
}

TEST(X11ProgramTest, TitleIsExactAndAnUnattendedRunStartsAndEndsWithoutTheFocus) {
  if (!OnPath("Xvfb") || !OnPath("xwininfo") || !OnPath("xprop")) GTEST_SKIP() << "Xvfb or x11-utils missing";
  Xvfb server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  TempDir dir;
  WriteIdleNode(dir);
  const auto environment = ChildEnvironment({{"DISPLAY", server.display()}});
  ASSERT_NE(Output({"xwininfo", "-root"}, environment, dir), "") << "no connection to Xvfb";
  const auto started = Clock::now();
  const pid_t program =
      Spawn({BRAXOLIN_BINARY, dir / "braxolin.ini", "/AUTO"}, environment, dir / "out.txt", dir / "err.txt");
  ASSERT_GT(program, 0);

  EXPECT_EQ(WindowTitle(environment, dir), "Braxolin 1.00 (WinSock)");
  EXPECT_EQ(WaitExit(program, std::chrono::seconds(60)), 0) << dir.Read("err.txt");
  // The window stays two seconds after the run before it closes.
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(1900));
  const std::string log = dir.Read("LOG.TXT");
  EXPECT_EQ(CountOf(log, "-- Nothing to send\r\n"), 1) << log;
  EXPECT_EQ(CountOf(log, "== Logfile closed "), 1) << log;
  EXPECT_EQ(dir.Read("out.txt"), "") << "the run went to the console, not the window: " << dir.Read("err.txt");
}

// A display variable left over from a session that is gone (cron, a user
// unit, ssh): the program says so in one line and runs on the console.
TEST(X11ProgramTest, DisplayThatCannotBeOpenedGivesAConsoleRun) {
  const std::vector<std::map<std::string, std::string>> cases = {
      {{"DISPLAY", ":987"}},
      {{"WAYLAND_DISPLAY", "braxolin-no-such-compositor"}},
      {{"DISPLAY", ":987"}, {"WAYLAND_DISPLAY", "braxolin-no-such-compositor"}},
  };
  for (const auto& variables : cases) {
    SCOPED_TRACE(variables.begin()->first + "=" + variables.begin()->second);
    TempDir dir;
    WriteIdleNode(dir);
    const pid_t program = Spawn({BRAXOLIN_BINARY, dir / "braxolin.ini", "/AUTO"}, ChildEnvironment(variables),
                                dir / "out.txt", dir / "err.txt");
    ASSERT_GT(program, 0);
    EXPECT_EQ(WaitExit(program, std::chrono::seconds(60)), 0);
    EXPECT_NE(dir.Read("out.txt").find("-- Nothing to send"), std::string::npos) << dir.Read("out.txt");
    const std::string error = dir.Read("err.txt");
    EXPECT_EQ(CountOf(error, "\n"), 1) << error;
    EXPECT_NE(error.find("cannot open the display"), std::string::npos) << error;
  }
}

}  // namespace
