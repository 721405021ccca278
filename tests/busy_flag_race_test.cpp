// A tosser appending to a node's flow file while Braxolin rewrites it, again
// and again. The tosser is a separate process that does what tossers do: it
// takes the node's busy flag (O_CREAT|O_EXCL), appends one line, removes the
// flag, and starts over. No appended line may ever be lost by a rewrite.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

#include "mail/bookkeeping.h"
#include "outbound/busy_flag.h"
#include "platform/files.h"
#include "support/mail_fixture.h"

namespace {

constexpr int kRewrites = 300;
constexpr int kAppends = 300;

std::string AppendedLine(int number) { return "/tosser/appended" + std::to_string(number) + ".zip"; }

// The tosser: appends numbered lines under the flag until told to stop
// (SIGTERM), then exits with the count appended, modulo 200, as its status
// (255 says that a write failed)
// (the test reads the true count from the file).
[[noreturn]] void RunTosser(const std::string& flow, const std::string& flag) {
  static volatile sig_atomic_t stop = 0;
  signal(SIGTERM, [](int) { stop = 1; });
  int appended = 0;
  const timespec pause{0, 300 * 1000};
  while (!stop) {
    const int held = open(flag.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (held < 0) {
      nanosleep(&pause, nullptr);
      continue;
    }
    const int out = open(flow.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    const std::string line = AppendedLine(appended + 1) + "\r\n";
    if (out < 0 || write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(255);
    close(out);
    ++appended;
    close(held);
    unlink(flag.c_str());
    nanosleep(&pause, nullptr);
  }
  _exit(appended % 200);
}

int CountAppended(const std::string& flow) {
  const std::string text = ReadFileBytes(flow);
  int count = 0;
  for (std::size_t at = text.find("appended"); at != std::string::npos; at = text.find("appended", at + 1)) ++count;
  return count;
}

class BusyFlagRaceTest : public ::testing::Test, public MailFixture {
 protected:
  BusyFlagRaceTest() {
    AddRedirect("2:236/100.0", "node100@example.net", "Node Hundred");
    session->Delivery.ContentComplete = true;
    env.busy_patience = std::chrono::milliseconds(60000);
  }
};

TEST_F(BusyFlagRaceTest, NoAppendedLineIsLostAcrossManyRewrites) {
  // The mailed files' lines, one removed by each rewrite.
  std::string flow_text;
  for (int k = 1; k <= kRewrites; ++k) flow_text += "^" + dir / ("mailed" + std::to_string(k) + ".zip") + "\r\n";
  dir.Write("out/00EC0064.FLO", flow_text);
  const std::string flow = dir / "out/00EC0064.FLO";

  const pid_t tosser = fork();
  if (tosser == 0) RunTosser(flow, dir / "out/00EC0064.BSY");
  // Every mailed line, then more rewrites (of lines already gone) until the
  // tosser has had its turn often enough.
  int rewrites = 0;
  while (rewrites < kRewrites || (CountAppended(flow) < kAppends && rewrites < 100 * kRewrites)) {
    ++rewrites;
    StartMessage({AddEntry(skFlowFile, UpperCase(dir / ("mailed" + std::to_string(rewrites) + ".zip")),
                           UpperCase(flow))});
    FinishMessage(*session);
    list = TSendList();
  }
  kill(tosser, SIGTERM);
  int status = 0;
  waitpid(tosser, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 255) << status;

  // Every appended line, in order, and nothing else.
  std::string expected;
  int appended = 0;
  const std::string now = ReadFileBytes(flow);
  while (now.find(AppendedLine(appended + 1) + "\r\n") != std::string::npos) ++appended;
  for (int n = 1; n <= appended; ++n) expected += AppendedLine(n) + "\r\n";
  EXPECT_EQ(appended % 200, WEXITSTATUS(status));
  EXPECT_GE(appended, kAppends) << "the tosser hardly ran";
  EXPECT_EQ(now, expected);
  EXPECT_FALSE(front.HasLine("-- Node busy (" + dir / "out/00EC0064.BSY" + "), line left in flowfile " + UpperCase(flow)))
      << front.Joined();
  EXPECT_FALSE(dir.Exists("out/00EC0064.BSY"));
  std::printf("busy flag race: %d rewrites, %d lines appended meanwhile, none lost\n", rewrites, appended);
}

}  // namespace
