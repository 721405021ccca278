// The flow files' clean-up with real runs of the program against the test
// SMTP server: a journal left by a killed run is applied by the next run
// (nothing accepted goes out again, nothing else leaves the flow file), a
// tosser that queues files between two runs loses none of them, and a file
// that cannot be deleted stays queued, with the reason in the log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/program_run.h"
#include "support/smtp_server.h"
#include "support/temp_dir.h"

namespace {

constexpr uid_t kNobody = 65534;

class FlowJournalRunTest : public ::testing::Test {
 protected:
  void WriteConfig(int mail_pause_ms) {
    dir_.Write("BRAXOLIN.INI", "OURZONE 2\nOUTBOUND " + dir_ / "out" +
                                   "\nREDIRECT 2:236/100 node100@example.net Hundred Sysop\n"
                                   "FROMEMAIL journal@example.org\nSUBJECT File $FILENAME$\nHOST " +
                                   server_.HostText() + "\nNETTIMEOUT 20\nMAILPAUSE " + std::to_string(mail_pause_ms) +
                                   "\n");
  }

  // Starts a console run; as `nobody` when the test runs as root and
  // `as_nobody` is set.
  pid_t Start(bool as_nobody = false) {
    const std::string log = dir_ / ("run" + std::to_string(++runs_) + ".log");
    return StartConsoleRun(dir_ / "BRAXOLIN.INI", log, [as_nobody] {
      return !as_nobody || geteuid() != 0 ||
             (setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0);
    });
  }

  // A whole run: its exit status and its log.
  int Run(bool as_nobody = false) {
    const pid_t pid = Start(as_nobody);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string LastLog() const { return ReadFileBytes(dir_ / ("run" + std::to_string(runs_) + ".log")); }

  // Waits (bounded) until the path exists, or is gone.
  static bool Becomes(const std::string& path, bool exists) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::filesystem::exists(path) != exists) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  static bool Appears(const std::string& path) { return Becomes(path, true); }
  static bool Goes(const std::string& path) { return Becomes(path, false); }

  // How many accepted messages carry the subject of the file.
  int MailsOf(const std::string& name) const {
    int count = 0;
    for (const TestSmtpServer::Message& message : server_.Messages()) {
      if (message.content.find("Subject: File " + name + "\r\n") != std::string::npos) ++count;
    }
    return count;
  }

  std::vector<std::string> LeftInOutbound() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "out")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
  TestSmtpServer server_;
  int runs_ = 0;
};

TEST_F(FlowJournalRunTest, JournalOfAKilledRunIsAppliedByTheNextRun) {
  dir_.Write("files/A.BIN", "first");
  dir_.Write("files/B.BIN", "second");
  const std::string flow = "^" + dir_ / "files/A.BIN\r\n" + dir_ / "files/B.BIN\r\n";
  dir_.Write("out/00EC0064.FLO", flow);
  WriteConfig(10000);  // a long pause after the first mail, to be killed in
  const pid_t killed = Start();
  // The file goes once its record is in the journal; the pause follows.
  ASSERT_TRUE(Appears(dir_ / "out/00EC0064.FLJ"));
  ASSERT_TRUE(Goes(dir_ / "files/A.BIN"));
  kill(killed, SIGKILL);
  waitpid(killed, nullptr, 0);

  // What a mailer would read meanwhile: the old flow file, whole, and the
  // node still busy.
  EXPECT_EQ(dir_.Read("out/00EC0064.FLO"), flow);
  EXPECT_EQ(LeftInOutbound(), (std::vector<std::string>{"00EC0064.BSY", "00EC0064.FLJ", "00EC0064.FLO"}));
  EXPECT_EQ(MailsOf("A.BIN"), 1);

  WriteConfig(0);
  EXPECT_EQ(Run(), 0) << LastLog();
  EXPECT_NE(LastLog().find("-- Applying the journal " + dir_ / "out/00EC0064.FLJ of a run that ended early"),
            std::string::npos)
      << LastLog();
  EXPECT_EQ(MailsOf("A.BIN"), 1) << "accepted before the kill, mailed again";
  EXPECT_EQ(MailsOf("B.BIN"), 1);
  EXPECT_TRUE(LeftInOutbound().empty()) << LastLog();
  EXPECT_TRUE(dir_.Exists("files/B.BIN"));
}

// A tosser queues a file anew under the name of one that a run mailed and
// deleted: the next run must mail it, not take its line for the old one.
TEST_F(FlowJournalRunTest, TosserQueueingBetweenRunsLosesNothing) {
  const std::string missing = dir_ / "files/MISSING.BIN";
  dir_.Write("files/NODELIST.ZIP", "week 1");
  dir_.Write("out/00EC0064.FLO", "^" + dir_ / "files/NODELIST.ZIP\r\n" + missing + "\r\n");
  WriteConfig(0);
  ASSERT_EQ(Run(), 0) << LastLog();
  EXPECT_EQ(dir_.Read("out/00EC0064.FLO"), missing + "\r\n");
  EXPECT_FALSE(dir_.Exists("files/NODELIST.ZIP"));

  const std::string tosser = "printf 'week 2' > \"$1/files/NODELIST.ZIP\" && printf 'nodediff' > \"$1/files/DIFF.ZIP\" && "
                             "printf '^%s\\r\\n%s\\r\\n' \"$1/files/NODELIST.ZIP\" \"$1/files/DIFF.ZIP\" >> "
                             "\"$1/out/00EC0064.FLO\"";
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", tosser.c_str(), "sh", dir_.path().substr(0, dir_.path().size() - 1).c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  ASSERT_EQ(Run(), 0) << LastLog();
  EXPECT_EQ(MailsOf("NODELIST.ZIP"), 2);
  EXPECT_EQ(MailsOf("DIFF.ZIP"), 1);
  EXPECT_NE(server_.Messages().back().content.find("bm9kZWRpZmY="), std::string::npos);  // "nodediff"
  EXPECT_EQ(dir_.Read("out/00EC0064.FLO"), missing + "\r\n");
  EXPECT_FALSE(dir_.Exists("files/NODELIST.ZIP"));
  EXPECT_TRUE(dir_.Exists("files/DIFF.ZIP"));
}

// A file in a directory the run may not write to (run as a user for whom
// that holds even when the test runs as root).
TEST_F(FlowJournalRunTest, FileThatCannotBeDeletedStaysQueued) {
  dir_.Write("area/LOCKED.BIN", "locked");
  dir_.Write("files/FREE.BIN", "free");
  const std::string locked_line = "^" + dir_ / "area/LOCKED.BIN";
  dir_.Write("out/00EC0064.FLO", locked_line + "\r\n^" + dir_ / "files/FREE.BIN\r\n");
  WriteConfig(0);
  for (const char* writable : {"", "out", "files"}) chmod((dir_ / writable).c_str(), 0777);
  chmod((dir_ / "BRAXOLIN.INI").c_str(), 0644);
  chmod((dir_ / "area").c_str(), 0555);

  Run(/*as_nobody=*/true);
  const std::string log = LastLog();
  EXPECT_NE(log.find("-- Could not delete " + dir_ / "area/LOCKED.BIN: Permission denied"), std::string::npos) << log;
  EXPECT_NE(log.find("-- " + dir_ / "area/LOCKED.BIN stays queued"), std::string::npos) << log;
  EXPECT_EQ(dir_.Read("out/00EC0064.FLO"), locked_line + "\r\n");
  EXPECT_TRUE(dir_.Exists("area/LOCKED.BIN"));
  EXPECT_FALSE(dir_.Exists("files/FREE.BIN"));

  // Once the area may be written, the next run mails it again and cleans up.
  chmod((dir_ / "area").c_str(), 0777);
  EXPECT_EQ(Run(/*as_nobody=*/true), 0) << LastLog();
  EXPECT_EQ(MailsOf("LOCKED.BIN"), 2);
  EXPECT_FALSE(dir_.Exists("area/LOCKED.BIN"));
  EXPECT_TRUE(LeftInOutbound().empty()) << LastLog();
}

}  // namespace
