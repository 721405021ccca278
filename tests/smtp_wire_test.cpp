// The reply reader and the sending side of the mail session against a hand-written server side
// on loopback: reply lines as servers really send them (and as they should
// not), and the buffered sending.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "smtp/session.h"
#include "smtp/reply_reader.h"
#include "smtp/session_wait.h"
#include "smtp/smtp_wire.h"
#include "smtp/socket_client.h"
#include "support/loopback.h"
#include "support/program_dir.h"

namespace {

// The server's side of one connection, written by the test.
class LoopbackPeer {
 public:
  LoopbackPeer() {
    int port = 0;
    listener_ = ListenOnLoopback(1, &port);
    port_ = static_cast<std::uint16_t>(port);
  }
  ~LoopbackPeer() {
    CloseConnection();
    close(listener_);
  }

  std::uint16_t port() const { return port_; }
  // Blocks until a client has connected, so call it after ConnectServer.
  void Accept() { peer_ = accept(listener_, nullptr, nullptr); }
  // A failed ASSERT here returns from Write alone; the calling test carries on.
  void Write(const std::string& bytes) { ASSERT_EQ(send(peer_, bytes.data(), bytes.size(), 0), (ssize_t)bytes.size()); }
  void CloseConnection() {
    if (peer_ >= 0) close(peer_);
    // Resetting the descriptor lets the destructor call this again without closing the same number
    // twice.
    peer_ = -1;
  }
  // Reads until `count` bytes came or nothing more comes for two seconds.
  std::string Read(size_t count) {
    std::string data;
    char buffer[65536];
    // The count is a lower bound for stopping, not a cap: one recv may bring more than was asked
    // for. A timeout, an error or a close returns what has come so far.
    while (data.size() < count) {
      pollfd watch{peer_, POLLIN, 0};
      if (poll(&watch, 1, 2000) <= 0) break;
      const ssize_t got = recv(peer_, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      data.append(buffer, static_cast<size_t>(got));
    }
    return data;
  }

 private:
  int listener_ = -1;
  int peer_ = -1;
  std::uint16_t port_ = 0;
};

class LineIoTest : public ::testing::Test {
 protected:
  LineIoTest() {
    config.NetTimeout = 1;
  }
  // Connects the session to the peer.
  void Connect() {
    session.Link.ServerAddress = inet_addr("127.0.0.1");
    session.Link.Port = peer.port();
    CreateSocket(session);
    ConnectServer(session);
    ASSERT_TRUE(session.Link.Socket.Connected());
    peer.Accept();
    program.front.lines.clear();
  }

  ProgramDirFixture program;
  TConfiguration config;
  TSendList list;
  // Built from config, list and program, so it has to be declared after them.
  TMailSession session{config, list, program.form->RunLog(), program.front, program.env};
  LoopbackPeer peer;
};

TEST_F(LineIoTest, ReplyLinesAsTheyCome) {
  struct Case {
    std::string sent;
    bool then_close;
    std::vector<std::string> log;
    bool aborted;
  } cases[] = {
      {"250-first\r\n250-second\r\n250 third\r\n", false, {"<- 250-first", "<- 250-second", "<- 250 third"}, false},
      {"250 \r\n", false, {"<- 250 "}, false},
      // The code alone is a whole reply.
      {"250\r\n250 ok\r\n", false, {"<- 250"}, false},
      {"354\r\n", false, {"<- 354"}, false},
      {"354 go ahead\r\n", false, {"<- 354 go ahead"}, false},
      {"250 ok\r\r\n", false, {"<- 250 ok"}, false},
      {std::string("250 ab\0cd\r\n", 11), false, {"<- 250 ab"}, false},
      {"550 no\r\n", true, {"<- Error 550 no", "<- 550 no"}, false},
      // A close with no reply ends the session at once.
      {"", true, {"<- ", "-- Server closed the connection, aborting"}, true},
      {"250-first\r\n", true, {"<- 250-first", "<- ", "-- Server closed the connection, aborting"}, true},
      // Neither a line without a code nor a 421 waits for anything more.
      {"hello\r\n250 ok\r\n", false,
       {"<- Error hello", "<- hello", "-- Server reply without a three-digit code, aborting"}, true},
      {"25\r\n", false, {"<- Error 25", "<- 25", "-- Server reply without a three-digit code, aborting"}, true},
      {"421 4.3.2 bye\r\n", false,
       {"<- Error 421 4.3.2 bye", "<- 421 4.3.2 bye", "-- Server is closing the session, aborting"}, true},
      // The reply stops after a continuation line: the missing line repeats
      // the one before, and the time limit ends the run.
      {"250-more to come\r\n", false,
       {"<- 250-more to come", "<- 250-more to come", "-- No reply from the server within 1 seconds, aborting"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    LoopbackPeer server;
    TMailSession fresh(config, list, program.form->RunLog(), program.front, program.env);
    fresh.Link.ServerAddress = inet_addr("127.0.0.1");
    fresh.Link.Port = server.port();
    CreateSocket(fresh);
    ConnectServer(fresh);
    server.Accept();
    program.front.lines.clear();
    if (!c.sent.empty()) server.Write(c.sent);
    if (c.then_close) server.CloseConnection();
    SmtpReply reply;
    EXPECT_EQ(!ReadReply(fresh, &reply), c.aborted);
    EXPECT_EQ(program.front.lines, c.log);
  }
}

TEST_F(LineIoTest, LongLineIsCutAndTheNextLineStillComes) {
  Connect();
  // The line is 404 characters long and the log keeps 255 of them: the code, a space and 251 x's.
  // The remaining 149 must be discarded, or the second ReadReply would take them for a line
  // without a code.
  const std::string long_line = "250 " + std::string(400, 'x');
  peer.Write(long_line + "\r\n250 next\r\n");
  SmtpReply reply;
  EXPECT_TRUE(ReadReply(session, &reply));
  EXPECT_TRUE(ReadReply(session, &reply));
  EXPECT_EQ(program.front.lines, (std::vector<std::string>{"<- " + long_line.substr(0, 255), "<- 250 next"}));
  EXPECT_EQ(reply.Code, 250);
}

TEST_F(LineIoTest, LinesGoOutWhenTheBufferFillsAndBeforeEveryRead) {
  Connect();
  SendLine(session, "HELO host");
  SendLine(session, "");
  EXPECT_EQ(session.Link.WriteBuffer, "HELO host\r\n\r\n");  // held until a read or a flush
  peer.Write("250 ok\r\n");
  SmtpReply reply;
  ASSERT_TRUE(ReadReply(session, &reply));
  EXPECT_EQ(reply.Lines, std::vector<std::string>{"250 ok"});
  EXPECT_EQ(peer.Read(13), "HELO host\r\n\r\n");

  // More than the buffer holds: flushed on the way, the rest by FlushWrites.
  const std::string line(98, 'L');
  std::string expected;
  std::string received;
  std::thread reader([&] { received = peer.Read(3000 * 100); });
  for (int i = 0; i < 3000; ++i) {
    SendLine(session, line);
    expected += line + "\r\n";
  }
  EXPECT_LT(session.Link.WriteBuffer.size(), expected.size());
  EXPECT_TRUE(FlushWrites(session));
  reader.join();
  EXPECT_EQ(received, expected);
  EXPECT_TRUE(session.Link.WriteBuffer.empty());
}

TEST_F(LineIoTest, AServerThatStopsReadingFailsTheDataAfterTheTimeLimit) {
  Connect();
  const std::string line(998, 'L');
  SmtpDataWriter data(session);
  int lines_sent = 0;
  while (!data.Failed() && lines_sent < 200000) {
    data.Line(line);
    ++lines_sent;
  }
  EXPECT_TRUE(data.Failed());
  EXPECT_FALSE(session.Stopped());
  EXPECT_LT(lines_sent, 200000);
}

// A wait hands back what ended it; the socket keeps what it has come to.
TEST_F(LineIoTest, AWaitForInputSaysWhatEndedIt) {
  Connect();
  std::int64_t steady_ms = 0;
  program.env.steady_clock = [&steady_ms] { return steady_ms; };
  program.env.on_wait = [&steady_ms] { steady_ms += 400; };
  EXPECT_EQ(WaitForInput(session).end, WaitEnd::kTimedOut);

  peer.Write("220 ready\r\n");
  EXPECT_EQ(WaitForInput(session).end, WaitEnd::kReady);
  EXPECT_EQ(WaitForInput(session).end, WaitEnd::kReady) << "bytes not taken still wait";
  char buffer[64];
  session.Link.Socket.Receive(buffer, sizeof buffer);

  peer.CloseConnection();
  EXPECT_EQ(WaitForInput(session).end, WaitEnd::kClosed);
  EXPECT_EQ(WaitForInput(session).end, WaitEnd::kClosed) << "an ended stream stays ended";
  EXPECT_TRUE(session.Link.Socket.Ended());
  EXPECT_EQ(session.Link.Socket.Error(), 0);
}

TEST_F(LineIoTest, AStopEndsAWaitThatNothingElseEnds) {
  Connect();
  session.Stop.Request();
  EXPECT_EQ(WaitForInput(session).end, WaitEnd::kStopped);
}

TEST_F(LineIoTest, EchoOnlyWithTheLogFileOpenAndNothingSentWithoutAConnection) {
  SendLine(session, "RSET");
  EXPECT_TRUE(program.front.lines.empty());
  program.form->RunLog().OpenFile("LOG.TXT", program.dir.path(), program.env.Now());
  SendLine(session, "");
  EXPECT_EQ(program.front.lines.back(), "-> ");
  FlushWrites(session);
  EXPECT_EQ(session.Link.WriteBuffer, "RSET\r\n\r\n");
  program.form->RunLog().CloseFile(program.env.Now());
  session.Stop.Request();
  SendLine(session, "QUIT");
  EXPECT_EQ(session.Link.WriteBuffer, "RSET\r\n\r\n");
}

// The console shows the dialogue even when the configured log file could
// not be opened; the message data is never echoed.
TEST_F(LineIoTest, EchoStaysWhenTheLogFileCannotBeOpened) {
  program.form->RunLog().OpenFile("nowhere/LOG.TXT", program.dir.path(), program.env.Now());
  SendLine(session, "NOOP");
  EXPECT_EQ(program.front.lines.back(), "-> NOOP");
  {
    Log::FilePause pause(program.form->RunLog());
    SendLine(session, "Subject: x");
    EXPECT_EQ(program.front.lines.back(), "-> NOOP");
  }
  program.form->RunLog().DropFile();
  SendLine(session, "QUIT");
  EXPECT_EQ(program.front.lines.back(), "-> NOOP") << "the next run starts without the echo";
}

}  // namespace

namespace {

TEST(SendLineInMessageData, LeadingDotsAreDoubledOnlyInsideTheData) {
  ProgramDirFixture program;
  TConfiguration config;
  TSendList list;
  TMailSession session(config, list, program.form->RunLog(), program.front, program.env);
  SendLine(session, ".hidden");
  SmtpDataWriter data(session);
  data.Line("..");
  data.Line(".signature");
  data.Line("a.b");
  data.Line("");
  SendLine(session, ".");
  EXPECT_EQ(session.Link.WriteBuffer, ".hidden\r\n...\r\n..signature\r\na.b\r\n\r\n.\r\n");
}

}  // namespace
