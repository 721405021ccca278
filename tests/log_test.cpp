#include <gtest/gtest.h>

#include <algorithm>

#include "platform/log_text.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/log.h"
#include "support/program_dir.h"
#include "support/recording_frontend.h"
#include "support/temp_dir.h"
#include "support/working_directory.h"

namespace {

LocalDateTime At(int year, int month, int day, int hour, int minute) {
  LocalDateTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  return t;
}

TEST(PadNumber, ZeroAndBlankPadding) {
  struct Case {
    std::int32_t value;
    int width;
    const char* zero;
    const char* blank;
  } cases[] = {
      {7, 2, "07", " 7"},       {123, 2, "?3", "?3"},  {0, 1, "0", "0"},
      {-5, 3, "0-5", " -5"},     {12, 2, "12", "12"},   {-2147483647 - 1, 11, "-2147483648", "-2147483648"},
      {123456, 3, "?56", "?56"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZeroPadNumber(c.value, c.width), c.zero) << c.value << " at " << c.width;
    EXPECT_EQ(BlankPadNumber(c.value, c.width), c.blank) << c.value << " at " << c.width;
  }
}

TEST(DateAndTimeText, FixedWidthsAndEnglishMonths) {
  EXPECT_EQ(DateText(At(1997, 1, 5, 0, 10)), " 5-Jan-1997");
  EXPECT_EQ(TimeText(At(1997, 1, 5, 0, 10)), "00:10 ");
  EXPECT_EQ(DateText(At(2026, 12, 15, 23, 9)), "15-Dec-2026");
  EXPECT_EQ(TimeText(At(2026, 12, 15, 23, 9)), "23:09 ");
}

TEST(LogFile, TwoRunsAppendFramedRunsWithCrLf) {
  ProgramDirFixture fx;
  fx.env.clock = [] { return At(2026, 3, 1, 9, 5); };
  fx.WriteConfig({"LOGFILE log.txt", "NETMAIL netmail"});
  fx.Run();
  fx.Run();
  // The framing lines of both runs.
  const std::string log = fx.dir.Read("log.txt");
  ASSERT_EQ(log.find("== Logfile opened  1-Mar-2026 09:05  (log.txt)\r\n"), 0u) << log;
  const std::string closing = "== Logfile closed  1-Mar-2026 09:05 \r\n\r\n";
  EXPECT_EQ(log.rfind(closing), log.size() - closing.size()) << log;
  const size_t second = log.find("== Logfile opened", 10);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(log.substr(0, second), log.substr(second));
  EXPECT_EQ(log.find("-- Reading configuration"), std::string::npos) << "lines before LOGFILE stay out of the file";
  // The pane shows only the last run, from its first empty line on.
  ASSERT_GE(fx.front.lines.size(), 3u);
  EXPECT_EQ(fx.front.lines[0], "");
  EXPECT_EQ(fx.front.lines[1], "");
  EXPECT_EQ(fx.front.lines[2], "-- Reading configuration...");
  EXPECT_EQ(fx.front.lines.back(), "");
}

// Opened from elsewhere, a relative name still means the file in the given
// directory, met in any letter case, and is shown as given.
TEST(LogFile, ARelativeNameIsTakenFromTheGivenDirectoryNotTheWorkingDirectory) {
  TempDir dir;
  TempDir elsewhere;
  dir.Write("LOG.TXT", "earlier\r\n");
  const ScopedWorkingDirectory away(elsewhere.path());
  const LocalDateTime now = At(2026, 3, 1, 9, 5);
  RecordingFrontEnd front;
  Log log(front);
  log.OpenFile("log.txt", dir.path(), now);
  log.Line("-- a line");
  log.CloseFile(now);
  EXPECT_EQ(dir.Read("LOG.TXT"),
            "earlier\r\n== Logfile opened  1-Mar-2026 09:05  (log.txt)\r\n-- a line\r\n"
            "== Logfile closed  1-Mar-2026 09:05 \r\n\r\n");

  Log missing(front);
  missing.OpenFile("nowhere/log.txt", dir.path(), now);
  EXPECT_TRUE(front.HasLine("** Could not open the log file " + dir / "nowhere/log.txt" +
                            ": No such file or directory"))
      << front.Joined();
  EXPECT_TRUE(EntryNames(elsewhere.path()).empty());
}

// Each line reaches the file as it is logged, not when the file is closed,
// so that a process killed meanwhile leaves its lines behind; a write that
// fails is reported at its line.
TEST(LogFile, EveryLineIsInTheFileAsSoonAsItIsLogged) {
  TempDir dir;
  const LocalDateTime now = At(2026, 3, 1, 9, 5);
  RecordingFrontEnd front;
  Log log(front);
  log.OpenFile("log.txt", dir.path(), now);
  const std::string opened = "== Logfile opened  1-Mar-2026 09:05  (log.txt)\r\n";
  EXPECT_EQ(dir.Read("log.txt"), opened);
  log.Line("-- Received F0.PKT, 1500 bytes");
  EXPECT_EQ(dir.Read("log.txt"), opened + "-- Received F0.PKT, 1500 bytes\r\n");
  log.CloseFile(now);

  Log full(front);
  try {
    full.OpenFile("/dev/full", dir.path(), now);
    ADD_FAILURE() << "the opening line was written to a full device";
  } catch (const BraxolinError& error) {
    EXPECT_STREQ(error.what(), "I/O error writing the log file");
  }
  full.DropFile();
}

TEST(LogFile, OneThatCannotBeOpenedIsNamedWithTheReason) {
  ProgramDirFixture fx;
  fx.WriteConfig({"LOGFILE nowhere/log.txt", "OUTBOUND out"});
  fx.Run();
  EXPECT_FALSE(fx.dir.Exists("nowhere"));
  const auto named = std::find(fx.front.lines.begin(), fx.front.lines.end(),
                               "** Could not open the log file " + fx.dir / "nowhere/log.txt" +
                                   ": No such file or directory");
  EXPECT_NE(named, fx.front.lines.end());
  for (const auto& line : fx.front.lines) EXPECT_EQ(line.rfind("==", 0), std::string::npos) << line;
  EXPECT_FALSE(fx.form->RunFailed()) << "the run goes on without a log file";
}

}  // namespace
