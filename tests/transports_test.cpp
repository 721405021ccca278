// The ways a mail leaves: the own SMTP session, the local mail server's
// sendmail command (msmtp and Postfix from Debian, and stand-ins that
// refuse, fail or hang), and the dry run. Every run is the real program on
// a copy of the bundled demonstration node.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "support/demo_node.h"
#include "support/loopback.h"
#include "support/mail_fixture.h"
#include "support/postfix_instance.h"
#include "support/program_run.h"
#include "support/smtp_server.h"
#include "support/temp_dir.h"
#include "support/working_directory.h"
#include "transports/sendmail_transport.h"

namespace {

namespace fs = std::filesystem;

bool StartsWithIgnoringCase(const std::string& line, const std::string& prefix) {
  if (line.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != prefix[i]) return false;
  }
  return true;
}

// A mail with what differs between runs and transports made equal: the
// header lines that change with every mail or that a mail server adds
// (Date, Message-ID, Received with its continuation lines, Return-Path),
// the boundary number, the random packet names, and the date and time in
// the header of a packet made from a stored message (with the headers that
// carry its CRC).
std::string Masked(const std::string& mail) {
  std::istringstream lines(mail);
  std::string line;
  std::string text;
  bool in_header = true;
  bool dropping = false;
  int base64_header = 0;  // 1 after the transfer-encoding line, 2 after its empty line
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (base64_header == 2 && line.size() >= 24) line.replace(4, 20, 20, 'X');
    base64_header = line == "Content-transfer-encoding: BASE64" ? 1 : base64_header == 1 && line.empty() ? 2 : 0;
    if (in_header && line.empty()) in_header = false;
    if (in_header) {
      if ((line[0] == ' ' || line[0] == '\t') && dropping) continue;
      dropping = false;
      for (const char* added : {"date:", "message-id:", "received:", "return-path:", "ftn-file-id:", "ftn-crc32:",
                                "ftn-seg-id:", "ftn-seg-crc32:"}) {
        dropping = dropping || StartsWithIgnoringCase(line, added);
      }
      if (dropping) continue;
    }
    text += line + "\r\n";
  }
  text = std::regex_replace(text, std::regex("Message-Boundary-[0-9]+"), "Message-Boundary-N");
  return std::regex_replace(text, std::regex("[0-9A-F]{8}\\.PKT"), "XXXXXXXX.PKT");
}

std::vector<std::string> MaskedMails(const std::vector<TestSmtpServer::Message>& messages) {
  std::vector<std::string> mails;
  for (const auto& message : messages) mails.push_back(Masked(message.content));
  return mails;
}

// The mails a dry run wrote, in name order (the order they were written).
std::vector<std::string> MaskedMailFiles(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> mails;
  for (const std::string& name : names) mails.push_back(Masked(ReadFileBytes(name)));
  return mails;
}

// Waits at most a minute for the server to hold `count` messages.
std::vector<TestSmtpServer::Message> AwaitMessages(const TestSmtpServer& server, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (server.Messages().size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return server.Messages();
}

// The node's files as a run leaves them, apart from the program, the
// configuration, the log file and the date and time that a stored
// message's emptied subject gets.
std::map<std::string, std::string> NodeState(const DemoNode& node) {
  std::map<std::string, std::string> files = node.Files();
  for (const char* name : {"braxolin", "BRAXOLIN.INI", "LOG.TXT"}) files.erase(name);
  for (auto& [name, bytes] : files) {
    if (name.size() < 4 || name.substr(name.size() - 4) != ".MSG" || bytes.size() < 144) continue;
    std::replace_if(bytes.begin() + 72, bytes.begin() + 144, [](char c) { return c >= '0' && c <= '9'; }, '0');
  }
  return files;
}

// msmtp reads its configuration from $HOME/.msmtprc: a HOME of its own that
// relays to 127.0.0.1 at `port`.
class MsmtpHome {
 public:
  explicit MsmtpHome(int port) {
    home_.Write(".msmtprc", "account default\nhost 127.0.0.1\nport " + std::to_string(port) +
                                "\nauth off\ntls off\n");
    chmod((home_ / ".msmtprc").c_str(), 0600);
  }
  std::string Environment() const { return "HOME=" + home_.path(); }

 private:
  TempDir home_;
};

// A stand-in for a sendmail command: a shell script in `dir`.
std::string WriteScript(const TempDir& dir, const std::string& name, const std::string& body) {
  dir.Write(name, "#!/bin/sh\n" + body);
  chmod((dir / name).c_str(), 0755);
  return dir / name;
}

// The names of the files that differ between two states of a node (or
// that only one of them has).
std::vector<std::string> Changes(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : before) {
    const auto found = after.find(name);
    if (found == after.end() || found->second != bytes) names.push_back(name);
  }
  for (const auto& [name, bytes] : after) {
    if (before.count(name) == 0) names.push_back(name);
  }
  return names;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Header-file lines that begin with a dot: SMTP doubles the dot and the
// server takes it away again; a sendmail command (told -i) and a file get
// the line as it is.
void AddDottedHeaderLines(const DemoNode& node) {
  node.dir.Write("HEADER.TXT", node.dir.Read("HEADER.TXT") + ".signature follows\r\n..two dots\r\n");
}

struct SameMailsCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> settings;
  bool maildir;  // the dry run writes into a Maildir
  size_t mails = 6;
  size_t whole_mails = 6;  // mails that carry a whole file (the rest are segments)
};

void PrintTo(const SameMailsCase& c, std::ostream* out) { *out << c.name; }

class SameMails : public testing::TestWithParam<SameMailsCase> {
 protected:
  void Prepare(const DemoNode& node) const {
    for (const auto& [key, value] : GetParam().settings) node.Set(key, value);
    AddDottedHeaderLines(node);
  }
};

TEST_P(SameMails, ThroughSmtpSendmailAndTheDryRun) {
  TestSmtpServer smtp_server;
  DemoNode smtp_node;
  Prepare(smtp_node);
  smtp_node.Set("HOST", smtp_server.HostText());
  const ProgramRun smtp = smtp_node.Run({});
  ASSERT_EQ(smtp.status, 0) << smtp.output;

  TestSmtpServer relay_server;
  MsmtpHome msmtp_home(relay_server.port());
  DemoNode msmtp_node;
  Prepare(msmtp_node);
  msmtp_node.Set("SENDMAIL", "/usr/bin/msmtp");
  const ProgramRun msmtp = msmtp_node.Run({}, {msmtp_home.Environment()});
  ASSERT_EQ(msmtp.status, 0) << msmtp.output;
  EXPECT_NE(msmtp.output.find("-> /usr/bin/msmtp -i -f sysop@demo.example.org -- node100@example.net "
                              "node200@example.net\n"),
            std::string::npos)
      << msmtp.output;
  EXPECT_EQ(Count(msmtp.output, "<- sendmail exit status 0, accepted\n-- Message sent!\n"), GetParam().whole_mails)
      << msmtp.output;

  DemoNode dry_node;
  Prepare(dry_node);
  const std::map<std::string, std::string> before = dry_node.Files();
  TempDir out;
  if (GetParam().maildir) {
    for (const char* sub : {"tmp", "new", "cur"}) fs::create_directory(out / sub);
  }
  const ProgramRun dry = dry_node.Run({"--dry-run", out.path()});
  ASSERT_EQ(dry.status, 0) << dry.output;
  // Nothing of the node changed, and nothing was added (no log file either).
  EXPECT_EQ(Changes(before, dry_node.Files()), std::vector<std::string>{});

  const std::vector<std::string> sent = MaskedMails(smtp_server.Messages());
  ASSERT_EQ(sent.size(), GetParam().mails);
  EXPECT_EQ(MaskedMails(relay_server.Messages()), sent);
  if (GetParam().maildir) {
    EXPECT_TRUE(fs::is_empty(out / "tmp"));
    EXPECT_TRUE(fs::is_empty(out / "cur"));
    EXPECT_EQ(MaskedMailFiles(out / "new"), sent);
  } else {
    EXPECT_EQ(MaskedMailFiles(out.path()), sent);
  }

  // The same envelopes, and the outbound cleaned up alike.
  const auto direct = smtp_server.Messages();
  const auto relayed = relay_server.Messages();
  for (size_t i = 0; i < direct.size() && i < relayed.size(); ++i) {
    EXPECT_EQ(relayed[i].mail_from, direct[i].mail_from);
    EXPECT_EQ(relayed[i].recipients, direct[i].recipients);
  }
  EXPECT_EQ(Changes(NodeState(smtp_node), NodeState(msmtp_node)), std::vector<std::string>{});
  EXPECT_FALSE(smtp_node.dir.Exists("fido/outbound/00EC0064.OUT"));
}

INSTANTIATE_TEST_SUITE_P(Transports, SameMails,
                         testing::Values(SameMailsCase{"AsBundled", {}, false},
                                         SameMailsCase{"PacketsAsTextMessagesAsPackets",
                                                       {{"PKT2TXT", ""}, {"MSG2PKT", ""}},
                                                       true},
                                         // NODEDIFF.A15 goes in five segments, to both nodes.
                                         SameMailsCase{"AFileInSegments", {{"MAXMAILSIZE", "5300"}}, false, 10, 5}),
                         [](const testing::TestParamInfo<SameMailsCase>& info) { return info.param.name; });

// Without FROMEMAIL the mails would carry the null sender, and an empty
// From:, that servers and the receiving side refuse or take for a bounce:
// no way of sending starts, the outbound stays as it is, and the run fails.
TEST(NoSender, NoWayOfSendingStartsAndTheOutboundStays) {
  TestSmtpServer server(TestSmtpServer::Mode::kPipelining);
  MsmtpHome msmtp_home(server.port());
  const std::string stop = "** No FROMEMAIL given: the mails need the sender's e-mail address";
  struct Way {
    const char* name;
    const char* sendmail;  // empty: the own SMTP session
    bool dry_run;
  };
  for (const Way& way : {Way{"SMTP", "", false}, Way{"SENDMAIL", "/usr/bin/msmtp", false}, Way{"dry run", "", true}}) {
    SCOPED_TRACE(way.name);
    DemoNode node;
    node.Set("FROMEMAIL", "");
    node.Set("HOST", server.HostText());
    if (*way.sendmail != '\0') node.Set("SENDMAIL", way.sendmail);
    const auto before = NodeState(node);
    TempDir mails;
    const ProgramRun run =
        node.Run(way.dry_run ? std::vector<std::string>{"--dry-run", mails.path()} : std::vector<std::string>{},
                 {msmtp_home.Environment()});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(Count(run.output, stop + "\n"), 1u) << run.output;
    EXPECT_EQ(run.output.find("\n-> "), std::string::npos) << "nothing handed over\n" << run.output;
    EXPECT_EQ(Changes(before, NodeState(node)), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(mails.path()));
    if (!way.dry_run) {
      EXPECT_NE(node.dir.Read("LOG.TXT").find(stop), std::string::npos);
    }
  }
  EXPECT_EQ(server.Flights(), std::vector<std::string>{}) << "nothing reached the server";

  // The same node with its sender sends.
  DemoNode node;
  node.Set("HOST", server.HostText());
  const ProgramRun run = node.Run();
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_FALSE(node.dir.Exists("fido/outbound/00EC0064.OUT"));
  const std::vector<std::string> flights = server.Flights();
  EXPECT_TRUE(std::any_of(flights.begin(), flights.end(), [](const std::string& flight) {
    return flight.find("MAIL FROM:<sysop@demo.example.org>") != std::string::npos;
  })) << testing::PrintToString(flights);
}

// After a session that ended inside a file's segments, the dry run writes
// what the next real run would send: the segments still missing, and the
// files not yet sent. The records of the segments sent stay as they are.
TEST(DryRun, WritesOnlyTheSegmentsARealRunWouldStillSend) {
  DemoNode node;
  node.Set("MAXMAILSIZE", "5300");
  {
    TestSmtpServer server(TestSmtpServer::Mode::kClosing);
    node.Set("HOST", server.HostText());
    node.Run({});
    ASSERT_EQ(server.Messages().size(), 1u);
    ASSERT_NE(server.Messages()[0].content.find("\r\nFtn-Seg: 1-5\r\n"), std::string::npos);
  }
  const std::map<std::string, std::string> before = node.Files();
  TempDir out;
  const ProgramRun dry = node.Run({"--dry-run", out.path()});
  ASSERT_EQ(dry.status, 0) << dry.output;
  EXPECT_EQ(Changes(before, node.Files()), std::vector<std::string>{});
  const std::vector<std::string> mails = MaskedMailFiles(out.path());
  ASSERT_EQ(mails.size(), 9u) << dry.output;
  for (int k = 0; k < 4; ++k)
    EXPECT_NE(mails[k].find("\r\nFtn-Seg: " + std::to_string(k + 2) + "-5\r\n"), std::string::npos) << mails[k];
  EXPECT_NE(dry.output.find("-- Dry run: 9 mail(s) written"), std::string::npos) << dry.output;

  // The real run's scan keeps the record of the file still queued (its
  // flow-file line read through FLOWREMAP): it goes on from segment 2.
  TestSmtpServer server;
  node.Set("HOST", server.HostText());
  const ProgramRun real = node.Run({});
  ASSERT_EQ(real.status, 0) << real.output;
  const std::vector<std::string> sent = MaskedMails(server.Messages());
  ASSERT_EQ(sent.size(), 9u) << real.output;
  EXPECT_EQ(sent, mails);
}

TEST(SendmailTransport, PostfixTakesTheMailsThroughItsSendmail) {
  TestSmtpServer server;
  PostfixInstance postfix(server.port());
  DemoNode node;
  node.Set("SENDMAIL", "/usr/sbin/sendmail");
  const ProgramRun run = node.Run({}, {postfix.SendmailEnvironment()});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_FALSE(node.dir.Exists("fido/outbound/00EC0064.OUT"));
  EXPECT_FALSE(node.dir.Exists("fido/files/WELCOME.TXT"));

  DemoNode dry_node;
  TempDir out;
  ASSERT_EQ(dry_node.Run({"--dry-run", out.path()}).status, 0);
  std::vector<std::string> expected = MaskedMailFiles(out.path());

  // Postfix relays in its own order, with the two recipients of a mail
  // in one transaction.
  std::vector<TestSmtpServer::Message> relayed = AwaitMessages(server, expected.size());
  std::vector<std::string> got = MaskedMails(relayed);
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected) << postfix.Log();
  for (const auto& message : relayed) EXPECT_EQ(message.mail_from, "sysop@demo.example.org");
}

TEST(SendmailTransport, TemporaryFailureLeavesEverythingQueued) {
  MsmtpHome msmtp_home(FreeLoopbackPort());  // msmtp cannot connect: EX_TEMPFAIL
  DemoNode node;
  node.Set("SENDMAIL", "/usr/bin/msmtp");
  const auto before = NodeState(node);
  const ProgramRun run = node.Run({}, {msmtp_home.Environment()});
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_EQ(Count(run.output, "<- sendmail exit status 75, temporary failure, the mail stays queued\n"), 6u)
      << run.output;
  EXPECT_NE(run.output.find("<- msmtp: cannot connect to 127.0.0.1"), std::string::npos) << run.output;
  EXPECT_EQ(Count(run.output, "-- SENDMAIL is set: HOST not used\n"), 1u) << run.output;
  EXPECT_EQ(Count(run.output, "-- Message sent!"), 0u);
  EXPECT_EQ(Changes(before, NodeState(node)), std::vector<std::string>{});
}

TEST(SendmailTransport, RefusedMailStaysQueuedWhileTheOthersGoOut) {
  TestSmtpServer server;
  MsmtpHome msmtp_home(server.port());
  TempDir bin;
  // Refuses every mail with a recipient at node 200, hands the rest to msmtp.
  const std::string sendmail = WriteScript(bin, "sendmail",
                                           "case \" $* \" in *\" node200@example.net \"*)\n"
                                           "  echo 'node200@example.net: unknown user' >&2; exit 67;;\n"
                                           "esac\nexec /usr/bin/msmtp \"$@\"\n");
  DemoNode node;
  node.Set("SENDMAIL", sendmail);
  const auto before = node.Files();
  const ProgramRun run = node.Run({}, {msmtp_home.Environment()});
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_EQ(Count(run.output, "<- node200@example.net: unknown user\n<- sendmail exit status 67, refused"), 3u)
      << run.output;

  // The three mails for node 100 alone went out and were finished ...
  EXPECT_EQ(server.Messages().size(), 3u);
  EXPECT_FALSE(node.dir.Exists("fido/outbound/00EC0064.OUT"));
  EXPECT_FALSE(node.dir.Exists("fido/files/WELCOME.TXT"));
  EXPECT_NE(node.dir.Read("fido/netmail/2.MSG"), before.at("fido/netmail/2.MSG"));
  // ... while every entry of a refused mail stays as it was, although mails
  // were accepted after it.
  for (const char* name : {"fido/outbound/00EC00C8.CUT", "fido/outbound/00EC00C8.HLO", "fido/files/NODEDIFF.A15",
                           "fido/files/INFO.TXT", "fido/netmail/1.MSG"}) {
    EXPECT_EQ(node.dir.Read(name), before.at(name)) << name;
  }
  EXPECT_NE(node.dir.Read("fido/outbound/00EC0064.FLO").find("NODEDIFF.A15"), std::string::npos);
}

TEST(SendmailTransport, MissingCommandEndsTheRunWithNothingFinished) {
  TempDir bin;
  DemoNode node;
  node.Set("SENDMAIL", bin / "sendmail");
  const auto before = NodeState(node);
  const ProgramRun run = node.Run({});
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("** Cannot run SENDMAIL " + bin / "sendmail" + ": No such file or directory\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(Count(run.output, "\n-> "), 1u) << run.output;
  EXPECT_EQ(Changes(before, NodeState(node)), std::vector<std::string>{});
}

// The command runs in the run's directory, wherever the process is: a
// relative SENDMAIL and the relative names it uses are found there.
TEST(SendmailTransport, CommandRunsInTheRunsDirectory) {
  MailFixture fx;
  WriteScript(fx.dir, "bin/sendmail", "pwd -P > where\ncat > mail\n");
  fx.config.Sendmail = "bin/sendmail";
  fx.config.FromEMail = "sysop@demo.example.org";
  fx.AddRedirect("2:236/100.0", "node100@example.net", "Node 100");
  fx.dir.Write("out/00EC0064.OUT", "packet");
  fx.AddEntry(TSendKind::kPacket, fx.dir / "out/00EC0064.OUT", "", true);
  TempDir elsewhere;
  const ScopedWorkingDirectory away(elsewhere.path());
  EXPECT_TRUE(DeliverThroughSendmail(*fx.session)) << fx.front.Joined();
  EXPECT_EQ(fx.dir.Read("where"), std::filesystem::canonical(fx.dir.path()).string() + "\n");
  EXPECT_NE(fx.dir.Read("mail").find("node100@example.net"), std::string::npos);
  EXPECT_FALSE(fx.dir.Exists("out/00EC0064.OUT")) << "accepted, so cleaned up";
}

// Gone, or a zombie that only waits for whoever adopted it; at most five
// seconds for the kernel to finish it.
bool ProcessGone(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
    const size_t state = stat.rfind(") ");
    if (state == std::string::npos || stat.compare(state + 2, 1, "Z") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(SendmailTransport, HangingCommandIsEndedAfterNetTimeoutWithTheHelpersItStarted) {
  TempDir bin;
  // Reads nothing and never ends; tells its process number and that of a
  // helper it started first (as Postfix's sendmail starts postdrop).
  const std::string sendmail = WriteScript(bin, "sendmail", "sleep 300 &\necho $! > " + bin / "helper" + "\necho $$ > " +
                                                                bin / "pid" + "\nexec sleep 300\n");
  DemoNode node;
  node.Set("SENDMAIL", sendmail);
  node.Set("NETTIMEOUT", "1");
  const auto before = NodeState(node);
  const ProgramRun run = node.Run({}, {}, 60);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("-- " + sendmail + " did not finish within 1 seconds, aborting\n"), std::string::npos)
      << run.output;
  EXPECT_EQ(Count(run.output, "\n-> "), 1u) << run.output;
  EXPECT_EQ(Changes(before, NodeState(node)), std::vector<std::string>{});
  const pid_t hung = static_cast<pid_t>(std::stol(bin.Read("pid")));
  EXPECT_EQ(kill(hung, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_TRUE(ProcessGone(static_cast<pid_t>(std::stol(bin.Read("helper"))))) << "the helper outlived the run";
}

}  // namespace
