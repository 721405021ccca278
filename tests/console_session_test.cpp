// The real program on the console against a test server: exit status after a
// failed delivery, SIGINT during a network wait, and the log file of a run
// killed midway.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/smtp_server.h"
#include "support/temp_dir.h"

namespace {

// The program running with --console on a configuration, its standard
// output collected line by line.
class ConsoleRun {
 public:
  explicit ConsoleRun(const std::string& config_path) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execl(BRAXOLIN_BINARY, "braxolin", "--console", config_path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
  }
  ~ConsoleRun() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }

  // Reads output until it holds `text` (from the offset `from` on) or the
  // program ended (at most `seconds`); returns whether the text came.
  bool WaitForOutput(const std::string& text, int seconds, std::size_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (output_.find(text, from) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd watch{out_, POLLIN, 0};
      if (poll(&watch, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t count = read(out_, buffer, sizeof buffer);
      if (count <= 0) break;
      output_.append(buffer, static_cast<size_t>(count));
    }
    return output_.find(text, from) != std::string::npos;
  }

  // Waits at most `seconds` for the program to end; its exit status, or -1.
  int WaitForExit(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (status_ < 0 && std::chrono::steady_clock::now() < deadline) {
      int raw = 0;
      if (waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (status_ >= 0) DrainOutput();
    return status_;
  }

  // Reads the output up to its end (the program has ended).
  void DrainOutput() {
    char buffer[4096];
    ssize_t count = 0;
    while ((count = read(out_, buffer, sizeof buffer)) > 0) output_.append(buffer, static_cast<size_t>(count));
  }

  void Interrupt() const { kill(pid_, SIGINT); }
  void Kill() const { kill(pid_, SIGKILL); }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string output_;
};

// A node with one packet queued for 2:236/100, redirected to e-mail.
std::string WriteNode(const TempDir& dir, const std::string& host, int net_timeout) {
  dir.Write("out/00EC0064.OUT", std::string(60, '\0'));
  dir.Write("node.ini", "OURZONE 2\nOUTBOUND " + dir.path() + "out\nFROMEMAIL me@example.org\nHOST " + host +
                            "\nNETTIMEOUT " + std::to_string(net_timeout) +
                            "\nREDIRECT 2:236/100 first@example.org First\n");
  return dir.path() + "node.ini";
}

// The dialogue ends normally (QUIT), but what the server refused stays
// queued, and the exit status tells so.
TEST(ConsoleSession, RefusedMessageExitsWithOne) {
  TempDir dir;
  TestSmtpServer server(TestSmtpServer::Mode::kRefuseData);
  ConsoleRun run(WriteNode(dir, server.HostText(), 1));
  const int status = run.WaitForExit(60);
  EXPECT_EQ(status, 1) << run.output();
  EXPECT_NE(run.output().find("<- 554 Transaction failed\n-- Server refused the message: 554 Transaction failed; "),
            std::string::npos)
      << run.output();
  EXPECT_NE(run.output().find("00EC0064.OUT left queued\n"), std::string::npos) << run.output();
  EXPECT_NE(run.output().find("<- 221 Bye\n"), std::string::npos) << run.output();
  EXPECT_TRUE(dir.Exists("out/00EC0064.OUT"));
}

TEST(ConsoleSession, InterruptDuringAWaitEndsTheRunPromptly) {
  TempDir dir;
  TestSmtpServer server(TestSmtpServer::Mode::kSilent);
  ConsoleRun run(WriteNode(dir, server.HostText(), 120));
  if (!run.WaitForOutput("-- Connecting\n", 30)) {
    run.WaitForExit(5);
    FAIL() << run.output();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // inside the wait for the greeting's reply
  run.Interrupt();
  // Far below NETTIMEOUT; the run itself ends within a pass of the wait.
  EXPECT_EQ(run.WaitForExit(3), 1) << run.output();
  EXPECT_NE(run.output().find("-- We were connected for"), std::string::npos) << run.output();
  EXPECT_TRUE(dir.Exists("out/00EC0064.OUT"));
}

// Killed (SIGKILL) while it waits for the reply to the second mail's MAIL
// FROM, the run leaves in its log file every line it logged before: the
// first mail accepted and its file deleted.
TEST(ConsoleSession, KilledRunLeavesItsLinesInTheLogFile) {
  TempDir dir;
  TestSmtpServer server(TestSmtpServer::Mode::kStallSecond);
  dir.Write("out/00EC0065.OUT", std::string(60, '\0'));
  const std::string config = WriteNode(dir, server.HostText(), 120);
  dir.Write("node.ini", dir.Read("node.ini") + "REDIRECT 2:236/101 second@example.org Second\nLOGFILE log.txt\n");
  ConsoleRun run(config);
  const bool first_sent = run.WaitForOutput("<- 250 OK queued as 1\n", 30);
  const std::size_t accepted = run.output().find("<- 250 OK queued as 1\n");
  if (!first_sent || !run.WaitForOutput("-> MAIL FROM:", 30, accepted)) {
    run.WaitForExit(5);
    FAIL() << run.output();
  }
  run.Kill();
  EXPECT_EQ(run.WaitForExit(10), 128) << "killed by the signal";
  const std::string log = dir.Read("log.txt");
  ASSERT_EQ(log.rfind("== Logfile opened ", 0), 0u) << log;
  EXPECT_NE(log.find("<- 250 OK queued as 1\r\n-- Message sent!\r\n-- Deleting: " + dir / "out/00EC0064.OUT" + "\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("== Logfile closed"), std::string::npos) << log;
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n") << "only whole lines";
  EXPECT_FALSE(dir.Exists("out/00EC0064.OUT"));
  EXPECT_TRUE(dir.Exists("out/00EC0065.OUT"));
}

}  // namespace
