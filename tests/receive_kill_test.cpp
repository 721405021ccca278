// The real program as a mail server drives it: receives stopped (SIGTERM)
// or killed (SIGKILL) at random moments of a mail with many files, and at
// the moment its files are being placed, then the mail server's retry;
// and Maildir runs that overlap. Every file ends up in the inbound exactly
// once and nothing staged is left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "platform/crc32.h"
#include "platform/file_io.h"
#include "support/receive_fixture.h"
#include "support/temp_dir.h"

namespace {

using Files = std::map<std::string, std::string>;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr auto kRunBound = std::chrono::seconds(60);

// A node that takes mails from kSender into in/, with a log file.
struct Node {
  Node() {
    dir.Write("braxolin.ini", "INBOUND in\nREFUSEDMAIL refused\nLOGFILE log.txt\nREDIRECT 2:236/1 " + kSender + "\n");
    mkdir((dir / "in").c_str(), 0755);
    mkdir((dir / "refused").c_str(), 0755);
  }

  // The plain files of the inbound, and what the staging holds.
  Files Inbound() const { return Entries("in"); }
  Files Staging() const { return Entries("in/.braxolin-staging"); }
  Files Entries(const std::string& sub) const {
    Files files;
    for (const auto& entry : std::filesystem::directory_iterator(dir / sub))
      if (entry.path().filename() != ".braxolin-staging")
        files[entry.path().filename()] = entry.is_regular_file() ? ReadFileBytes(entry.path()) : "<directory>";
    return files;
  }

  // Starts the program with its standard input from the file, or through a
  // pipe that a thread fills.
  pid_t Start(const std::vector<std::string>& options, const std::string& mail_file, bool through_pipe) {
    int ends[2] = {-1, -1};
    if (through_pipe && pipe2(ends, O_CLOEXEC) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
      const int in = through_pipe ? ends[0] : open(mail_file.c_str(), O_RDONLY);
      const int out = open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(in, STDIN_FILENO);
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      signal(SIGPIPE, SIG_DFL);
      std::string config = dir / "braxolin.ini";
      std::vector<char*> args{const_cast<char*>("braxolin"), config.data()};
      for (const std::string& option : options) args.push_back(const_cast<char*>(option.c_str()));
      args.push_back(nullptr);
      execv(BRAXOLIN_BINARY, args.data());
      _exit(127);
    }
    if (through_pipe) {
      close(ends[0]);
      // A reader killed before it read everything fails the write (EPIPE)
      // instead of ending the test.
      signal(SIGPIPE, SIG_IGN);
      writers.emplace_back([fd = ends[1], bytes = ReadFileBytes(mail_file)] {
        WriteAll(fd, bytes);
        close(fd);
      });
    }
    return pid;
  }

  // Runs the program to its end; its exit status.
  int Run(const std::vector<std::string>& options, const std::string& mail_file = "/dev/null",
          bool through_pipe = false) {
    const pid_t pid = Start(options, mail_file, through_pipe);
    const int status = Wait(pid, steady_clock::now() + kRunBound);
    JoinWriters();
    return status;
  }

  // The exit status once the process ended, or -1 (then it is killed) when
  // it did not end by the deadline.
  static int Wait(pid_t pid, steady_clock::time_point deadline) {
    const int watch = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    pollfd ready{watch, POLLIN, 0};
    if (watch >= 0) poll(&ready, 1, static_cast<int>(std::max<long long>(left, 0)));
    if (watch >= 0) close(watch);
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }

  void JoinWriters() {
    for (std::thread& writer : writers) writer.join();
    writers.clear();
  }

  TempDir dir;
  std::vector<std::thread> writers;
};

std::string FileBytes(int number) {
  std::string bytes(1500 + number % 7, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + number * 13) & 0xFF);
  return bytes;
}

// Waits until the receive has begun, its stop signals routed: its staging
// is in the inbound (or the process ends or the deadline passes). A signal
// before that ends the program as it ends any.
void WaitForStart(pid_t pid, const std::string& inbound) {
  const int watch = inotify_init1(IN_CLOEXEC);
  inotify_add_watch(watch, inbound.c_str(), IN_CREATE);
  const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  pollfd ready[2] = {{watch, POLLIN, 0}, {process, POLLIN, 0}};
  const auto deadline = steady_clock::now() + kRunBound;
  struct stat info {};
  while (stat((inbound + "/.braxolin-staging").c_str(), &info) != 0 && steady_clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (poll(ready, 2, static_cast<int>(left)) <= 0 || (ready[1].revents & POLLIN) != 0) break;
    alignas(inotify_event) char buffer[4096];
    if (read(watch, buffer, sizeof buffer) < 0) break;
  }
  close(watch);
  close(process);
}

// Waits until the first file is placed in the inbound (or the process ends
// or the deadline passes); with `events` IN_MOVED_TO, until a file is
// renamed into the directory.
void WaitForPlacing(pid_t pid, const std::string& inbound, std::uint32_t events = IN_MOVED_TO | IN_CREATE) {
  const int watch = inotify_init1(IN_CLOEXEC);
  inotify_add_watch(watch, inbound.c_str(), events);
  const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  pollfd ready[2] = {{watch, POLLIN, 0}, {process, POLLIN, 0}};
  const auto deadline = steady_clock::now() + kRunBound;
  for (bool placed = false; !placed && steady_clock::now() < deadline;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (poll(ready, 2, static_cast<int>(left)) <= 0 || (ready[1].revents & POLLIN) != 0) break;
    alignas(inotify_event) char buffer[4096];
    const ssize_t got = read(watch, buffer, sizeof buffer);
    for (ssize_t offset = 0; offset < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      // The staging's own directory is made at the start.
      if (event->len > 0 && std::string(event->name) != ".braxolin-staging") placed = true;
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  close(watch);
  close(process);
}

TEST(ReceiveKill, StoppedOrKilledAtAnyMomentEveryFileLandsOnce) {
  TempDir work;
  std::vector<MailFile> files;
  Files expected;
  for (int i = 0; i < 400; ++i) {
    const std::string name = "F" + std::to_string(i) + ".PKT";
    files.push_back({"=" + name, FileBytes(i)});
    expected[name] = FileBytes(i);
  }
  work.Write("mail.eml", MakeMail(kSender, files, true, "Message-ID: <many-files.1@example.net>\r\n"));
  const std::string mail = work / "mail.eml";

  // How long a whole receive takes here, for the random moments.
  Node timing;
  const auto started = steady_clock::now();
  ASSERT_EQ(timing.Run({"--receive"}, mail), 0) << ReadFileBytes(timing.dir / "out.txt");
  const auto whole = std::chrono::duration_cast<milliseconds>(steady_clock::now() - started);
  ASSERT_EQ(timing.Inbound().size(), expected.size());

  std::mt19937 random(25);
  for (int trial = 0; trial < 16; ++trial) {
    const int signal = trial % 2 == 0 ? SIGKILL : SIGTERM;
    const bool at_placing = trial % 4 < 2;
    const bool through_pipe = trial % 8 < 4;
    SCOPED_TRACE("trial " + std::to_string(trial) + (signal == SIGKILL ? ", SIGKILL" : ", SIGTERM") +
                 (at_placing ? " while placing" : " at a random moment") + (through_pipe ? ", through a pipe" : ""));
    Node node;
    const pid_t pid = node.Start({"--receive"}, mail, through_pipe);
    if (at_placing) {
      WaitForPlacing(pid, node.dir / "in");
    } else {
      WaitForStart(pid, node.dir / "in");
      const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
      pollfd ready{process, POLLIN, 0};
      poll(&ready, 1, static_cast<int>(std::uniform_int_distribution<long>(0, whole.count())(random)));
      close(process);
    }
    kill(pid, signal);
    const int status = Node::Wait(pid, steady_clock::now() + kRunBound);
    node.JoinWriters();
    if (signal == SIGTERM) {
      // Stopped: nothing placed; or it had placed the files already.
      EXPECT_TRUE(status == 75 || status == 0) << status;
      if (status == 75) {
        EXPECT_TRUE(node.Inbound().empty());
      }
    }
    // The mail server tries again.
    EXPECT_EQ(node.Run({"--receive"}, mail, through_pipe), 0) << ReadFileBytes(node.dir / "out.txt");
    EXPECT_EQ(node.Inbound(), expected);
    Files staging = node.Staging();
    staging.erase("lock");
    staging.erase("placed");
    // Emptied directories kept for later receives.
    std::erase_if(staging, [&node](const auto& entry) {
      return entry.first.rfind("spare.", 0) == 0 && node.Entries("in/.braxolin-staging/" + entry.first).empty();
    });
    EXPECT_TRUE(staging.empty()) << staging.begin()->first;
    EXPECT_TRUE(node.Entries("refused").empty());
  }
}

// Segment `number` of a file cut into `pieces`, as a mail of its own with
// the headers that name its set and CRCs.
std::string SegmentMail(const std::vector<std::string>& pieces, std::size_t number) {
  Crc32 whole;
  for (const std::string& piece : pieces) whole.Add(piece);
  Crc32 segment;
  segment.Add(pieces[number - 1]);
  const std::string seg = std::to_string(number) + "-" + std::to_string(pieces.size());
  return MakeMail(kSender, {{"=BIG.ZIP", pieces[number - 1]}}, true,
                  "Message-ID: <segment." + seg + "@example.net>\r\nFtn-File-ID: BIG.ZIP.1@example.net\r\n"
                  "Ftn-Crc32: " + Crc32Text(whole.Value()) + "\r\nFtn-Seg: " + seg + "\r\nFtn-Seg-ID: " +
                      std::to_string(number) + ".BIG.ZIP.1@example.net\r\nFtn-Seg-Crc32: " +
                      Crc32Text(segment.Value()) + "\r\n");
}

// A receive killed once the segment that completes its set is kept, or
// while it places the file put together: the mail server's retry puts the
// set together or finishes the placing, and a late copy of a segment of
// that set is then known as placed, as it is after a receive that was not
// killed.
TEST(ReceiveKill, KilledWhileCompletingASetTheFileLandsOnceAndLateSegmentsAreKnown) {
  TempDir work;
  std::vector<std::string> pieces;
  for (int n = 1; n <= 3; ++n) {
    std::string piece;
    while (piece.size() < (2u << 20)) piece += FileBytes(n * 100 + static_cast<int>(piece.size() % 97));
    pieces.push_back(piece);
  }
  for (std::size_t n = 1; n <= pieces.size(); ++n) work.Write("seg" + std::to_string(n), SegmentMail(pieces, n));
  for (int trial = 0; trial < 8; ++trial) {
    const bool at_keeping = trial % 2 == 0;
    SCOPED_TRACE("trial " + std::to_string(trial) + (at_keeping ? ", when the segment is kept" : ", when placing"));
    Node node;
    for (const char* held : {"seg2", "seg3"}) ASSERT_EQ(node.Run({"--receive"}, work / held), 0);
    const pid_t pid = node.Start({"--receive"}, work / "seg1", false);
    if (at_keeping) {
      const Files sets = node.Entries("in/.segments");
      ASSERT_EQ(sets.size(), 1u);
      WaitForPlacing(pid, node.dir / "in/.segments/" + sets.begin()->first, IN_MOVED_TO);
    } else {
      WaitForPlacing(pid, node.dir / "in");
    }
    kill(pid, SIGKILL);
    Node::Wait(pid, steady_clock::now() + kRunBound);
    // The mail server tries the killed receive's mail again: nothing of the
    // set is left after it.
    EXPECT_EQ(node.Run({"--receive"}, work / "seg1"), 0);
    EXPECT_TRUE(node.Entries("in/.segments").empty()) << ReadFileBytes(node.dir / "log.txt");
    EXPECT_EQ(node.Run({"--receive"}, work / "seg2"), 0);
    const std::string log = ReadFileBytes(node.dir / "log.txt");
    EXPECT_NE(log.find("-- Segment 2 of 3 of BIG.ZIP belongs to a set put together and placed before, not held "
                       "again"),
              std::string::npos)
        << log;
    Files inbound = node.Inbound();
    inbound.erase(".segments");
    EXPECT_TRUE(inbound == (Files{{"BIG.ZIP", pieces[0] + pieces[1] + pieces[2]}})) << inbound.size() << "\n" << log;
    EXPECT_TRUE(node.Entries("in/.segments").empty()) << node.Entries("in/.segments").begin()->first;
  }
}

// A copy of a segment that comes while another receive puts its set
// together leaves the set to that one: the file is placed once.
TEST(ReceiveKill, ACopyOfASegmentWhileItsSetIsPutTogetherLeavesItToThatReceive) {
  TempDir work;
  std::vector<std::string> pieces;
  // Many segments, so that putting them together takes longer than a
  // receive of one.
  for (int n = 1; n <= 12; ++n) pieces.push_back(std::string(1u << 20, static_cast<char>('a' + n)));
  for (std::size_t n = 1; n <= pieces.size(); ++n) work.Write("seg" + std::to_string(n), SegmentMail(pieces, n));
  for (int trial = 0; trial < 6; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Node node;
    for (std::size_t n = 2; n <= pieces.size(); ++n)
      ASSERT_EQ(node.Run({"--receive"}, work / ("seg" + std::to_string(n))), 0);
    const Files sets = node.Entries("in/.segments");
    ASSERT_EQ(sets.size(), 1u);
    const pid_t completing = node.Start({"--receive"}, work / "seg1", false);
    WaitForPlacing(completing, node.dir / "in/.segments/" + sets.begin()->first, IN_MOVED_TO);
    const pid_t copy = node.Start({"--receive"}, work / "seg12", false);
    EXPECT_EQ(Node::Wait(completing, steady_clock::now() + kRunBound), 0);
    EXPECT_EQ(Node::Wait(copy, steady_clock::now() + kRunBound), 0);
    Files inbound = node.Inbound();
    inbound.erase(".segments");
    EXPECT_EQ(inbound.size(), 1u) << ReadFileBytes(node.dir / "log.txt");
  }
}

// A stop asked for again and again (a mail server that insists, an operator
// who presses Ctrl-C twice) until the receive has ended: the first ends it,
// and none that comes while it finishes may kill it by the signal, not even
// one in its last moments.
TEST(ReceiveKill, StopsUntilTheEndNeverKillTheReceive) {
  TempDir work;
  std::vector<MailFile> files;
  for (int i = 0; i < 40; ++i) files.push_back({"=F" + std::to_string(i) + ".PKT", FileBytes(i)});
  work.Write("mail.eml", MakeMail(kSender, files));
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Node node;
    const pid_t pid = node.Start({"--receive"}, work / "mail.eml", false);
    WaitForStart(pid, node.dir / "in");
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    pollfd ended{process, POLLIN, 0};
    const auto deadline = steady_clock::now() + kRunBound;
    // A signal every 100 microseconds until the process has ended.
    const timespec pace{0, 100 * 1000};
    do kill(pid, SIGTERM);
    while (ppoll(&ended, 1, &pace, nullptr) == 0 && steady_clock::now() < deadline);
    close(process);
    const int status = Node::Wait(pid, steady_clock::now() + kRunBound);
    EXPECT_TRUE(status == 75 || status == 0) << status;
    if (status == 75) {
      EXPECT_TRUE(node.Inbound().empty());
    }
  }
}

// Two Maildir runs at once, and one more after them: every mail is taken
// once and moves to cur/.
TEST(ReceiveKill, OverlappingMaildirRunsTakeEveryMailOnce) {
  Node node;
  for (const char* sub : {"box", "box/new", "box/cur", "box/tmp"}) mkdir((node.dir / sub).c_str(), 0755);
  Files expected;
  for (int i = 0; i < 60; ++i) {
    const std::string name = "M" + std::to_string(i) + ".PKT";
    expected[name] = FileBytes(i);
    node.dir.Write("box/new/17000000" + std::to_string(10 + i) + ".M" + std::to_string(i) + "P1.host",
                   MakeMail(kSender, {{"=" + name, FileBytes(i)}}));
  }
  const std::vector<std::string> options{"--receive-maildir", node.dir / "box"};
  const pid_t first = node.Start(options, "/dev/null", false);
  const pid_t second = node.Start(options, "/dev/null", false);
  const int first_status = Node::Wait(first, steady_clock::now() + kRunBound);
  const int second_status = Node::Wait(second, steady_clock::now() + kRunBound);
  EXPECT_TRUE(first_status == 0 || first_status == 75) << first_status;
  EXPECT_TRUE(second_status == 0 || second_status == 75) << second_status;
  EXPECT_EQ(node.Run(options), 0) << ReadFileBytes(node.dir / "out.txt");
  EXPECT_EQ(node.Inbound(), expected);
  EXPECT_TRUE(node.Entries("box/new").empty());
  EXPECT_EQ(node.Entries("box/cur").size(), expected.size());
}

}  // namespace
