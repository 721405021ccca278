// Whole runs against the test server in its fault modes: what the log says
// and what the outbound holds on disk afterwards. A refused recipient or
// message leaves its flow-file lines and files queued; the run goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "support/program_dir.h"
#include "support/smtp_server.h"
#include "support/smtp_session_fixture.h"

namespace {

using Mode = TestSmtpServer::Mode;

class SmtpRefusalTest : public ::testing::Test {
 protected:
  // A node 2:236/100 (first@example.org) and a node 2:236/300 whose address
  // the server refuses (refused@example.org).
  SmtpRefusalTest() { Fresh(); }
  // A new program directory and run state.
  void Fresh() {
    program_ = std::make_unique<ProgramDirFixture>();
    NameTheHost(program_->env);
  }
  void Configure(const TestSmtpServer& server, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> lines = {
        "OURZONE 2",
        "OUTBOUND " + dir() + "out",
        "REDIRECT 2:236/100 first@example.org First Node",
        "REDIRECT 2:236/300 refused@example.org Refused Node",
        "HOST " + server.HostText(),
        "FROMEMAIL sysop@example.org",
        "LOGFILE " + dir() + "LOG.TXT",
        "MAILPAUSE 0",
        "NETTIMEOUT 10",
    };
    lines.insert(lines.end(), extra.begin(), extra.end());
    program_->WriteConfig(lines);
  }
  void Run() {
    program_->Run();
    log = program_->front.lines;
  }
  const std::string& dir() const { return program_->dir.path(); }
  std::string Log() const { return program_->front.Joined(); }
  const TempDir& disk() const { return program_->dir; }
  bool RunFailed() const { return program_->form->RunFailed(); }
  // The flow-file line that names a file of files/.
  std::string FlowLine(const std::string& prefix, const std::string& name) const {
    return prefix + dir() + "files/" + name + "\r\n";
  }
  // A file of files/ as the log names it: its path on disk (lower case).
  std::string Listed(std::string name) const {
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    return dir() + "files/" + name;
  }
  long Count(const std::string& line) const { return std::count(log.begin(), log.end(), line); }

  std::unique_ptr<ProgramDirFixture> program_;
  std::vector<std::string> log;
};

// One file queued for two nodes, the second node's address refused; a
// packet only for the refused node. Plain and pipelined the outbound ends
// the same: the accepted node's line goes, the refused node's line, its
// packet and the shared file stay.
TEST_F(SmtpRefusalTest, RefusedRecipientStaysQueued) {
  for (const Mode mode : {Mode::kNormal, Mode::kPipelining}) {
    SCOPED_TRACE(mode == Mode::kNormal ? "one command at a time" : "pipelined");
    Fresh();
    TestSmtpServer server(mode);
    Configure(server, mode == Mode::kPipelining ? std::vector<std::string>{"SMTPEHLO YES"}
                                                 : std::vector<std::string>{});
    disk().Write("files/nodelist.z01", "nodelist");
    disk().Write("out/00EC0064.FLO", FlowLine("^", "nodelist.z01"));
    disk().Write("out/00EC012C.FLO", FlowLine("^", "nodelist.z01"));
    disk().Write("out/00EC012C.OUT", std::string(60, '\0'));
    Run();

    const std::string refusal = "550 5.1.1 <refused@example.org>: Recipient address rejected";
    EXPECT_EQ(Count("-- refused@example.org refused: " + refusal + "; " + Listed("NODELIST.Z01") +
                    " left queued for it"),
              1)
        << Log();
    EXPECT_EQ(Count("-- Not deleting " + Listed("NODELIST.Z01") + ", still queued for another address"), 1) << Log();
    // The packet had no recipient left: no data, a reset, and the run went on.
    EXPECT_EQ(Count("-> DATA"), mode == Mode::kPipelining ? 2 : 1) << Log();
    EXPECT_EQ(Count("-> RSET"), 2) << Log();
    EXPECT_EQ(Count("<- 221 Bye"), 1) << Log();
    EXPECT_TRUE(RunFailed());

    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u) << Log();
    EXPECT_EQ(messages[0].recipients, std::vector<std::string>{"first@example.org"});
    EXPECT_FALSE(disk().Exists("out/00EC0064.FLO"));
    EXPECT_EQ(disk().Read("out/00EC012C.FLO"), FlowLine("^", "nodelist.z01"));
    EXPECT_TRUE(disk().Exists("out/00EC012C.OUT"));
    EXPECT_EQ(disk().Read("files/nodelist.z01"), "nodelist");

    if (mode == Mode::kPipelining) {
      // Each message's commands went in one flight (the server takes 8-bit
      // data, which the envelope says).
      const auto flights = server.Flights();
      EXPECT_NE(std::find(flights.begin(), flights.end(),
                          "MAIL FROM:<sysop@example.org> BODY=8BITMIME|RCPT TO:<first@example.org>|"
                          "RCPT TO:<refused@example.org>|DATA|"),
                flights.end())
          << ::testing::PrintToString(flights);
      EXPECT_NE(std::find(flights.begin(), flights.end(),
                          "MAIL FROM:<sysop@example.org> BODY=8BITMIME|RCPT TO:<refused@example.org>|DATA|"),
                flights.end())
          << ::testing::PrintToString(flights);
    }
  }
}

// The first of two files is refused after its data (a virus scanner's false
// alarm): it stays queued and is not tried again; the second goes out.
TEST_F(SmtpRefusalTest, MessageRefusedAfterItsDataStaysQueued) {
  TestSmtpServer server(Mode::kRefuseFirst);
  Configure(server);
  disk().Write("files/a.zip", "a");
  disk().Write("files/b.zip", "b");
  disk().Write("out/00EC0064.FLO", FlowLine("^", "a.zip") + FlowLine("^", "b.zip"));
  Run();

  EXPECT_EQ(Count("-- Server refused the message: 554 5.7.1 Virus found; " + Listed("A.ZIP") + " left queued"), 1)
      << Log();
  EXPECT_EQ(Count("-- Message sent!"), 1) << Log();
  EXPECT_EQ(Count("-> MAIL FROM:<sysop@example.org>"), 2) << Log();
  EXPECT_EQ(server.Messages().size(), 2u);
  EXPECT_EQ(disk().Read("out/00EC0064.FLO"), FlowLine("^", "a.zip"));
  EXPECT_TRUE(disk().Exists("files/a.zip"));
  EXPECT_FALSE(disk().Exists("files/b.zip"));
  EXPECT_TRUE(RunFailed());
}

// Replies that are their code alone are whole replies: the run completes
// (a wait for more would run into NETTIMEOUT and end it).
TEST_F(SmtpRefusalTest, BareCodesMakeAWholeRun) {
  TestSmtpServer server(Mode::kBareCodes);
  Configure(server, {"NETTIMEOUT 5"});
  disk().Write("files/a.zip", "a");
  disk().Write("out/00EC0064.FLO", FlowLine("", "a.zip"));
  Run();

  EXPECT_TRUE(ContainsRun(log, {"-- Connecting", "<- 220", "-> HELO " + SmtpSessionFixture::LocalHostName()}))
      << Log();
  EXPECT_TRUE(ContainsRun(log, {"-> DATA", "<- 354"})) << Log();
  EXPECT_TRUE(ContainsRun(log, {"<- 250", "-- Message sent!"})) << Log();
  EXPECT_TRUE(ContainsRun(log, {"-> QUIT", "<- 221"})) << Log();
  EXPECT_FALSE(RunFailed()) << Log();
  EXPECT_FALSE(disk().Exists("out/00EC0064.FLO"));
  EXPECT_EQ(Count("<- Error 250"), 0) << Log();
}

// A line without a code, and a 421 between messages, end the session at
// once; what was accepted before is finished, nothing after it.
TEST_F(SmtpRefusalTest, MalformedReplyAnd421EndTheSession) {
  struct Case {
    Mode mode;
    std::vector<std::string> lines;  // consecutive lines of the log
    long messages_sent;
  } cases[] = {
      {Mode::kMalformed,
       {"-> MAIL FROM:<sysop@example.org>", "<- Error Sender OK", "<- Sender OK",
        "-- Server reply without a three-digit code, aborting", "-- Error sending aborting!"},
       0},
      {Mode::kClosing,
       {"-> MAIL FROM:<sysop@example.org>", "<- Error 421 4.3.2 Service shutting down",
        "<- 421 4.3.2 Service shutting down", "-- Server is closing the session, aborting",
        "-- Error sending aborting!"},
       1},
  };
  for (const Case& c : cases) {
    Fresh();
    TestSmtpServer server(c.mode);
    Configure(server, {"NETTIMEOUT 30"});
    disk().Write("files/a.zip", "a");
    disk().Write("files/b.zip", "b");
    disk().Write("out/00EC0064.FLO", FlowLine("^", "a.zip") + FlowLine("^", "b.zip"));
    Run();

    EXPECT_TRUE(ContainsRun(log, c.lines)) << Log();
    EXPECT_EQ(Count("-- Message sent!"), c.messages_sent) << Log();
    EXPECT_EQ(Count("-> QUIT"), 0) << Log();
    EXPECT_TRUE(RunFailed());
    EXPECT_EQ(disk().Read("out/00EC0064.FLO"),
              c.messages_sent == 0 ? FlowLine("^", "a.zip") + FlowLine("^", "b.zip") : FlowLine("^", "b.zip"));
    EXPECT_EQ(disk().Exists("files/a.zip"), c.messages_sent == 0);
    EXPECT_TRUE(disk().Exists("files/b.zip"));
  }
}

}  // namespace
