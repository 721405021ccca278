#include "delivery/bookkeeping.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "outbound/busy_flag.h"
#include "platform/error.h"
#include "platform/files.h"
#include "support/mail_fixture.h"

namespace {

class BookkeepingTest : public ::testing::Test, public MailFixture {
 protected:
  BookkeepingTest() {
    AddRedirect("2:236/100.0", "node100@example.net", "Node Hundred");
    AddRedirect("2:236/200.0", "node200@example.net", "Node Two Hundred");
    session->Delivery.ContentComplete = true;
  }

  // The path as the outbound scan names it: upper-cased.
  std::string Upper(const std::string& name) const { return UpperCase(dir / name); }

  bool Logged(const std::string& line) const { return front.HasLine(line); }
};

TEST_F(BookkeepingTest, FlowFileKeepsItsOtherLinesAndItsName) {
  dir.Write("files/First.zip", "1");
  dir.Write("files/second.zip", "2");
  dir.Write("files/third.zip", "3");
  // A Linux mailer's lower-case flow file with LF line ends.
  dir.Write("out/00ec0064.flo",
            "#" + dir / "files/First.zip\n" + dir / "files/second.zip\n\n^" + dir / "files/third.zip\n");
  StartMessage({AddEntry(TSendKind::kFlowFile, Upper("files/First.zip"), Upper("out/00EC0064.FLO"), true)});
  FinishMessage(session->Bookkeeping(), session->Delivery);

  EXPECT_EQ(dir.Read("out/00ec0064.flo"), dir / "files/second.zip\r\n\r\n^" + dir / "files/third.zip\r\n");
  EXPECT_FALSE(dir.Exists("files/First.zip"));
  EXPECT_TRUE(dir.Exists("files/second.zip"));
  EXPECT_FALSE(dir.Exists("out/00ec0064.new"));
  EXPECT_FALSE(dir.Exists("out/00ec0064.bsy"));
  EXPECT_FALSE(dir.Exists("out/00EC0064.FLO"));
  EXPECT_EQ(list.Entry(1).Status, TSendStatus::kDone);
  EXPECT_TRUE(Logged("-- Removing file from flowfile " + Upper("out/00EC0064.FLO"))) << front.Joined();
  EXPECT_TRUE(Logged("-- Deleting: " + Upper("files/First.zip"))) << front.Joined();
}

TEST_F(BookkeepingTest, FlowFileWithoutOtherLinesIsDeleted) {
  dir.Write("a.zip", "a");
  dir.Write("out/00EC0064.CLO", dir / "a.zip\r\n\x1A");
  StartMessage({AddEntry(TSendKind::kFlowFile, Upper("a.zip"), Upper("out/00EC0064.CLO"))});
  FinishMessage(session->Bookkeeping(), session->Delivery);
  EXPECT_FALSE(dir.Exists("out/00EC0064.CLO"));
  EXPECT_TRUE(dir.Exists("a.zip"));  // no "#": the file stays
}

TEST_F(BookkeepingTest, LinesAppendedAfterACtrlZAreKept) {
  dir.Write("a.zip", "a");
  // A Linux tosser appended a line after a DOS program's end mark.
  dir.Write("out/00EC0064.FLO", dir / "a.zip\r\n" + dir / "b.zip\r\n\x1A" + dir / "c.zip\n");
  StartMessage({AddEntry(TSendKind::kFlowFile, Upper("a.zip"), Upper("out/00EC0064.FLO"))});
  FinishMessage(session->Bookkeeping(), session->Delivery);
  EXPECT_EQ(dir.Read("out/00EC0064.FLO"), dir / "b.zip\r\n\x1A" + dir / "c.zip\n");
}

TEST_F(BookkeepingTest, RemappedLineIsFoundByItsMappedName) {
  dir.Write("files/x.zip", "x");
  dir.Write("out/00EC0064.FLO", "^E:\\FILES\\X.ZIP\r\nE:\\FILES\\Y.ZIP\r\n");
  config.FlowRemapFrom = "E:\\";
  config.FlowRemapTo = UpperCase(dir.path());
  StartMessage({AddEntry(TSendKind::kFlowFile, Upper("") + "FILES\\X.ZIP", Upper("out/00EC0064.FLO"), true)});
  FinishMessage(session->Bookkeeping(), session->Delivery);
  EXPECT_EQ(dir.Read("out/00EC0064.FLO"), "E:\\FILES\\Y.ZIP\r\n");
  EXPECT_FALSE(dir.Exists("files/x.zip"));
}

TEST_F(BookkeepingTest, OneFileForTwoNodesLeavesBothFlowFilesAndIsDeletedOnce) {
  dir.Write("n.zip", "n");
  dir.Write("out/00EC0064.FLO", dir / "n.zip\r\nOTHER\r\n");
  dir.Write("out/00EC00C8.HLO", "#" + dir / "n.zip\r\n");
  const int a = AddEntry(TSendKind::kFlowFile, Upper("n.zip"), Upper("out/00EC0064.FLO"), false, 1);
  const int b = AddEntry(TSendKind::kFlowFile, Upper("n.zip"), Upper("out/00EC00C8.HLO"), true, 2);
  AddEntry(TSendKind::kPacket, Upper("out/00EC0064.OUT"), "", true);  // another message: untouched
  StartMessage({a, b});
  FinishMessage(session->Bookkeeping(), session->Delivery);
  EXPECT_EQ(dir.Read("out/00EC0064.FLO"), "OTHER\r\n");
  EXPECT_FALSE(dir.Exists("out/00EC00C8.HLO"));
  EXPECT_FALSE(dir.Exists("n.zip"));
  EXPECT_EQ(list.Entry(3).Status, TSendStatus::kWaiting);
}

// Another program wrote to the file, or put another in its place, after it
// was read for the message: deleting it would lose that, so the whole
// message stays queued (the next run mails the file as it is then).
TEST_F(BookkeepingTest, FileChangedSinceItWasReadStaysQueuedWithItsLine) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;
  } cases[] = {
      {"appended to", [](const std::string& path) { WriteFileBytes(path, ReadFileBytes(path) + "more"); }},
      {"replaced", [](const std::string& path) {
         WriteFileBytes(path + ".tmp", "other");
         std::rename((path + ".tmp").c_str(), path.c_str());
       }},
      {"rewritten in place, same size", [](const std::string& path) {
         timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};  // a modification time of its own
         WriteFileBytes(path, "PACKET");
         utimensat(AT_FDCWD, path.c_str(), times, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    list = TSendList();
    dir.Write("out/00EC0064.OUT", "packet");
    dir.Write("g.zip", "g");
    dir.Write("out/00EC0064.FLO", "^" + dir / "g.zip\r\n");
    const int packet = AddEntry(TSendKind::kPacket, dir / "out/00EC0064.OUT", "", true);
    const int file = AddEntry(TSendKind::kFlowFile, dir / "g.zip", Upper("out/00EC0064.FLO"), true);
    StartMessage({packet});
    c.change(dir / "out/00EC0064.OUT");
    const std::string changed = dir.Read("out/00EC0064.OUT");
    FinishMessage(session->Bookkeeping(), session->Delivery);
    EXPECT_EQ(dir.Read("out/00EC0064.OUT"), changed);
    EXPECT_EQ(list.Entry(packet).Status, TSendStatus::kDone);  // not mailed again in this run
    EXPECT_TRUE(Logged("-- " + dir / "out/00EC0064.OUT" + " changed while it was mailed, left waiting")) << front.Joined();

    list.Entry(file).Status = TSendStatus::kWaiting;
    StartMessage({file});
    c.change(dir / "g.zip");
    FinishMessage(session->Bookkeeping(), session->Delivery);
    EXPECT_EQ(dir.Read("out/00EC0064.FLO"), "^" + dir / "g.zip\r\n");
    EXPECT_TRUE(dir.Exists("g.zip"));
  }
  // Unchanged, the same file goes.
  list = TSendList();
  StartMessage({AddEntry(TSendKind::kPacket, dir / "out/00EC0064.OUT", "", true)});
  FinishMessage(session->Bookkeeping(), session->Delivery);
  EXPECT_FALSE(dir.Exists("out/00EC0064.OUT"));
}

// With foo.zip and FOO.ZIP side by side, each line names its own file; a
// line whose letter case differs from the only file still finds it.
TEST_F(BookkeepingTest, FlowLineIsLookedUpAsWritten) {
  dir.Write("files/foo.zip", "lower");
  dir.Write("files/FOO.ZIP", "upper");
  dir.Write("files/bar.zip", "bar");
  dir.Write("out/00EC0064.FLO", "^" + dir / "files/FOO.ZIP\r\n^" + dir / "files/foo.zip\r\n#" + dir / "files/BAR.zip\r\n");
  StartMessage({AddEntry(TSendKind::kFlowFile, dir / "files/foo.zip", Upper("out/00EC0064.FLO"), true)});
  FinishMessage(session->Bookkeeping(), session->Delivery);
  EXPECT_EQ(dir.Read("out/00EC0064.FLO"), "^" + dir / "files/FOO.ZIP\r\n#" + dir / "files/BAR.zip\r\n");
  EXPECT_FALSE(dir.Exists("files/foo.zip"));
  EXPECT_EQ(dir.Read("files/FOO.ZIP"), "upper");

  StartMessage({AddEntry(TSendKind::kFlowFile, dir / "files/bar.zip", Upper("out/00EC0064.FLO"), true)});
  FinishMessage(session->Bookkeeping(), session->Delivery);
  EXPECT_EQ(dir.Read("out/00EC0064.FLO"), "^" + dir / "files/FOO.ZIP\r\n");
  EXPECT_FALSE(dir.Exists("files/bar.zip"));
}

// The node's flag stays while any of its entries waits, and goes with the
// last one; another node's entries do not hold it.
TEST_F(BookkeepingTest, NodeFlagGoesWithItsLastEntry) {
  dir.Write("out/00EC0064.OUT", "packet");
  dir.Write("out/00EC0064.CUT", "crash");
  TBusyFlags flags;
  session->Flags = &flags;
  std::vector<FoundFile> files;
  FindFiles(kAbsoluteName, dir / "out/00EC0064.*", &files);
  ASSERT_EQ(flags.Take(kAbsoluteName, dir / "out/00EC0064", 1, files, 0, log), TFlagTaking::kHeld);
  EXPECT_EQ(dir.Read("out/00EC0064.BSY"), std::to_string(getpid()) + "\n");
  const int first = AddEntry(TSendKind::kPacket, dir / "out/00EC0064.OUT", "", true, 1);
  const int second = AddEntry(TSendKind::kPacket, dir / "out/00EC0064.CUT", "", true, 1);
  AddEntry(TSendKind::kPacket, dir / "out/00EC00C8.OUT", "", true, 2);
  StartMessage({first});
  FinishMessage(session->Bookkeeping(), session->Delivery);
  EXPECT_TRUE(dir.Exists("out/00EC0064.BSY"));
  StartMessage({second});
  FinishMessage(session->Bookkeeping(), session->Delivery);
  EXPECT_FALSE(dir.Exists("out/00EC0064.BSY"));
  EXPECT_TRUE(flags.HeldFlags().empty());
}

// A journal that cannot be applied keeps the node's flag on disk after the
// run; the next run (in the same process, as the window makes them) takes
// the node again, applies the journal and lets the flag go.
TEST_F(BookkeepingTest, NodeFlagStaysWhileItsJournalDoes) {
  dir.Write("g.zip", "g");
  dir.Write("out/00EC0064.FLO", dir / "g.zip\r\nOTHER\r\n");
  dir.Write("out/00EC0064.NEW/blocker", "");  // the rewrite cannot start
  TBusyFlags flags;
  session->Flags = &flags;
  const auto take_node = [&] {
    std::vector<FoundFile> files;
    FindFiles(kAbsoluteName, dir / "out/00EC0064.*", &files);
    ASSERT_EQ(flags.Take(kAbsoluteName, dir / "out/00EC0064", 1, files, 0, log), TFlagTaking::kHeld);
    flags.Journals().RecoverNode(kAbsoluteName, dir / "out/00EC0064", files, {}, log);
  };
  take_node();
  StartMessage({AddEntry(TSendKind::kFlowFile, dir / "g.zip", Upper("out/00EC0064.FLO"))});
  FinishMessage(session->Bookkeeping(), session->Delivery);
  flags.ReleaseAll();
  EXPECT_TRUE(dir.Exists("out/00EC0064.BSY"));
  EXPECT_TRUE(dir.Exists("out/00EC0064.FLJ"));

  std::filesystem::remove_all(dir / "out/00EC0064.NEW");
  take_node();
  EXPECT_EQ(dir.Read("out/00EC0064.FLO"), "OTHER\r\n");
  flags.ReleaseFinished(list);
  EXPECT_FALSE(dir.Exists("out/00EC0064.BSY"));
  EXPECT_FALSE(dir.Exists("out/00EC0064.FLJ"));
}

TEST_F(BookkeepingTest, AttachSubjectLosesOneNameThenBecomesFilesSent) {
  ManualClock clock(env);
  const std::string text = "Two files\r";
  dir.Write("netmail/2.MSG", StoredMessage("A.ZIP b.zip", 0x0190, text));
  const std::string before = dir.Read("netmail/2.MSG");
  StartMessage({AddEntry(TSendKind::kAttach, "B.ZIP", Upper("netmail/2.MSG"))});
  FinishMessage(session->Bookkeeping(), session->Delivery);
  std::string after = dir.Read("netmail/2.MSG");
  EXPECT_EQ(StoredSubject(after), "A.ZIP ");
  EXPECT_EQ(StoredAttributes(after), 0x0190);
  EXPECT_TRUE(Logged("-- Removing file from MSG-subject " + Upper("netmail/2.MSG"))) << front.Joined();

  StartMessage({AddEntry(TSendKind::kAttach, "A.ZIP", Upper("netmail/2.MSG"))});
  FinishMessage(session->Bookkeeping(), session->Delivery);
  after = dir.Read("netmail/2.MSG");
  EXPECT_EQ(StoredSubject(after), "BRAXOLIN - Files sent  5-Jan-1997 12:00 ");
  EXPECT_EQ(StoredAttributes(after), 0x0180);
  // Everything but the subject text and the attribute word is as it was.
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    const bool subject = i >= 72 && i < 72 + 41;
    const bool attributes = i == 186;
    if (!subject && !attributes) {
      EXPECT_EQ(after[i], before[i]) << "byte " << i;
    }
  }
}

TEST_F(BookkeepingTest, MessageTextGetsSentFlagOrIsDeleted) {
  dir.Write("netmail/3.MSG", StoredMessage("Hi", 0x0100, "text\r"));
  dir.Write("netmail/4.MSG", StoredMessage("Bye", 0x0180, "text\r"));
  StartMessage({AddEntry(TSendKind::kMsgText, Upper("netmail/3.MSG"))});
  FinishMessage(session->Bookkeeping(), session->Delivery);
  EXPECT_EQ(StoredAttributes(dir.Read("netmail/3.MSG")), 0x0108);
  EXPECT_TRUE(Logged("-- Setting sent flag on 3.MSG")) << front.Joined();

  StartMessage({AddEntry(TSendKind::kMsgText, Upper("netmail/4.MSG"), "", true)});
  FinishMessage(session->Bookkeeping(), session->Delivery);
  EXPECT_FALSE(dir.Exists("netmail/4.MSG"));
  EXPECT_FALSE(Logged("-- Setting sent flag on 4.MSG")) << front.Joined();
  EXPECT_TRUE(Logged("-- Deleting: " + Upper("netmail/4.MSG"))) << front.Joined();
}

TEST_F(BookkeepingTest, MessagePacketIsRemovedAndTheMessageFlagged) {
  dir.Write("netmail/5.MSG", StoredMessage("Hi", 0x0100, "text\r"));
  dir.Write("1A2B3C4D.PKT", "packet");
  StartMessage({AddEntry(TSendKind::kMsgPacket, dir / "1A2B3C4D.PKT", Upper("netmail/5.MSG"))});
  FinishMessage(session->Bookkeeping(), session->Delivery);
  EXPECT_FALSE(dir.Exists("1A2B3C4D.PKT"));
  EXPECT_EQ(list.Entry(1).FileName, Upper("netmail/5.MSG"));
  EXPECT_EQ(StoredAttributes(dir.Read("netmail/5.MSG")), 0x0108);
}

TEST_F(BookkeepingTest, IncompleteMessageLeavesTheOutboundAlone) {
  dir.Write("d.zip", "d");
  dir.Write("out/00EC0064.FLO", "^" + dir / "d.zip\r\n");
  dir.Write("netmail/6.MSG", StoredMessage("D.ZIP", 0x0110, ""));
  const std::string message = dir.Read("netmail/6.MSG");
  const int a = AddEntry(TSendKind::kFlowFile, Upper("d.zip"), Upper("out/00EC0064.FLO"), true);
  const int b = AddEntry(TSendKind::kAttach, Upper("d.zip"), Upper("netmail/6.MSG"), true, 2);
  StartMessage({a, b});
  session->Delivery.ContentComplete = false;
  FinishMessage(session->Bookkeeping(), session->Delivery);
  EXPECT_EQ(dir.Read("out/00EC0064.FLO"), "^" + dir / "d.zip\r\n");
  EXPECT_EQ(dir.Read("netmail/6.MSG"), message);
  EXPECT_TRUE(dir.Exists("d.zip"));
  EXPECT_EQ(list.Entry(a).Status, TSendStatus::kDone);  // not mailed again in this run
  EXPECT_EQ(list.Entry(b).Status, TSendStatus::kDone);
  EXPECT_TRUE(Logged("-- " + Upper("d.zip") + " was not sent whole, left waiting")) << front.Joined();
  EXPECT_FALSE(Logged("-- Removing file from flowfile " + Upper("out/00EC0064.FLO"))) << front.Joined();
}

TEST_F(BookkeepingTest, MissingFlowFileOrMessageIsPassedOver) {
  dir.Write("e.zip", "e");
  const int a = AddEntry(TSendKind::kFlowFile, Upper("e.zip"), Upper("out/GONE.FLO"), true);
  const int b = AddEntry(TSendKind::kAttach, Upper("e.zip"), Upper("netmail/GONE.MSG"));
  StartMessage({a, b});
  FinishMessage(session->Bookkeeping(), session->Delivery);
  EXPECT_FALSE(dir.Exists("e.zip"));
  EXPECT_EQ(list.Entry(b).Status, TSendStatus::kDone);
}

// The accepted file's line is in the journal before the file goes: a
// rewrite that fails afterwards leaves the old flow file whole and the
// journal for the next run, which applies it.
TEST_F(BookkeepingTest, RewriteThatCannotStartLeavesTheFlowFileAndItsJournal) {
  dir.Write("f.zip", "f");
  const std::string flow = "#" + dir / "f.zip\r\nOTHER\r\n";
  dir.Write("out/00EC0064.FLO", flow);
  dir.Write("out/00EC0064.NEW/blocker", "");  // the temporary file cannot be created
  StartMessage({AddEntry(TSendKind::kFlowFile, Upper("f.zip"), Upper("out/00EC0064.FLO"), true)});
  FinishMessage(session->Bookkeeping(), session->Delivery);
  EXPECT_EQ(dir.Read("out/00EC0064.FLO"), flow);
  EXPECT_FALSE(dir.Exists("f.zip"));
  EXPECT_TRUE(dir.Exists("out/00EC0064.FLJ"));
  EXPECT_TRUE(Logged("-- Could not rewrite flowfile " + dir / "out/00EC0064.FLO: Is a directory")) << front.Joined();

  std::filesystem::remove_all(dir / "out/00EC0064.NEW");
  std::vector<FoundFile> files;
  FindFiles(kAbsoluteName, dir / "out/00EC0064.*", &files);
  TFlowJournals next_run;
  EXPECT_TRUE(next_run.RecoverNode(kAbsoluteName, dir / "out/00EC0064", files, {}, log));
  EXPECT_FALSE(next_run.Pending(kAbsoluteName, dir / "out/00EC0064"));
  EXPECT_EQ(dir.Read("out/00EC0064.FLO"), "OTHER\r\n");
  EXPECT_FALSE(dir.Exists("out/00EC0064.FLJ"));
}

}  // namespace
