// One lock for every run of a node, whoever starts it, and the system's
// reason when a directory of the node cannot be read: the real program,
// started as root and as the user nobody (setpriv) against the same node.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/run_lock.h"
#include "support/temp_dir.h"

namespace {

struct Outcome {
  int status = -1;
  std::string out;
};

// The program on the console with the configuration; as nobody when `as_nobody`.
Outcome RunProgram(const TempDir& dir, const std::string& config, bool as_nobody) {
  const std::string prefix = as_nobody ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
  const std::string command = "cd / && " + prefix + BRAXOLIN_BINARY + " --console " + dir.path() + config +
                              " >" + dir.path() + "out.txt 2>&1 </dev/null";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, dir.Read("out.txt")};
}

class TwoUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "running the program as another user needs root";
    // nobody reaches the node, reads the configuration and writes its output.
    chmod(dir.path().c_str(), 0777);
    dir.Write("out/readme.txt", "");
    dir.Write("netmail/readme.txt", "");
    chmod((dir / "out").c_str(), 0777);
    dir.Write("etc/node.ini", "OURZONE 2\nOUTBOUND " + dir / "out" + "\nNETMAIL " + dir / "netmail" +
                                  "\nREDIRECT 2:236/100 node@example.org Node\n");
    dir.Write("out.txt", "");
    chmod((dir / "out.txt").c_str(), 0666);
    // The configuration's directory is root's own, as /etc/braxolin is.
    chmod((dir / "etc").c_str(), 0755);
  }
  TempDir dir;
};

TEST_F(TwoUsers, ARunOfEitherUserExcludesTheOtherAndLeavesNoFile) {
  // This process holds the node as a run of root would.
  const int held = open((dir / "out").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const Outcome blocked = RunProgram(dir, "etc/node.ini", true);
  EXPECT_EQ(blocked.status, 1) << blocked.out;
  EXPECT_NE(blocked.out.find("-- Another run is in progress (PID " + std::to_string(getpid()) + "), nothing done\n"),
            std::string::npos)
      << blocked.out;
  EXPECT_EQ(blocked.out.find("-- Scanning"), std::string::npos) << blocked.out;
  close(held);

  // Free again: both users' runs go through, one after the other.
  for (const bool as_nobody : {true, false}) {
    const Outcome run = RunProgram(dir, "etc/node.ini", as_nobody);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("-- Nothing to send\n"), std::string::npos) << run.out;
  }
  // Nothing beside the configuration, so that removing it leaves the directory empty.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "etc")) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"node.ini"});
}

TEST_F(TwoUsers, ADirectoryTheRunMayNotReadIsReportedWithTheReason) {
  chmod((dir / "out").c_str(), 0700);
  chmod((dir / "netmail").c_str(), 0700);
  const Outcome run = RunProgram(dir, "etc/node.ini", true);
  const size_t outbound = run.out.find("-- Outbound not available for 2:236/100.0 (");
  ASSERT_NE(outbound, std::string::npos) << run.out;
  const std::string line = run.out.substr(outbound, run.out.find('\n', outbound) - outbound);
  EXPECT_TRUE(line.ends_with("/00EC0064.*): Permission denied")) << line;
  EXPECT_NE(run.out.find("-- Netmail directory not found: Permission denied\n"), std::string::npos) << run.out;

  // A directory that is simply missing keeps the plain line.
  std::filesystem::remove_all(dir / "netmail");
  const Outcome missing = RunProgram(dir, "etc/node.ini", true);
  EXPECT_NE(missing.out.find("-- Netmail directory not found\n"), std::string::npos) << missing.out;
}

// A directory that cannot be opened is named in full, anchored on the run's
// directory, however the configuration wrote it (a symbolic link to itself
// cannot be opened, whoever runs the test).
TEST(RunLock, ADirectoryThatCannotBeOpenedIsNamedInFull) {
  TempDir dir;
  dir.Write("netmail/readme.txt", "");
  std::filesystem::create_directory_symlink("out", dir / "out");
  TRunLock lock;
  pid_t holder = 0;
  std::string why;
  EXPECT_EQ(lock.Take(dir.path(), {"out", "netmail"}, &holder, &why), TRunLock::Result::kNotLockable);
  EXPECT_EQ(why, dir / "out" + ": " + std::strerror(ELOOP));
  EXPECT_EQ(holder, 0);
}

}  // namespace
