// A tosser appending netmail to a node's packet while Braxolin delivers that
// node's outbound, again and again. The tosser is a separate process that
// does what tossers do: it takes the node's busy flag (O_CREAT|O_EXCL),
// appends one numbered record to the .OUT packet, removes the flag, and
// starts over. Whatever it appended must either have reached the server
// inside the mailed packet or still be in the packet on disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <set>

#include "platform/files.h"
#include "support/program_dir.h"
#include "support/smtp_server.h"

namespace {

constexpr int kRuns = 4;

std::string Record(int number) { return "<record " + std::to_string(number) + ">"; }

// The tosser: appends numbered records under the flag until told to stop
// (SIGTERM); exits with 1 when it found the flag taken at least once (so it
// was held off), 0 when never, 255 when a write failed.
[[noreturn]] void RunTosser(const std::string& packet, const std::string& flag) {
  static volatile sig_atomic_t stop = 0;
  signal(SIGTERM, [](int) { stop = 1; });
  int appended = 0;
  bool held_off = false;
  const timespec pause{0, 500 * 1000};
  while (!stop) {
    const int held = open(flag.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (held < 0) {
      held_off = true;
      nanosleep(&pause, nullptr);
      continue;
    }
    const int out = open(packet.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    const std::string record = Record(++appended);
    if (out < 0 || write(out, record.data(), record.size()) != static_cast<ssize_t>(record.size())) _exit(255);
    close(out);
    close(held);
    unlink(flag.c_str());
    nanosleep(&pause, nullptr);
  }
  _exit(held_off ? 1 : 0);
}

// The numbers of the records in a text; false when one appears twice.
bool CollectRecords(const std::string& text, std::set<int>& numbers) {
  bool unique = true;
  for (std::size_t at = text.find("<record "); at != std::string::npos; at = text.find("<record ", at + 1)) {
    if (!numbers.insert(std::atoi(text.c_str() + at + 8)).second) unique = false;
  }
  return unique;
}

// The attachment of a received mail, decoded.
std::string Attachment(const std::string& content) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t start = content.find("\r\n\r\n", content.find("Content-transfer-encoding: BASE64"));
  const std::size_t end = content.find("--Message-Boundary", start);
  std::string bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = start; i < end; ++i) {
    const std::size_t value = alphabet.find(content[i]);
    if (value == std::string::npos) continue;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return bytes;
}

TEST(BusyFlagRace, PacketAppendedToDuringDeliveriesLosesNothing) {
  TestSmtpServer server;
  ProgramDirFixture program;
  const std::string packet = program.dir / "out/00ec0064.out";
  program.dir.Write("out/00ec0064.out", "");
  program.WriteConfig({"OURZONE 2", "OUTBOUND " + program.dir / "out", "REDIRECT 2:236/100 node@example.org Node",
                       "HOST " + server.HostText(), "FROMEMAIL me@example.org", "MAILPAUSE 200", "NETTIMEOUT 10"});

  const pid_t tosser = fork();
  if (tosser == 0) RunTosser(packet, program.dir / "out/00ec0064.bsy");
  // Each run mails what the packet holds when it is scanned (a run that
  // meets the tosser's flag mails nothing); the tosser goes on appending
  // between the runs and, held off, during them.
  int runs = 0;
  while (server.Messages().size() < static_cast<std::size_t>(kRuns) && runs < 20 * kRuns) {
    for (int wait = 0; wait < 5000 && FindFileSize(kAbsoluteName, packet).value_or(0) == 0; ++wait) usleep(1000);
    program.Run();
    ++runs;
    ASSERT_FALSE(program.form->RunFailed()) << program.front.Joined();
  }
  kill(tosser, SIGTERM);
  int status = 0;
  waitpid(tosser, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 255) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the tosser never found the node busy";

  std::set<int> numbers;
  const auto messages = server.Messages();
  EXPECT_GE(messages.size(), static_cast<std::size_t>(kRuns));
  for (const auto& message : messages) EXPECT_TRUE(CollectRecords(Attachment(message.content), numbers));
  const std::string left = PlainFileExists(kAbsoluteName, packet) ? ReadFileBytes(packet) : "";
  EXPECT_TRUE(CollectRecords(left, numbers)) << "a record both mailed and still queued";
  // Every record from the first to the last, each once.
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(static_cast<int>(numbers.size()), *numbers.rbegin());
  EXPECT_FALSE(PlainFileExists(kAbsoluteName, program.dir / "out/00EC0064.BSY"));
  std::printf("busy flag race: %d runs mailed %zu packets while %zu records were appended, none lost\n", runs,
              messages.size(), numbers.size());
}

}  // namespace
