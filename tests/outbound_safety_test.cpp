// Whole runs against the test SMTP server where the outbound must come to no
// harm: two runs started together, an outbound deep below the root, and
// temporary packets after a refused or stopped mail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/files.h"
#include "support/mail_fixture.h"
#include "support/program_dir.h"
#include "support/program_run.h"
#include "support/smtp_server.h"

namespace {

// The real program on the console, its output in a file.
struct ConsoleProcess {
  ConsoleProcess(const std::string& config, const std::string& output) : pid(StartConsoleRun(config, output)) {}
  ~ConsoleProcess() {
    if (status < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // The exit status, or -1 when it did not end within the seconds.
  int WaitForExit(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (status < 0 && std::chrono::steady_clock::now() < deadline) {
      int raw = 0;
      if (waitpid(pid, &raw, WNOHANG) == pid) {
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return status;
  }
  pid_t pid = -1;
  int status = -1;
};

// The directories of temporary packets in a program directory.
std::vector<std::string> TemporaryPacketDirectories(const std::string& program_directory) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(program_directory)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("BRAXOLIN.", 0) == 0 && name.size() > 13 && name.substr(name.size() - 4) == ".TMP") found.push_back(name);
  }
  return found;
}

TEST(OutboundSafety, TwoRunsStartedTogetherOneDeliversTheOtherDoesNothing) {
  TestSmtpServer server;
  TempDir dir;
  dir.Write("out/00EC0064.OUT", "packet one");
  dir.Write("out/00EC0064.CUT", "packet two");
  // The pause after each mail keeps the first run going while the second starts.
  dir.Write("BRAXOLIN.INI", "OURZONE 2\nOUTBOUND " + dir / "out" + "\nREDIRECT 2:236/100 node@example.org Node\n"
                            "HOST " + server.HostText() + "\nFROMEMAIL me@example.org\nMAILPAUSE 1500\nNETTIMEOUT 10\n");
  ConsoleProcess first(dir / "BRAXOLIN.INI", dir / "first.log");
  ConsoleProcess second(dir / "BRAXOLIN.INI", dir / "second.log");
  ASSERT_GE(first.WaitForExit(30), 0);
  ASSERT_GE(second.WaitForExit(30), 0);
  const std::string logs[] = {dir.Read("first.log"), dir.Read("second.log")};
  const pid_t pids[] = {first.pid, second.pid};
  const int statuses[] = {first.status, second.status};
  const int idle = logs[0].find("-- Another run is in progress") != std::string::npos ? 0 : 1;
  const int busy = 1 - idle;
  SCOPED_TRACE(logs[0] + "\n-----\n" + logs[1]);
  EXPECT_NE(logs[idle].find("-- Another run is in progress (PID " + std::to_string(pids[busy]) + "), nothing done\n"),
            std::string::npos);
  EXPECT_EQ(logs[idle].find("-- Scanning outbound"), std::string::npos) << "the second run looked at the outbound";
  EXPECT_EQ(statuses[idle], 1);
  EXPECT_EQ(logs[busy].find("-- Another run is in progress"), std::string::npos);
  EXPECT_EQ(statuses[busy], 0);
  EXPECT_EQ(server.Messages().size(), 2u) << "each packet mailed once";
  EXPECT_FALSE(dir.Exists("out/00EC0064.OUT"));
  EXPECT_FALSE(dir.Exists("out/00EC0064.CUT"));
  EXPECT_FALSE(dir.Exists("out/00EC0064.BSY"));
  EXPECT_FALSE(dir.Exists("BRAXOLIN.LCK")) << "the lock leaves no file";
}

// Directories deeper than any fixed-size path field: every step finds its
// file, and the clean-up happens where it belongs.
TEST(OutboundSafety, OutboundPathOfTwoHundredCharactersEndToEnd) {
  TestSmtpServer server;
  ProgramDirFixture program;
  const std::string deep = program.dir.path() + std::string(100, 'o') + "/" + std::string(80, 'u') + "/";
  const std::string out = deep + "outbound";
  ASSERT_GE(out.size(), 200u);
  WriteFileBytes(out + "/00EC0064.OUT", "the packet");
  WriteFileBytes(deep + "files/File.Zip", "the file");
  WriteFileBytes(out + "/00EC0064.FLO", "^" + deep + "files/File.Zip\r\n");
  WriteFileBytes(deep + "netmail/2.MSG", StoredMessage("Hello", 0x0100, "\x01MSGID: 2:236/1 1\rThe text\r"));
  WriteFileBytes(deep + "header.txt", "Header $FILENAME$\r\n");
  program.WriteConfig({"OURZONE 2", "OUTBOUND " + out, "NETMAIL " + deep + "netmail", "MSG2PKT",
                       "HEADERFILE " + deep + "header.txt", "REDIRECT 2:236/100 node@example.org Node",
                       "HOST " + server.HostText(), "FROMEMAIL me@example.org", "MAILPAUSE 0", "NETTIMEOUT 10",
                       "LOGFILE " + deep + "log.txt"});
  program.Run();
  SCOPED_TRACE(program.front.Joined());
  ASSERT_FALSE(program.form->RunFailed());
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 3u);
  for (const auto& message : messages) EXPECT_NE(message.content.find("Header "), std::string::npos);
  EXPECT_FALSE(program.front.HasLine("-- Unable to open " + deep + "files/File.Zip"));
  EXPECT_FALSE(PlainFileExists(kAbsoluteName, out + "/00EC0064.OUT"));
  EXPECT_FALSE(PlainFileExists(kAbsoluteName, out + "/00EC0064.FLO"));
  EXPECT_FALSE(PlainFileExists(kAbsoluteName, deep + "files/File.Zip"));
  EXPECT_FALSE(PlainFileExists(kAbsoluteName, out + "/00EC0064.BSY"));
  EXPECT_EQ(StoredAttributes(ReadFileBytes(deep + "netmail/2.MSG")), 0x0108);
  EXPECT_NE(ReadFileBytes(deep + "log.txt").find("-- Message sent!"), std::string::npos);
  EXPECT_TRUE(TemporaryPacketDirectories(program.dir.path()).empty());
}

// However the mail of a converted stored message ends, its packet goes.
TEST(OutboundSafety, NoTemporaryPacketAfterARefusedOrStoppedMail) {
  struct Case {
    const char* what;
    TestSmtpServer::Mode mode;
    bool stop;
  } cases[] = {
      {"refused", TestSmtpServer::Mode::kRefuseData, false},
      {"stopped", TestSmtpServer::Mode::kNormal, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestSmtpServer server(c.mode);
    ProgramDirFixture program;
    const std::string message = StoredMessage("Hello", 0x0100, "The text\r");
    program.dir.Write("netmail/2.MSG", message);
    program.WriteConfig({"OURZONE 2", "NETMAIL " + program.dir / "netmail", "MSG2PKT", "REDIRECT 2:236/100 node@example.org Node",
                         "HOST " + server.HostText(), "FROMEMAIL me@example.org", "MAILPAUSE 0", "NETTIMEOUT 3"});
    bool packet_seen = false;
    program.env.on_wait = [&] {
      if (!TemporaryPacketDirectories(program.dir.path()).empty()) packet_seen = true;
      if (c.stop && packet_seen) program.form->RequestStop();
    };
    program.Run();
    EXPECT_TRUE(packet_seen) << program.front.Joined();
    EXPECT_TRUE(program.form->RunFailed());
    EXPECT_TRUE(TemporaryPacketDirectories(program.dir.path()).empty()) << program.front.Joined();
    EXPECT_EQ(program.dir.Read("netmail/2.MSG"), message);
  }
}

// What a killed process left is removed by the next run that mails a
// converted message; another live process's packets stay.
TEST(OutboundSafety, PacketsOfAKilledProcessAreRemovedLater) {
  TestSmtpServer server;
  ProgramDirFixture program;
  const pid_t gone = [] {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
  }();
  const std::string dead = "BRAXOLIN." + std::to_string(gone) + ".TMP";
  const std::string live = "BRAXOLIN." + std::to_string(getppid()) + ".TMP";
  program.dir.Write(dead + "/0123ABCD.PKT", "left by a kill");
  program.dir.Write(live + "/89ABCDEF.PKT", "in use");
  program.dir.Write("netmail/2.MSG", StoredMessage("Hello", 0x0100, "The text\r"));
  program.WriteConfig({"OURZONE 2", "NETMAIL " + program.dir / "netmail", "MSG2PKT", "REDIRECT 2:236/100 node@example.org Node",
                       "HOST " + server.HostText(), "FROMEMAIL me@example.org", "MAILPAUSE 0", "NETTIMEOUT 10"});
  program.Run();
  EXPECT_EQ(server.Messages().size(), 1u) << program.front.Joined();
  EXPECT_FALSE(program.dir.Exists(dead));
  EXPECT_EQ(program.dir.Read(live + "/89ABCDEF.PKT"), "in use");
}

}  // namespace
