#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

#include <filesystem>

#include "outbound/flow_file.h"
#include "platform/error.h"
#include "platform/files.h"
#include "support/program_dir.h"

namespace {

// A program directory whose BRAXOLIN.INI points at an outbound (and files)
// inside it; Scan() reads the configuration and builds the list.
class OutboundFixture : public ProgramDirFixture {
 public:
  // The directory as the upper-cased configuration names it.
  std::string Root() const { return UpperCase(dir.path()); }

  void Scan(std::vector<std::string> lines) {
    lines.insert(lines.begin(), {"OURZONE 2", "OUTBOUND " + dir.path() + "out"});
    WriteConfig(lines);
    form->ReadConfiguration();
    form->BuildList();
  }

  // The log from the outbound scan's first line on.
  std::vector<std::string> ScanLines() const {
    auto first = std::find(front.lines.begin(), front.lines.end(), "-- Scanning outbound....");
    return {first, front.lines.end()};
  }

  void Sized(const std::string& name, std::int64_t size) const {
    dir.Write(name, "");
    std::filesystem::resize_file(dir / name, static_cast<std::uintmax_t>(size));
  }
};

std::string Lines(const std::vector<std::string>& lines, const std::string& end) {
  std::string text;
  for (const auto& line : lines) text += line + end;
  return text;
}

// A process of another program for as long as the object lives.
struct LiveProcess {
  LiveProcess() : pid(fork()) {
    if (pid == 0) {
      pause();
      _exit(0);
    }
  }
  ~LiveProcess() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  pid_t pid;
};

// The PID of a process that has ended.
pid_t GonePid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// Outbounds written by Linux mailers use lower-case names, those carried
// over from DOS upper case: both must be collected alike.
class BothLetterCases : public ::testing::TestWithParam<bool> {
 protected:
  bool upper() const { return GetParam(); }
  std::string Disk(const std::string& name) const {
    std::string text = name;
    for (char& c : text) c = static_cast<char>(upper() ? std::toupper(c) : std::tolower(c));
    return text;
  }
};

TEST_P(BothLetterCases, CollectsPacketsFlowFilesZonesAndPoints) {
  OutboundFixture fx;
  const std::string r = fx.Root();
  const std::string end = upper() ? "\r\n" : "\n";
  fx.dir.Write(Disk("out/00EC0064.OUT"), std::string(10, 'p'));
  fx.dir.Write(Disk("out/00EC0064.CUT"), std::string(5, 'p'));
  fx.dir.Write(Disk("out/00EC0064.REQ"), "nodelist\r\n");
  fx.dir.Write(Disk("out/00EC0064.PNT/0000000C.DUT"), std::string(7, 'p'));
  fx.dir.Write(Disk("files/nodelist.zip"), std::string(12345, 'z'));
  fx.dir.Write(Disk("files/readme.txt"), std::string(20, 't'));
  fx.dir.Write(Disk("files/empty.txt"), "");
  const std::string files = fx.dir.path() + Disk("files/");
  const std::string flow = Lines({"^" + files + Disk("nodelist.zip"), "", "#" + files + Disk("readme.txt"),
                                  files + Disk("missing.zip"), files + Disk("empty.txt")},
                                 end);
  fx.dir.Write(Disk("out/00EC0064.FLO"), upper() ? flow + "\x1A" + "ignored" + end : flow);
  fx.dir.Write(Disk("out.001/0069002A.HLO"), files + Disk("nodelist.zip") + end);

  fx.Scan({"REDIRECT 2:236/100 node@example.org Node One", "REDIRECT 1:105/42 zone1@example.org Zone One",
           "REDIRECT 2:236/100.12 point@example.org Point Twelve"});

  // Every file is named by its path on disk.
  const std::string d = fx.dir.path();
  const std::vector<std::string> expected = {
      "-- Scanning outbound....",
      "-- Redirect 2:236/100.0 -> node@example.org (Node One)",
      "--   " + d + Disk("out/00EC0064.CUT") + " 5b",
      "--   " + files + Disk("nodelist.zip") + " 12345b  (Delete after)",
      "--   " + files + Disk("readme.txt") + " 20b  (Delete after)",
      "-- Could not find " + files + Disk("missing.zip"),
      // An empty file goes as any other.
      "--   " + files + Disk("empty.txt") + " 0b ",
      "--   " + d + Disk("out/00EC0064.OUT") + " 10b",
      "--   5 file(s) for address",
      "-- Redirect 1:105/42.0 -> zone1@example.org (Zone One)",
      "--   " + files + Disk("nodelist.zip") + " 12345b ",
      "--   1 file(s) for address",
      "-- Redirect 2:236/100.12 -> point@example.org (Point Twelve)",
      "--   " + d + Disk("out/00EC0064.PNT/0000000C.DUT") + " 7b",
      "--   1 file(s) for address",
      "-- 7 file(s) to be sent 24732 bytes.",
      "-- Multiple files found, total savings 12345 bytes (50%)",
      "-- 12387 bytes to be transfered",
  };
  EXPECT_EQ(fx.ScanLines(), expected) << fx.front.Joined();

  TSendList& run = fx.form->SendList();
  ASSERT_EQ(run.Count(), 7);
  EXPECT_EQ(run.Entry(1).Kind, TSendKind::kPacket);
  EXPECT_TRUE(run.Entry(1).DeleteAfter);
  EXPECT_EQ(run.Entry(1).SourceFile, "");
  EXPECT_EQ(run.Entry(2).Kind, TSendKind::kFlowFile);
  EXPECT_EQ(run.Entry(2).SourceFile, r + "OUT/00EC0064.FLO");
  EXPECT_TRUE(run.Entry(2).DeleteAfter);
  EXPECT_EQ(run.Entry(6).SourceFile, r + "OUT.001/0069002A.HLO");
  EXPECT_FALSE(run.Entry(6).DeleteAfter);
  EXPECT_EQ(run.Entry(6).RedirectIndex, 2);
  EXPECT_EQ(run.Entry(7).RedirectIndex, 3);
  for (int k = 1; k <= run.Count(); ++k) {
    EXPECT_EQ(run.Entry(k).Status, TSendStatus::kWaiting);
    EXPECT_TRUE(PlainFileExists(kAbsoluteName, run.Entry(k).FileName)) << run.Entry(k).FileName;
    if (!run.Entry(k).SourceFile.empty()) {
      EXPECT_TRUE(PlainFileExists(kAbsoluteName, run.Entry(k).SourceFile));
    }
  }
  // The scan only reads.
  EXPECT_EQ(fx.dir.Read(Disk("out/00EC0064.FLO")), upper() ? flow + "\x1A" + "ignored" + end : flow);
}

TEST_P(BothLetterCases, BusyNodeIsLeftAlone) {
  OutboundFixture fx;
  LiveProcess other;  // the program that holds the flag
  fx.dir.Write(Disk("out/00EC0064.BSY"), std::to_string(other.pid));
  fx.dir.Write(Disk("out/00EC0064.OUT"), "packet");
  fx.dir.Write(Disk("out/00EC0064.FLO"), fx.dir.path() + "out/00EC0064.OUT\n");
  fx.Scan({"REDIRECT 2:236/100 node@example.org Node"});
  const std::vector<std::string> expected = {
      "-- Scanning outbound....",
      "-- Redirect 2:236/100.0 -> node@example.org (Node)",
      "--   Busy file found skipping (" + fx.Root() + "OUT/00EC0064.BSY)",
      "-- 0 file(s) to be sent 0 bytes.",
  };
  EXPECT_EQ(fx.ScanLines(), expected);
}

// A flag whose process is gone, or (with BUSYMAXAGE) that is too old, is
// removed and the node served; the run's own flag then holds our PID until
// the run ends. A flag without a readable PID goes only by its age.
TEST(OutboundScan, StaleBusyFlags) {
  LiveProcess other;
  const pid_t gone = GonePid();
  struct Case {
    std::string text;
    int age_minutes;
    int max_age;
    std::string removed;  // the reason logged, or empty: the node is busy
  } cases[] = {
      {std::to_string(gone) + "\n", 0, 0, "process " + std::to_string(gone) + " is gone"},
      {std::to_string(other.pid) + "\n", 0, 0, ""},
      {std::to_string(other.pid), 10, 5, "older than 5 minutes"},
      {"", 10, 0, ""},
      {"binkd busy", 600, 0, ""},
      {"", 10, 5, "older than 5 minutes"},
      {"\n0\n", 4, 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("flag \"" + c.text + "\", " + std::to_string(c.age_minutes) + " minutes old, BUSYMAXAGE " +
                 std::to_string(c.max_age));
    OutboundFixture fx;
    fx.dir.Write("out/00ec0064.out", "packet");
    fx.dir.Write("out/00ec0064.bsy", c.text);
    const timespec age[2] = {{0, UTIME_OMIT}, {time(nullptr) - c.age_minutes * 60, 0}};
    utimensat(AT_FDCWD, (fx.dir / "out/00ec0064.bsy").c_str(), age, 0);
    fx.Scan({"BUSYMAXAGE " + std::to_string(c.max_age), "REDIRECT 2:236/100 node@example.org Node"});
    const std::string flag = fx.dir / "out/00ec0064.bsy";
    if (c.removed.empty()) {
      EXPECT_TRUE(fx.front.HasLine("--   Busy file found skipping (" + fx.Root() + "OUT/00EC0064.BSY)"));
      EXPECT_EQ(fx.form->SendList().Count(), 0);
      EXPECT_EQ(fx.dir.Read("out/00ec0064.bsy"), c.text);
    } else {
      EXPECT_TRUE(fx.front.HasLine("-- Removing stale busy flag " + flag + " (" + c.removed + ")")) << fx.front.Joined();
      EXPECT_EQ(fx.form->SendList().Count(), 1);
      EXPECT_EQ(fx.dir.Read("out/00ec0064.bsy"), std::to_string(getpid()) + "\n");
      fx.form->BusyFlags().ReleaseAll();
      EXPECT_FALSE(fx.dir.Exists("out/00ec0064.bsy"));
    }
  }
}

// A node without files gets no flag; a node with nothing to mail is let go
// at the end of the scan, the others are held.
TEST(OutboundScan, FlagsAreHeldOnlyForNodesWithEntries) {
  OutboundFixture fx;
  fx.dir.Write("out/00EC00C8.REQ", "nodelist\r\n");
  fx.dir.Write("out/00EC0064.OUT", "packet");
  fx.Scan({"REDIRECT 2:236/100 a@example.org A", "REDIRECT 2:236/200 b@example.org B",
           "REDIRECT 2:236/300 c@example.org C"});
  EXPECT_EQ(fx.form->BusyFlags().HeldFlags(), std::vector<std::string>{fx.dir / "out/00EC0064.BSY"});
  EXPECT_FALSE(fx.dir.Exists("out/00EC00C8.BSY"));
  EXPECT_FALSE(fx.dir.Exists("out/00EC012C.BSY"));
}

INSTANTIATE_TEST_SUITE_P(OnDisk, BothLetterCases, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "UpperCaseDos" : "LowerCaseLinux"; });

TEST(OutboundScan, DosFlowFileWithRemappedDrive) {
  OutboundFixture fx;
  fx.dir.Write("files/nodelist.zip", std::string(12345, 'z'));
  fx.dir.Write("other/y.zip", "y");
  fx.dir.Write("out/00ec0064.flo", "^d:\\files\\nodelist.zip\r\nE:\\OTHER\\Y.ZIP\r\n");
  fx.Scan({"FLOWREMAP D:\\FILES\\ " + fx.dir.path() + "files/", "REDIRECT 2:236/100 node@example.org Node"});
  const std::string r = fx.Root();
  const std::vector<std::string> expected = {
      "-- Scanning outbound....",
      "-- Redirect 2:236/100.0 -> node@example.org (Node)",
      "-- Remapping D:\\FILES\\ -> " + r + "FILES/",
      "--   " + fx.dir.path() + "files/nodelist.zip 12345b  (Delete after)",
      "-- Remapping D:\\FILES\\ -> " + r + "FILES/",
      "-- Could not find E:\\OTHER\\Y.ZIP",
      "--   1 file(s) for address",
      "-- 1 file(s) to be sent 12345 bytes.",
      "-- No files to multiple addresses",
  };
  EXPECT_EQ(fx.ScanLines(), expected);
  // A path relative to the working directory (the program's) is found too.
  OutboundFixture relative;
  relative.dir.Write("other/y.zip", "y");
  relative.dir.Write("out/00EC0064.FLO", "other\\y.zip\r\n");
  relative.Scan({"REDIRECT 2:236/100 node@example.org Node"});
  EXPECT_TRUE(relative.front.HasLine("--   other/y.zip 1b ")) << relative.front.Joined();
}

TEST(OutboundScan, ListedNamesAreJudgedAsEightDotThree) {
  OutboundFixture fx;
  fx.dir.Write("out/00EC0064.OUT.BAK", "12345");  // taken for the packet 00EC0064.OUT
  fx.dir.Write("out/00EC0064.OU", "1");
  fx.dir.Write("out/00EC0064", "1");
  fx.dir.Write("out/00EC0064.ZUT", "12");  // any flavour letter
  fx.dir.Write("out/00EC0064.TIC", "123");
  fx.Scan({"REDIRECT 2:236/100 node@example.org Node"});
  const std::string d = fx.dir.path();
  EXPECT_TRUE(fx.front.HasLine("--   " + d + "out/00EC0064.OUT 5b")) << fx.front.Joined();
  EXPECT_TRUE(fx.front.HasLine("--   " + d + "out/00EC0064.ZUT 2b"));
  EXPECT_EQ(fx.form->SendList().Count(), 2);
}

TEST(OutboundScan, MissingDirectoriesAndEmptyOutbound) {
  OutboundFixture fx;
  fx.dir.Write("out/00EC0064.OUT", "x");
  fx.Scan({"REDIRECT 1:105/42 zone@example.org Zone", "REDIRECT 2:236/100.3 point@example.org Point",
           "REDIRECT 2:236/100 node@example.org Node"});
  const std::string r = fx.Root();
  EXPECT_TRUE(fx.front.HasLine("-- Outbound not available for 1:105/42.0 (" + r + "OUT.001/0069002A.*)"));
  EXPECT_TRUE(fx.front.HasLine("-- Outbound not available for 2:236/100.3 (" + r + "OUT/00EC0064.PNT/00000003.*)"));
  EXPECT_EQ(fx.form->SendList().Count(), 1);  // the next row is still scanned

  ProgramDirFixture netmail_only;
  netmail_only.dir.Write("netmail/readme.txt", "");
  netmail_only.WriteConfig({"NETMAIL " + netmail_only.dir.path() + "netmail", "REDIRECT 2:236/100 a@b.c A"});
  netmail_only.form->ReadConfiguration();
  netmail_only.form->BuildList();
  for (const auto& line : netmail_only.front.lines) EXPECT_EQ(line.find("outbound"), std::string::npos) << line;
}

TEST(OutboundScan, LongLinesWildcardsAndRepeatedRows) {
  OutboundFixture fx;
  const std::string deep = "files/" + std::string(70, 'd') + "/long-name.zip";
  fx.dir.Write(deep, "12");
  fx.dir.Write("files/a.zip", "1");
  fx.dir.Write("out/00EC0064.OUT", "123");
  const std::string flow = fx.dir.path() + deep + "\n" + fx.dir.path() + "files/*.zip\n";
  fx.dir.Write("out/00EC0064.FLO", flow);
  fx.Scan({"REDIRECT 2:236/100 a@example.org A", "REDIRECT 2:236/100 b@example.org B"});
  TSendList& run = fx.form->SendList();
  const std::string long_name = fx.dir.path() + deep;
  ASSERT_GT(long_name.size(), 79u);
  ASSERT_EQ(run.Count(), 4);
  EXPECT_EQ(run.Entry(1).FileName, long_name) << "a path of any length stays whole";
  // Wildcards are not expanded: the line names no file and stays.
  EXPECT_TRUE(fx.front.HasLine("-- Could not find " + fx.dir.path() + "files/*.zip"));
  EXPECT_TRUE(fx.front.HasLine("--   Wildcards in flow files are not expanded"));
  EXPECT_EQ(fx.dir.Read("out/00EC0064.FLO"), flow);
  // Both rows of the same address collect the node's files; packets count
  // in both totals each time, the flow-file file once in the transfer.
  EXPECT_EQ(run.Entry(3).RedirectIndex, 2);
  EXPECT_EQ(run.TotalBytes, 10);
  EXPECT_EQ(run.TransferBytes, 8);
}

// Once the list is full the rest of the flow file is not even looked up.
TEST(OutboundScan, FullListLeavesTheRestOfTheFlowFileUnread) {
  OutboundFixture fx;
  std::string flow;
  for (int i = 1; i <= 501; ++i) {
    const std::string name = "files/f" + std::to_string(i) + ".bin";
    fx.dir.Write(name, "x");
    flow += fx.dir.path() + name + "\n";
  }
  flow += fx.dir.path() + "files/missing.bin\n";
  fx.dir.Write("out/00EC0064.FLO", flow);
  fx.dir.Write("out/00EC0064.OUT", "packet");
  fx.Scan({"REDIRECT 2:236/100 a@example.org A"});
  EXPECT_EQ(fx.form->SendList().Count(), 500);
  EXPECT_EQ(fx.form->SendList().TotalBytes, 500);
  EXPECT_FALSE(fx.front.HasLine("--   " + fx.dir.path() + "out/00EC0064.OUT 6b"));
  EXPECT_FALSE(fx.front.HasLine("--   " + fx.dir.path() + "files/f501.bin 1b "));
  EXPECT_FALSE(fx.front.HasLine("-- Could not find " + fx.dir.path() + "files/missing.bin"));
  EXPECT_TRUE(fx.front.HasLine("--   500 file(s) for address"));
  EXPECT_EQ(fx.dir.Read("out/00EC0064.FLO"), flow);
}

TEST(OutboundScan, FilesBeyondTwoGibibytesStayQueued) {
  OutboundFixture fx;
  fx.Sized("out/00EC0064.OUT", 3000000000LL);  // sparse
  fx.Sized("files/a.bin", 1500000000LL);
  fx.Sized("files/b.bin", 1500000000LL);
  fx.dir.Write("out/00EC0064.FLO", fx.dir.path() + "files/a.bin\n" + fx.dir.path() + "files/b.bin\n");
  fx.Scan({"REDIRECT 2:236/100 a@example.org A"});
  const std::string d = fx.dir.path();
  const std::vector<std::string> expected = {
      "-- Scanning outbound....",
      "-- Redirect 2:236/100.0 -> a@example.org (A)",
      "--   " + d + "files/a.bin 1500000000b ",
      "--   " + d + "files/b.bin 1500000000b left queued, over 2147483647 bytes in one run",
      "--   " + d + "out/00EC0064.OUT 3000000000b left queued, over 2147483647 bytes in one run",
      "--   1 file(s) for address",
      "-- 1 file(s) to be sent 1500000000 bytes.",
      "-- No files to multiple addresses",
  };
  EXPECT_EQ(fx.ScanLines(), expected);
}

TEST(OutboundScan, UnreadableAddressEndsTheRunAfterItsRedirectLine) {
  OutboundFixture fx;
  fx.dir.Write("out/00EC0064.OUT", "x");
  fx.WriteConfig({"OURZONE 2", "OUTBOUND " + fx.dir.path() + "out", "REDIRECT 2:236/100 a@example.org A",
                  "REDIRECT 2:236/.1 b@example.org B", "REDIRECT 2:236/100 c@example.org C"});
  EXPECT_THROW(fx.Run(), BraxolinError);
  EXPECT_EQ(fx.front.lines.back(), "-- Redirect 2:236/.1 -> b@example.org (B)");
  EXPECT_FALSE(fx.front.HasLine("-- Redirect 2:236/100.0 -> c@example.org (C)"));
}

TEST(OutboundScan, UnreadableAddressOnTheConsoleExitsWithStatusTwo) {
  TempDir dir;
  dir.Write("out/00EC0064.OUT", "x");
  dir.Write("test.ini", "OUTBOUND " + dir.path() + "out\r\nREDIRECT 2:236/.1 b@example.org B\r\n");
  const std::string command = std::string(BRAXOLIN_BINARY) + " --console " + dir.path() + "test.ini >" +
                              dir.path() + "out.txt 2>" + dir.path() + "err.txt </dev/null";
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 2);
  EXPECT_EQ(dir.Read("err.txt"),
            "Cannot read the FidoNet address 2:236/.1: the node '' is not a valid number.\n");
  EXPECT_TRUE(dir.Exists("out/00EC0064.OUT"));
}

}  // namespace
