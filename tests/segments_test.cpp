// Files cut into segments on the way out: a set that a session could not
// finish is finished by the next one, which sends only what is missing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <functional>

#include "app/braxolin.h"
#include "delivery/sent_segments.h"
#include "platform/files.h"
#include "platform/files.h"
#include "support/program_dir.h"
#include "support/recording_frontend.h"
#include "support/smtp_server.h"
#include "support/smtp_session_fixture.h"
#include "support/temp_dir.h"

namespace {

class SegmentsTest : public ::testing::Test, public SmtpSessionFixture {
 protected:
  TBraxolin& form() { return *program.form; }

  int SegmentRecords() const {
    int count = 0;
    for (const std::string& name : EntryNames(program.dir / "segments-sent")) count += name[0] != '.';
    return count;
  }

  static std::string SegmentOf(const TestSmtpServer::Message& message) {
    const std::size_t at = message.content.find("\r\nFtn-Seg: ");
    if (at == std::string::npos) return "";
    return message.content.substr(at + 11, message.content.find("\r\n", at + 2) - at - 11);
  }
};

TEST_F(SegmentsTest, AnUnfinishedSetIsFinishedLaterWithTheMissingSegmentsOnly) {
  program.dir.Write("out/BIG.ZIP", std::string(30000, 'z'));
  {
    SCOPED_TRACE("the server takes the first segment, then closes");
    TestSmtpServer server(TestSmtpServer::Mode::kClosing);
    Configure(server.HostText(), {"MAXMAILSIZE 20000"});
    AddEntry(program.dir / "out/BIG.ZIP", 1);
    RunSession();
    ASSERT_EQ(server.Messages().size(), 1u);
    EXPECT_EQ(SegmentOf(server.Messages()[0]), "1-3");
    EXPECT_NE(form().SendList().Entry(1).Status, TSendStatus::kDone);
    EXPECT_EQ(SegmentRecords(), 1);
  }
  {
    SCOPED_TRACE("the next session sends the two that are missing");
    TestSmtpServer server(TestSmtpServer::Mode::kNormal);
    Configure(server.HostText(), {"MAXMAILSIZE 20000"});
    AddEntry(program.dir / "out/BIG.ZIP", 1);
    RunSession();
    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 2u) << program.front.Joined();
    EXPECT_EQ(SegmentOf(messages[0]), "2-3");
    EXPECT_EQ(SegmentOf(messages[1]), "3-3");
    EXPECT_EQ(form().SendList().Entry(1).Status, TSendStatus::kDone);
    EXPECT_EQ(SegmentRecords(), 0);
  }
}

TEST_F(SegmentsTest, ARefusedSegmentLeavesTheFileQueued) {
  program.dir.Write("out/BIG.ZIP", std::string(30000, 'z'));
  TestSmtpServer server(TestSmtpServer::Mode::kRefuseFirst);
  Configure(server.HostText(), {"MAXMAILSIZE 20000"});
  AddEntry(program.dir / "out/BIG.ZIP", 1);
  RunSession();
  EXPECT_TRUE(program.front.HasLine("-- Server refused the message: 554 5.7.1 Virus found; " + program.dir / "out/BIG.ZIP" + " left queued"))
      << program.front.Joined();
  EXPECT_EQ(form().SendList().Entry(1).Status, TSendStatus::kLeftQueued);
  // No later segment of that file goes in the same session.
  ASSERT_EQ(server.Messages().size(), 1u);
  EXPECT_EQ(SegmentOf(server.Messages()[0]), "1-3");
  EXPECT_FALSE(last_delivered);
}

// Records of the segments sent for a file that left the queue by hand go
// when the outbound is scanned; those of files still queued stay.
TEST(SentSegmentRecords, ThoseOfFilesNoLongerQueuedGo) {
  const std::string id = "A.ZIP.100.1A2B3C4D.3@example.org";
  const std::string to = "node@example.net";
  const struct {
    const char* name;
    TSendKind kind;
    std::function<void(const TempDir&)> change;
    bool kept;
  } cases[] = {
      {"a flow file that still names it", TSendKind::kFlowFile, [](const TempDir&) {}, true},
      {"its flow-file line removed", TSendKind::kFlowFile,
       [](const TempDir& run) { run.Write("out/00EC0064.FLO", run / "files/OTHER.ZIP\r\n"); }, false},
      {"its flow file removed", TSendKind::kFlowFile,
       [](const TempDir& run) { unlink((run / "out/00EC0064.FLO").c_str()); }, false},
      {"named by a second flow file still", TSendKind::kFlowFile,
       [](const TempDir& run) {
         run.Write("out/00EC00C8.FLO", "^" + run / "files/A.ZIP\r\n");
         TSentSegments(run.path()).Record("A.ZIP.100.1A2B3C4D.3@example.org", "node@example.net",
                                          {TSendStatus::kInMessage, TSendKind::kFlowFile, run / "files/A.ZIP",
                                           UpperCase(run / "out/00EC00C8.FLO"), 2, false},
                                          2);
         unlink((run / "out/00EC0064.FLO").c_str());
       },
       true},
      {"the file deleted", TSendKind::kFlowFile,
       [](const TempDir& run) { unlink((run / "files/A.ZIP").c_str()); }, false},
      {"the file replaced by one of another size", TSendKind::kFlowFile,
       [](const TempDir& run) { run.Write("files/A.ZIP", std::string(101, 'a')); }, false},
      {"a packet still there", TSendKind::kPacket, [](const TempDir&) {}, true},
      {"a packet gone", TSendKind::kPacket, [](const TempDir& run) { unlink((run / "files/A.ZIP").c_str()); },
       false},
      {"a stored message that still attaches it", TSendKind::kAttach, [](const TempDir&) {}, true},
      {"the stored message deleted", TSendKind::kAttach,
       [](const TempDir& run) { unlink((run / "netmail/1.MSG").c_str()); }, false},
      {"a record that does not name its file", TSendKind::kPacket,
       [](const TempDir& run) {
         for (const std::string& name : EntryNames(run / "segments-sent"))
           run.Write("segments-sent/" + name, "A.ZIP.100.1A2B3C4D.3@example.org\nnode@example.net\n1\n");
         unlink((run / "files/A.ZIP").c_str());
       },
       true},
  };
  RecordingFrontEnd front;
  Log log{front};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir run;
    run.Write("files/A.ZIP", std::string(100, 'a'));
    run.Write("out/00EC0064.FLO", run / "files/OTHER.ZIP\r\n#" + run / "files/a.zip\r\n");
    run.Write("netmail/1.MSG", "a stored message");
    const std::string source = c.kind == TSendKind::kFlowFile ? UpperCase(run / "out/00EC0064.FLO")
                               : c.kind == TSendKind::kAttach  ? run / "netmail/1.MSG"
                                                               : "";
    ASSERT_TRUE(TSentSegments(run.path()).Record(
        id, to, {TSendStatus::kInMessage, c.kind, run / "files/A.ZIP", source, 1, false}, 1));
    c.change(run);
    TSentSegments(run.path()).ForgetStale({}, 0, std::time(nullptr), log);
    EXPECT_EQ(TSentSegments(run.path()).Accepted(id, to).empty(), !c.kept);
    EXPECT_EQ(EntryNames(run / "segments-sent").size(), c.kept ? 1u : 0u);
  }

  // A record a run left half written goes too.
  TempDir run;
  run.Write("segments-sent/0123456789ABCDEF.tmp", "A.ZIP");
  TSentSegments(run.path()).ForgetStale({}, 0, std::time(nullptr), log);
  EXPECT_TRUE(EntryNames(run / "segments-sent").empty());
}

// A receiver gives up a set that got no segment for its age limit: a record
// older than that goes, so that the next run sends every segment again.
TEST(SentSegmentRecords, ThoseOlderThanTheSetAgeLimitGo) {
  const std::string id = "A.PKT.100.1A2B3C4D.3@example.org";
  TempDir run;
  run.Write("out/00EC0064.OUT", std::string(100, 'p'));
  TSentSegments sent(run.path());
  ASSERT_TRUE(sent.Record(id, "node@example.net", {TSendStatus::kInMessage, TSendKind::kPacket,
                                                   run / "out/00EC0064.OUT", "", 1, true},
                          1));
  RecordingFrontEnd front;
  Log log{front};
  const std::time_t now = std::time(nullptr);
  const std::time_t day = 24 * 60 * 60;
  sent.ForgetStale({}, 14, now + 14 * day - 60, log);
  sent.ForgetStale({}, 0, now + 100 * day, log);
  EXPECT_EQ(sent.Accepted(id, "node@example.net"), std::set<int>{1});
  EXPECT_FALSE(front.HasLine("-- Segments of 00EC0064.OUT sent to node@example.net more than 14 days ago are "
                             "forgotten: all go again"));
  sent.ForgetStale({}, 14, now + 14 * day + 60, log);
  EXPECT_TRUE(sent.Accepted(id, "node@example.net").empty());
  EXPECT_TRUE(front.HasLine("-- Segments of 00EC0064.OUT sent to node@example.net more than 14 days ago are "
                            "forgotten: all go again"))
      << front.Joined();
}

TEST(SentSegmentRecords, ARealRunForgetsTheRecordOfAFileTakenOutOfTheQueueByHand) {
  ProgramDirFixture node;
  const std::string d = node.dir.path();
  node.dir.Write("files/BIG.ZIP", std::string(30000, 'b'));
  node.dir.Write("out/00EC0064.FLO", d + "files/BIG.ZIP\r\n");
  const auto run_against = [&](const TestSmtpServer& server) {
    node.WriteConfig({"OURZONE 2", "OUTBOUND " + d + "out", "REDIRECT 2:236/100 node@example.net Node",
                      "HOST " + server.HostText(), "FROMEMAIL sysop@example.org", "MAILPAUSE 0", "NETTIMEOUT 30",
                      "MAXMAILSIZE 20000"});
    node.Run();
  };
  TestSmtpServer server(TestSmtpServer::Mode::kClosing);
  run_against(server);
  ASSERT_EQ(server.Messages().size(), 1u) << node.front.Joined();
  ASSERT_EQ(EntryNames(d + "segments-sent").size(), 1u);
  {
    SCOPED_TRACE("while the file is queued its record stays, and the next run goes on from it");
    TestSmtpServer again(TestSmtpServer::Mode::kClosing);
    run_against(again);
    ASSERT_EQ(again.Messages().size(), 1u) << node.front.Joined();
    EXPECT_NE(again.Messages()[0].content.find("\r\nFtn-Seg: 2-3\r\n"), std::string::npos);
    EXPECT_EQ(EntryNames(d + "segments-sent").size(), 1u);
  }

  // The sysop takes the file out of the queue; a dry run changes nothing.
  unlink((d + "out/00EC0064.FLO").c_str());
  node.form->SetDryRunDirectory(d + "mails");
  node.Run();
  EXPECT_EQ(EntryNames(d + "segments-sent").size(), 1u);
  node.form->SetDryRunDirectory("");
  node.Run();
  EXPECT_TRUE(EntryNames(d + "segments-sent").empty()) << node.front.Joined();
  EXPECT_EQ(server.Messages().size(), 1u);
}

// The local mail server's sendmail (msmtp here, relaying to the test
// server) gets the segments of a file over MAXMAILSIZE one by one.
TEST(SegmentsThroughSendmail, AFileOverMaxMailSizeIsHandedOverInSegments) {
  TestSmtpServer server;
  TempDir home;
  home.Write(".msmtprc", "account default\nhost 127.0.0.1\nport " + std::to_string(server.port()) +
                             "\nauth off\ntls off\n");
  chmod((home / ".msmtprc").c_str(), 0600);
  const char* old_home = std::getenv("HOME");
  const std::string saved = old_home != nullptr ? old_home : "";
  setenv("HOME", home.path().c_str(), 1);

  ProgramDirFixture node;
  const std::string d = node.dir.path();
  node.dir.Write("files/BIG.ZIP", std::string(30000, 'b'));
  node.dir.Write("out/00EC0064.FLO", "^" + d + "files/BIG.ZIP\r\n");
  node.WriteConfig({"OURZONE 2", "OUTBOUND " + d + "out", "REDIRECT 2:236/100 node@example.net Node",
                    "SENDMAIL /usr/bin/msmtp", "FROMEMAIL sysop@example.org", "MAILPAUSE 0", "NETTIMEOUT 30",
                    "MAXMAILSIZE 20000"});
  node.Run();
  if (old_home != nullptr) setenv("HOME", saved.c_str(), 1);

  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 3u) << node.front.Joined();
  for (int k = 0; k < 3; ++k) {
    EXPECT_NE(messages[k].content.find("\r\nFtn-Seg: " + std::to_string(k + 1) + "-3\r\n"), std::string::npos);
    EXPECT_LE(messages[k].content.size(), 20000u);
  }
  EXPECT_TRUE(node.front.HasLine("-- Message sent!")) << node.front.Joined();
  EXPECT_FALSE(node.dir.Exists("out/00EC0064.FLO"));
  EXPECT_FALSE(node.dir.Exists("files/BIG.ZIP"));
}

}  // namespace
