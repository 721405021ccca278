// The children the run starts: one started with a working directory of its
// own runs there, and a relative program name is taken from there, wherever
// this process runs; what a child writes is kept only in part, and never
// holds the child up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/child_process.h"
#include "platform/stop_token.h"
#include "support/temp_dir.h"
#include "support/test_env.h"
#include "support/working_directory.h"

namespace {

// What the child printed on standard output before it ended.
std::string OutputOf(ChildProcess& child) {
  TestEnv env;
  StopToken stop;
  child.CloseInput();
  EXPECT_EQ(child.WaitForExit(ChildWait{std::chrono::seconds(10), EventWait{env, stop}, nullptr}),
            ChildWaitResult::kDone);
  EXPECT_EQ(child.ExitStatus(), 0) << child.ErrorOutput();
  return child.TakeOutput();
}

TEST(ChildProcess, StartsInItsWorkingDirectoryWhereverThisProcessRuns) {
  TempDir run;
  run.Write("bin/where", "#!/bin/sh\nexec pwd -P\n");
  chmod((run / "bin/where").c_str(), 0755);
  const std::string expected = std::filesystem::canonical(run.path()).string() + "\n";
  TempDir elsewhere;
  const ScopedWorkingDirectory away(elsewhere.path());
  // Relative to the working directory given, absolute, and found on PATH.
  for (const std::string& program : {std::string("bin/where"), run / "bin/where", std::string("pwd")}) {
    SCOPED_TRACE(program);
    ChildProcess child;
    child.SetWorkingDirectory(run.path());
    ASSERT_EQ(child.Start(program, {program, "-P"}, ChildOutput::kKeep), 0);
    EXPECT_EQ(OutputOf(child), expected);
  }

  ChildProcess unset;
  ASSERT_EQ(unset.Start("pwd", {"pwd", "-P"}, ChildOutput::kKeep), 0);
  EXPECT_EQ(OutputOf(unset), std::filesystem::canonical(elsewhere.path()).string() + "\n");

  ChildProcess gone;
  gone.SetWorkingDirectory(run / "gone");
  EXPECT_EQ(gone.Start("pwd", {"pwd"}, ChildOutput::kKeep), ENOENT);
  EXPECT_FALSE(gone.Running());
}

// A child that writes far more than is kept, on both pipes, is not held up
// by full pipes: it ends on its own, and what is kept is the start of what it
// wrote, 64 KiB of standard output and 8 KiB of standard error.
TEST(ChildProcess, KeepsTheStartOfALargeOutputAndNeverBlocksTheChild) {
  std::string numbers;
  for (int i = 1; i <= 200000; ++i) numbers += std::to_string(i) + "\n";
  ChildProcess child;
  ASSERT_EQ(child.Start("/bin/sh", {"sh", "-c", "seq 1 200000; seq 1 200000 >&2"}, ChildOutput::kKeep), 0);
  EXPECT_EQ(OutputOf(child), numbers.substr(0, 64 * 1024));
  EXPECT_EQ(child.ErrorOutput(), numbers.substr(0, 8 * 1024));
}

}  // namespace
