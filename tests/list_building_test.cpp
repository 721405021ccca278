#include <gtest/gtest.h>

#include <filesystem>

#include "outbound/flow_file.h"
#include "outbound/send_list.h"
#include "outbound/stored_message.h"
#include "platform/files.h"
#include "support/program_dir.h"
#include "support/stored_messages.h"

namespace {

std::vector<std::string> LinesFrom(const RecordingFrontEnd& front, const std::string& first) {
  auto start = std::find_if(front.lines.begin(), front.lines.end(),
                            [&](const std::string& line) { return line.rfind(first, 0) == 0; });
  return {start, front.lines.end()};
}

TEST(BuildList, SummaryAndSavings) {
  struct Case {
    std::int64_t shared;  // one file queued for two nodes
    std::int64_t packet;  // a packet of the first node
    std::vector<std::string> lines;
  } cases[] = {
      {1000, 1000,
       {"-- 3 file(s) to be sent 3000 bytes.", "-- Multiple files found, total savings 1000 bytes (34%)",
        "-- 2000 bytes to be transfered"}},
      {10000000, 20000000,
       {"-- 3 file(s) to be sent 40000000 bytes.", "-- Multiple files found, total savings 10000000 bytes (25%)",
        "-- 30000000 bytes to be transfered"}},
      // An empty packet and an empty file, which is sent as any other.
      {0, 0, {"-- 3 file(s) to be sent 0 bytes."}},
  };
  for (const Case& c : cases) {
    ProgramDirFixture fx;
    fx.dir.Write("files/shared.zip", "");
    std::filesystem::resize_file(fx.dir / "files/shared.zip", static_cast<std::uintmax_t>(c.shared));
    fx.dir.Write("out/00EC0064.OUT", "");
    std::filesystem::resize_file(fx.dir / "out/00EC0064.OUT", static_cast<std::uintmax_t>(c.packet));
    fx.dir.Write("out/00EC0064.FLO", fx.dir.path() + "files/shared.zip\n");
    fx.dir.Write("out/00EC0065.FLO", fx.dir.path() + "files/shared.zip\n");
    fx.WriteConfig({"OURZONE 2", "OUTBOUND " + fx.dir.path() + "out", "REDIRECT 2:236/100 a@example.org A",
                    "REDIRECT 2:236/101 b@example.org B"});
    fx.form->ReadConfiguration();
    fx.form->BuildList();
    EXPECT_EQ(LinesFrom(fx.front, "-- " + std::to_string(fx.form->SendList().Count()) + " file(s)"), c.lines);
  }
}

TEST(BuildList, NothingFoundThenNothingToSend) {
  ProgramDirFixture fx;
  fx.dir.Write("out/readme.txt", "");
  fx.WriteConfig({"OUTBOUND " + fx.dir.path() + "out", "REDIRECT 2:236/100 a@example.org A"});
  fx.Run();
  const std::vector<std::string> expected = {"-- 0 file(s) to be sent 0 bytes.", "-- Nothing to send"};
  EXPECT_EQ(LinesFrom(fx.front, "-- 0 file(s)"), expected);

  ProgramDirFixture minimum;
  minimum.WriteConfig({"OUTBOUND " + minimum.dir.path() + "out", "MINIMUMFILES 1"});
  minimum.Run();
  EXPECT_EQ(minimum.front.lines.back(), "-- To few files to send, minimum 1 files before sending");
}

TEST(StartSending, ThresholdsInOrder) {
  struct Case {
    std::uint16_t minimum_files;
    std::int32_t minimum_bytes;
    std::uint16_t send_count;
    std::int32_t transfer_bytes;
    const char* line;
  } cases[] = {
      {0, 0, 0, 0, "-- Nothing to send"},
      {1, 0, 0, 0, "-- To few files to send, minimum 1 files before sending"},
      {3, 5000, 2, 3000, "-- To few files to send, minimum 3 files before sending"},
      {0, 5000, 2, 3000, "-- To few bytes to send, minimum 5000 bytes before sending"},
  };
  for (const Case& c : cases) {
    ProgramDirFixture fx;
    fx.WriteConfig({"OUTBOUND out", "MINIMUMFILES " + std::to_string(c.minimum_files),
                    "MINIMUMBYTES " + std::to_string(c.minimum_bytes)});
    ASSERT_TRUE(fx.form->ReadConfiguration());
    TSendList& list = fx.form->SendList();
    for (int k = 0; k < c.send_count; ++k) list.Add(TSendEntry{}, 0, false);
    list.TotalBytes = 6000;
    list.TransferBytes = c.transfer_bytes;
    fx.front.lines.clear();
    EXPECT_TRUE(fx.form->StartSending());
    EXPECT_EQ(fx.front.lines, std::vector<std::string>{c.line});
  }
}

TEST(SendList, AppendingCountsDuplicatesOnceByExactName) {
  TSendList run;
  const auto entry = [](const char* name, std::uint16_t row) {
    TSendEntry e;
    e.Kind = TSendKind::kFlowFile;
    e.FileName = name;
    e.RedirectIndex = row;
    return e;
  };
  EXPECT_EQ(run.Add(entry("/F/A.ZIP", 1), 100, true), AddResult::kAdded);
  EXPECT_EQ(run.Add(entry("/F/a.zip", 2), 100, true), AddResult::kAdded);  // another file
  EXPECT_EQ(run.Add(entry("/F/A.ZIP", 3), 100, true), AddResult::kAdded);
  EXPECT_EQ(run.Add(entry("/F/A.ZIP", 4), 100, false), AddResult::kAdded);  // not tested
  EXPECT_EQ(run.Count(), 4);
  EXPECT_EQ(run.TotalBytes, 400);
  EXPECT_EQ(run.TransferBytes, 300);
  EXPECT_EQ(run.Add(entry("/F/BIG", 1), kMaxRunBytes - 399, true), AddResult::kTooLarge);
  EXPECT_EQ(run.Add(entry("/F/BIG", 1), kMaxRunBytes - 400, true), AddResult::kAdded);
  EXPECT_EQ(run.TotalBytes, kMaxRunBytes);

  EXPECT_TRUE(run.HasEarlierEntry(3, "/F/A.ZIP"));
  EXPECT_FALSE(run.HasEarlierEntry(1, "/F/A.ZIP"));
  EXPECT_FALSE(run.HasEarlierEntry(5, "/F/a.ZIP"));

  while (run.Count() < kMaxSendEntries) run.Add(entry("/F/Z", 1), 0, true);
  EXPECT_EQ(run.Add(entry("/F/Z", 1), 0, true), AddResult::kListFull);
  EXPECT_EQ(run.Count(), kMaxSendEntries);
}

TEST(FlowFile, LinesAndTheNamesTheyGive) {
  struct Case {
    const char* line;
    const char* from;
    const char* to;
    const char* name;
    bool delete_after;
  } cases[] = {
      {"^d:\\files\\nodelist.zip", "", "", "d:\\files\\nodelist.zip", true},
      {"#/srv/files/a.zip", "", "", "/srv/files/a.zip", true},
      {"~/files/a.zip", "", "", "~/files/a.zip", false},
      {"E:\\FILES\\X.ZIP", "E:\\", "F:\\", "F:\\FILES\\X.ZIP", false},
      {"e:\\files\\x.zip", "E:\\", "F:\\", "F:\\files\\x.zip", false},  // found ignoring case
      {"D:\\FILES\\Y.ZIP", "E:\\", "F:\\", "D:\\FILES\\Y.ZIP", false},
      {"^d:\\in\\d:\\x", "D:\\", "/SRV/", "/SRV/in\\d:\\x", true},  // the first occurrence only
      {"##x", "", "", "#x", true},
  };
  for (const Case& c : cases) {
    const TFlowLine parsed = ParseFlowLine(c.line, c.from, c.to);
    EXPECT_EQ(parsed.name, c.name) << c.line;
    EXPECT_EQ(parsed.delete_after, c.delete_after) << c.line;
  }
  EXPECT_EQ(ParseFlowLine(std::string(300, 'a'), "", "").name, std::string(300, 'a')) << "not cut";

  TempDir dir;
  dir.Write("dos.flo", "^C:\\A.ZIP\r\n\r\nC:\\B.ZIP\r\n\x1A" "C:\\GARBAGE\r\n");
  dir.Write("unix.flo", "/a.zip\n\n/b.zip");
  std::vector<std::string> lines;
  ASSERT_TRUE(ReadFlowFile(kAbsoluteName, dir / "DOS.FLO", &lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"^C:\\A.ZIP", "", "C:\\B.ZIP"}));
  ASSERT_TRUE(ReadFlowFile(kAbsoluteName, dir / "unix.flo", &lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"/a.zip", "", "/b.zip"}));
  EXPECT_FALSE(ReadFlowFile(kAbsoluteName, dir / "missing.flo", &lines));
}

TEST(StoredMessage, HeaderWrittenBackWholeKeepsUnusedBytes) {
  TempDir dir;
  std::string bytes = MsgBytes({kAttributeLocal | kAttributeFileAttached, 236, 100, "a.zip b.zip", "\x01PID: x\rText\r"});
  for (size_t offset : {164u, 170u, 176u, 184u, 188u}) bytes[offset] = '\x5A';  // fields the program does not use
  dir.Write("1.MSG", bytes);
  TStoredMessage message;
  ASSERT_TRUE(message.Open(kAbsoluteName, dir / "1.msg"));
  TMsgHeader header;
  ASSERT_TRUE(message.ReadHeader(&header));
  EXPECT_EQ(header.Subject(), "a.zip b.zip");
  EXPECT_EQ(header.FromUser(), "Sysop");
  EXPECT_EQ(header.OrigNet(), 236);
  EXPECT_EQ(header.OrigNode(), 1);
  std::string text;
  ASSERT_TRUE(message.ReadText(10000, &text));
  EXPECT_EQ(text, std::string("\x01PID: x\rText\r") + '\0');
  ASSERT_TRUE(message.ReadText(4, &text));
  EXPECT_EQ(text, "\x01PID");

  header.SetSubject(std::string(100, 's'));
  header.SetAttribute(static_cast<std::uint16_t>((header.Attribute() | kAttributeSent) & ~kAttributeFileAttached));
  ASSERT_TRUE(message.WriteHeader(header));
  message.Close();
  const std::string after = dir.Read("1.MSG");
  ASSERT_EQ(after.size(), bytes.size());
  EXPECT_EQ(after.substr(72, 72), std::string(71, 's') + '\0');
  EXPECT_EQ(after[186], static_cast<char>(kAttributeLocal | kAttributeSent));
  for (size_t offset : {164u, 170u, 176u, 184u, 188u}) EXPECT_EQ(after[offset], '\x5A');
  EXPECT_EQ(after.substr(kStoredHeaderSize), bytes.substr(kStoredHeaderSize));

  dir.Write("short.msg", bytes.substr(0, 100));
  ASSERT_TRUE(message.Open(kAbsoluteName, dir / "short.msg"));
  EXPECT_FALSE(message.ReadHeader(&header));
  EXPECT_FALSE(message.Open(kAbsoluteName, dir / "missing.msg"));
  EXPECT_FALSE(message.Open(kAbsoluteName, dir.path()));
}

}  // namespace
