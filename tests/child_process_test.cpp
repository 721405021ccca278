// A child started with a working directory of its own: it runs there, and a
// relative program name is taken from there, wherever this process runs.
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

}  // namespace
