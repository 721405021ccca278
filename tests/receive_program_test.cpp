// The real program as a mail delivery program: every kind of mail Braxolin
// sends, captured by a real SMTP server, comes back into an inbound through
// "braxolin --receive"; the configuration, the log and the exit statuses
// around it; and a whole chain of real parts, Dovecot serving the mails over
// IMAP and getmail handing each to the program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>

#include "support/imap_server.h"
#include "support/mail_fixture.h"
#include "support/program_dir.h"
#include "support/random_bytes.h"
#include "support/smtp_server.h"
#include "support/temp_dir.h"
#include "support/working_directory.h"

namespace {

using Files = std::map<std::string, std::string>;

// Files as "NAME SIZE CHECKSUM" lines, so that a failure shows names, not
// megabytes of content.
std::string Described(const Files& files) {
  std::string lines;
  for (const auto& [name, bytes] : files) {
    std::uint64_t hash = 1469598103934665603ull;
    for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    lines += name + " " + std::to_string(bytes.size()) + " " + std::to_string(hash) + "\n";
  }
  return lines;
}

// The plain files of a directory (hidden ones included): name -> bytes.
Files FilesIn(const TempDir& dir, const std::string& directory) {
  Files files;
  TempDir listing;
  const std::string command = "cd " + dir / directory + " 2>/dev/null && ls -A > " + listing / "names.txt";
  if (std::system(command.c_str()) != 0) return files;
  std::istringstream names(listing.Read("names.txt"));
  // The receiver's own staging is no file of the inbound.
  for (std::string name; std::getline(names, name);)
    if (name != ".braxolin-staging") files[name] = dir.Read(directory + "/" + name);
  return files;
}

// The attachments of a mail as Python's e-mail package decodes them (an
// independent decoder): name -> bytes.
Files AttachmentsByPython(const std::string& mail) {
  TempDir work;
  work.Write("mail.eml", mail);
  const std::string command = "/usr/bin/python3 " + std::string(BRAXOLIN_TEST_SOURCE_DIR) +
                              "/support/mime_parts.py " + work / "mail.eml" + " " + work.path();
  EXPECT_EQ(std::system(command.c_str()), 0);
  Files files;
  std::istringstream parts(work.Read("parts.txt"));
  int number = 0;
  for (std::string line; std::getline(parts, line);) {
    ++number;
    const std::string name = line.substr(line.rfind(' ') + 1);
    if (name != "-") files[name] = work.Read("part" + std::to_string(number) + ".bin");
  }
  return files;
}

// What a sending node mailed in one run: a flow file with two files, one of
// them queued for a second node as well (one mail to both), a packet, and a
// stored netmail message sent as a packet.
struct SentRun {
  std::vector<TestSmtpServer::Message> mails;
  Files files;  // every attachment of every mail, decoded by Python
};

SentRun SendEveryKindOfMail() {
  TestSmtpServer server;
  ProgramDirFixture node;
  const std::string d = node.dir.path();
  int packets = 0;
  node.env.packet_names = [&packets] { return "0000000" + std::to_string(++packets) + ".PKT"; };
  const std::string data = RandomBytes(100000, 1);
  const std::string small = RandomBytes(58, 2);
  const std::string packet = RandomBytes(300, 3);
  node.dir.Write("files/data.bin", data);
  node.dir.Write("files/small.zip", small);
  node.dir.Write("out/00EC0064.FLO", "#" + d + "files/data.bin\r\n" + d + "files/small.zip\r\n");
  node.dir.Write("out/00ec00c8.hlo", d + "files/small.zip\n");
  node.dir.Write("out/00EC0064.OUT", packet);
  node.dir.Write("netmail/3.MSG", StoredMessage("As a packet", 0x0100,
                                                "\x01INTL 2:236/100 2:236/1\r\x01MSGID: 2:236/1 1\rText\r"));
  node.WriteConfig({"OURZONE 2", "OUTBOUND " + d + "out", "NETMAIL " + d + "netmail", "MSG2PKT",
                    "REDIRECT 2:236/100 first@example.org First Node",
                    "REDIRECT 2:236/200 second@example.org Second Node", "HOST " + server.HostText(),
                    "FROM Sending Sysop", "FROMEMAIL sysop@example.org", "MAILPAUSE 0", "NETTIMEOUT 10"});
  node.Run();

  SentRun sent;
  sent.mails = server.Messages();
  EXPECT_EQ(sent.mails.size(), 4u) << node.front.Joined();
  for (const auto& mail : sent.mails)
    for (const auto& [name, bytes] : AttachmentsByPython(mail.content)) sent.files[name] = bytes;
  // The files as they were in the outbound, and the packet made from the
  // stored message.
  EXPECT_EQ(sent.files["data.bin"], data);
  EXPECT_EQ(sent.files["small.zip"], small);
  EXPECT_EQ(sent.files.size(), 4u) << Described(sent.files);
  const std::string packets_seen = sent.files["00000001.PKT"] + sent.files["00000002.PKT"];
  EXPECT_NE(packets_seen.find(packet), std::string::npos);
  EXPECT_NE(packets_seen.find("Text\r--- Braxolin 1.00"), std::string::npos);
  const bool several_recipients =
      std::any_of(sent.mails.begin(), sent.mails.end(), [](const auto& mail) { return mail.recipients.size() == 2; });
  EXPECT_TRUE(several_recipients);
  return sent;
}

// A receiving node: its configuration takes mails from the sending node's
// address; inbound, refused mails and log file are named relative to it.
class ReceivingNode {
 public:
  explicit ReceivingNode(const std::vector<std::string>& extra = {}) {
    std::string config = "INBOUND in\nREFUSEDMAIL refused\nLOGFILE log.txt\n"
                         "REDIRECT 2:236/1 sysop@example.org Sending Node\n";
    for (const std::string& line : extra) config += line + "\n";
    dir.Write("node/braxolin.ini", config);
    mkdir((dir / "node/in").c_str(), 0755);
    mkdir((dir / "node/refused").c_str(), 0755);
  }

  std::string ConfigPath() const { return dir / "node/braxolin.ini"; }

  struct Outcome {
    int status = -1;
    std::string out, err;
  };

  // Runs the program from another working directory with a display named
  // that cannot be opened; `input` is the shell redirection of standard
  // input ("< file" or a leading "cat file |").
  Outcome Run(const std::string& options, const std::string& input_file, bool through_pipe = false) const {
    const std::string program = std::string(BRAXOLIN_BINARY) + " " + ConfigPath() + " " + options;
    const std::string command = "cd " + dir.path() + " && " +
                                (through_pipe ? "cat " + input_file + " | DISPLAY=:77 " + program
                                              : "DISPLAY=:77 " + program + " < " + input_file) +
                                " > " + dir / "out.txt" + " 2> " + dir / "err.txt";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, dir.Read("out.txt"), dir.Read("err.txt")};
  }
  Outcome Receive(const std::string& mail, bool through_pipe = false) const {
    dir.Write("mail.eml", mail);
    return Run("--receive", dir / "mail.eml", through_pipe);
  }

  Files Inbound() const { return FilesIn(dir, "node/in"); }
  Files Refused() const { return FilesIn(dir, "node/refused"); }
  std::string LogFile() const { return dir.Exists("node/log.txt") ? dir.Read("node/log.txt") : ""; }

  TempDir dir;
};

TEST(ReceiveProgram, EveryKindOfMailBraxolinSendsComesBackByteForByte) {
  const SentRun sent = SendEveryKindOfMail();
  ReceivingNode node;
  bool through_pipe = true;  // as from a mail server, and from a file
  for (const auto& mail : sent.mails) {
    const ReceivingNode::Outcome outcome = node.Receive(mail.content, through_pipe);
    through_pipe = !through_pipe;
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    // A mail server or fetcher may take anything on standard error for a
    // failure.
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out.rfind("\n\n-- Reading configuration...\n", 0), 0u) << outcome.out;
  }
  EXPECT_EQ(Described(node.Inbound()), Described(sent.files));
  EXPECT_TRUE(node.Refused().empty());
  const std::string log = node.LogFile();
  EXPECT_NE(log.find("-- Received data.bin, 100000 bytes\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("-- Received small.zip, 58 bytes\r\n"), std::string::npos) << log;
  const auto count = [&log](const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("== Logfile opened "), sent.mails.size()) << log;
  EXPECT_EQ(count("== Logfile closed "), sent.mails.size()) << log;
}

// After a crash of the sending side before its clean-up, the same entry
// goes again: its mail carries the same Message-ID, and the receiver places
// the file once.
TEST(ReceiveProgram, AFileMailSentAgainAfterASenderCrashLandsOnce) {
  TestSmtpServer server;
  ProgramDirFixture sender;
  const std::string d = sender.dir.path();
  const std::string data = RandomBytes(5000, 7);
  sender.dir.Write("files/data.bin", data);
  const std::string flow = d + "files/data.bin\r\n";  // the file stays, the flow file goes
  sender.dir.Write("out/00EC0064.FLO", flow);
  sender.WriteConfig({"OURZONE 2", "OUTBOUND " + d + "out", "REDIRECT 2:236/100 first@example.org First Node",
                      "HOST " + server.HostText(), "FROMEMAIL sysop@example.org", "MAILPAUSE 0", "NETTIMEOUT 10"});
  sender.Run();
  // The crash: the clean-up never happened and the entry is queued as it was.
  sender.dir.Write("out/00EC0064.FLO", flow);
  sender.Run();
  const auto mails = server.Messages();
  ASSERT_EQ(mails.size(), 2u) << sender.front.Joined();

  ReceivingNode node;
  for (const auto& mail : mails) EXPECT_EQ(node.Receive(mail.content).status, 0);
  EXPECT_EQ(Described(node.Inbound()), Described(Files{{"data.bin", data}}));
  EXPECT_NE(node.LogFile().find(" was placed before, not placed again\r\n"), std::string::npos) << node.LogFile();
}

// What the mail server passes on: the envelope sender (--sender, as a pipe
// delivery gives it) must be From:'s; with AUTHSERVID the server's own
// Authentication-Results must vouch for the sender's domain.
TEST(ReceiveProgram, TheMailServersWordOnTheSender) {
  const std::string mail = "From: <sysop@example.org>\r\nSubject: x\r\nMIME-Version: 1.0\r\n"
                           "Content-Type: application/octet-stream; name=A.ZIP\r\n"
                           "Content-Transfer-Encoding: base64\r\n\r\naGVsbG8K\r\n";
  const std::string vouched = "Authentication-Results: mx.node.example; dkim=pass header.d=example.org\r\n" + mail;
  const std::string other_server = "Authentication-Results: mx.evil.example; dkim=pass header.d=example.org\r\n" + mail;
  const struct {
    const char* what;
    std::vector<std::string> config;
    std::string options, mail;
    bool taken;
  } cases[] = {
      {"the envelope sender of From:", {}, "--receive --sender sysop@example.org", mail, true},
      {"another envelope sender", {}, "--receive --sender evil@example.com", mail, false},
      {"vouched for", {"AUTHSERVID mx.node.example"}, "--receive", vouched, true},
      {"vouched for by another server", {"AUTHSERVID mx.node.example"}, "--receive", other_server, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReceivingNode node(c.config);
    node.dir.Write("mail.eml", c.mail);
    const ReceivingNode::Outcome outcome = node.Run(c.options, node.dir / "mail.eml");
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    EXPECT_EQ(node.Inbound().size(), c.taken ? 1u : 0u) << outcome.out;
    EXPECT_EQ(node.Refused().size(), c.taken ? 0u : 1u);
  }
  ReceivingNode node;
  EXPECT_EQ(node.Run("--receive --sender", "/dev/null").status, 2);
}

TEST(ReceiveProgram, MailsThatAreNotTakenAreKeptOrRefused) {
  ReceivingNode node;
  const std::string stranger =
      "From: <stranger@example.com>\r\nSubject: hello\r\nMIME-Version: 1.0\r\n"
      "Content-Type: application/octet-stream; name=X.ZIP\r\nContent-Transfer-Encoding: base64\r\n\r\naGVsbG8K\r\n";
  const ReceivingNode::Outcome outcome = node.Receive(stranger);
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_NE(node.LogFile().find("-- Mail from stranger@example.com is not from a redirected address, not taken\r\n"),
            std::string::npos)
      << node.LogFile();
  EXPECT_TRUE(node.Inbound().empty());
  const Files refused = node.Refused();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused.begin()->second, stranger);

  const ReceivingNode::Outcome empty = node.Receive("");
  EXPECT_EQ(empty.status, 65) << empty.out << empty.err;
}

// A node that only receives has no outbound: a quiet receive (as a mail
// server runs it) writes nothing at all, and its log holds no send problem.
TEST(ReceiveProgram, AReceivingNodeNeedsNoOutbound) {
  ReceivingNode node({"SMTPTLS sometimes"});
  node.dir.Write("mail.eml",
                 "From: <sysop@example.org>\r\nSubject: x\r\nMIME-Version: 1.0\r\n"
                 "Content-Type: application/octet-stream; name=A.ZIP\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                 "aGVsbG8K\r\n");
  const ReceivingNode::Outcome outcome = node.Run("--receive --quiet", node.dir / "mail.eml");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(node.Inbound().size(), 1u);
  EXPECT_EQ(node.LogFile().find("** "), std::string::npos) << node.LogFile();
}

// Whatever keeps the program from taking the mail leaves it with the mail
// server for a later try (75), never dropped and never bounced.
TEST(ReceiveProgram, ConfigurationProblemsLeaveTheMailForALaterTry) {
  const std::string mail = "From: <sysop@example.org>\r\nSubject: x\r\nMIME-Version: 1.0\r\n"
                           "Content-Type: application/octet-stream; name=A.ZIP\r\n"
                           "Content-Transfer-Encoding: base64\r\n\r\naGVsbG8K\r\n";
  const struct {
    const char* what;
    std::vector<std::string> config;  // replaces the receiving node's
    std::string in_output;
    std::string on_error;
  } cases[] = {
      {"no INBOUND", {"REDIRECT 2:236/1 sysop@example.org"}, "** No Inbound directory specified", ""},
      {"INBOUND missing", {"INBOUND gone", "REDIRECT 2:236/1 sysop@example.org"}, "mail left for a later try", ""},
      {"a number that is not one", {"INBOUND in", "NETTIMEOUT 1x"}, "", "'1x' is not a valid integer value.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReceivingNode node;
    std::string config;
    for (const std::string& line : c.config) config += line + "\n";
    node.dir.Write("node/braxolin.ini", config);
    const ReceivingNode::Outcome outcome = node.Receive(mail);
    EXPECT_EQ(outcome.status, 75) << outcome.out << outcome.err;
    EXPECT_NE(outcome.out.find(c.in_output), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.err, c.on_error);
    EXPECT_TRUE(node.Inbound().empty());
  }
  ReceivingNode absent;
  absent.dir.Write("mail.eml", mail);
  const std::string command = std::string(BRAXOLIN_BINARY) + " " + absent.dir / "none.ini" + " --receive < " +
                              absent.dir / "mail.eml" + " > " + absent.dir / "out.txt";
  const int raw = std::system(command.c_str());
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 75) << "configuration file missing";
  EXPECT_NE(absent.dir.Read("out.txt").find("** Cannot read the configuration " + absent.dir / "none.ini" +
                                            ": No such file or directory, mail left for a later try\n"),
            std::string::npos)
      << absent.dir.Read("out.txt");
}

TEST(ReceiveProgram, MaildirIsNamedFromTheCallersDirectory) {
  const SentRun sent = SendEveryKindOfMail();
  ReceivingNode node;
  for (const char* sub : {"box", "box/new", "box/cur", "box/tmp"}) mkdir((node.dir / sub).c_str(), 0755);
  for (size_t i = 0; i < sent.mails.size(); ++i)
    node.dir.Write("box/new/" + std::to_string(i + 1) + ".M1P1.host", sent.mails[i].content);

  const ReceivingNode::Outcome outcome = node.Run("--receive-maildir box", "/dev/null");
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_EQ(Described(node.Inbound()), Described(sent.files));
  EXPECT_TRUE(FilesIn(node.dir, "box/new").empty());
  EXPECT_EQ(FilesIn(node.dir, "box/cur").size(), sent.mails.size());

  const ReceivingNode::Outcome without_directory = node.Run("--receive-maildir", "/dev/null");
  EXPECT_EQ(without_directory.status, 2);
  EXPECT_NE(without_directory.err, "");
}

// The maildir is named from where the program started, not from the working
// directory the run is in when it takes the maildir.
TEST(ReceiveProgram, MaildirIsTakenFromTheStartDirectoryWhereverTheProcessRuns) {
  ProgramDirFixture node;
  node.WriteConfig({"INBOUND in", "REDIRECT 2:236/1 sysop@example.org"});
  mkdir((node.dir / "in").c_str(), 0755);
  TempDir caller;
  for (const char* sub : {"box", "box/new", "box/cur", "box/tmp"}) mkdir((caller / sub).c_str(), 0755);
  caller.Write("box/new/1.M1P1.host", "not a mail at all\n");
  node.env.start_directory = caller.path();
  TempDir elsewhere;
  const ScopedWorkingDirectory away(elsewhere.path());
  EXPECT_EQ(node.form->ReceiveMaildir("box"), 0) << node.front.Joined();
  EXPECT_TRUE(node.front.HasLine("-- Maildir mail 1.M1P1.host")) << node.front.Joined();
  EXPECT_TRUE(FilesIn(caller, "box/new").empty());
  EXPECT_EQ(FilesIn(caller, "box/cur").size(), 1u);
}

// Puts every mail sent into the IMAP server's mailbox, with LF line ends, as
// a local delivery agent stores them.
void StoreInMailbox(const TestImapServer& imap, const SentRun& sent) {
  for (size_t i = 0; i < sent.mails.size(); ++i) {
    const std::string stored = std::regex_replace(sent.mails[i].content, std::regex("\r\n"), "\n");
    imap.AddMail("1700000000.M" + std::to_string(i + 1) + "P1.braxolin-test", stored);
  }
}

// Mail fetched from a real IMAP server by a real fetcher, which hands each
// mail to the program as its delivery program.
TEST(ReceiveProgram, DovecotServesGetmailFetchesBraxolinDelivers) {
  const SentRun sent = SendEveryKindOfMail();
  TestImapServer imap;
  StoreInMailbox(imap, sent);
  ReceivingNode node;
  node.dir.Write("getmail/getmailrc",
                 "[retriever]\ntype = SimpleIMAPRetriever\nserver = 127.0.0.1\nport = " + std::to_string(imap.port()) +
                     "\nusername = " + kImapUser + "\npassword = " + kImapPassword +
                     "\n\n[destination]\ntype = MDA_external\npath = " + BRAXOLIN_BINARY + "\narguments = (\"" +
                     node.ConfigPath() + "\", \"--receive\")\nallow_root_commands = true\n"
                     "\n[options]\nread_all = true\ndelete = false\nverbose = 1\n");
  // The README's recipe with the test server's place: no TLS on loopback.
  const std::string command = "timeout 120 /usr/bin/getmail --getmaildir=" + node.dir / "getmail" +
                              " --rcfile=getmailrc > " + node.dir / "getmail.txt" + " 2>&1";
  const int raw = std::system(command.c_str());
  const std::string report = node.dir.Read("getmail.txt") + imap.Log();
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 0) << report;
  EXPECT_EQ(Described(node.Inbound()), Described(sent.files)) << report;
  EXPECT_TRUE(node.Refused().empty());
}

TEST(ReceiveProgram, DovecotServesFetchmailFetchesBraxolinDelivers) {
  const SentRun sent = SendEveryKindOfMail();
  TestImapServer imap;
  StoreInMailbox(imap, sent);
  ReceivingNode node;
  // The README's recipe with the test server's place: no TLS on loopback
  // (sslproto '' instead of ssl and sslcertck).
  node.dir.Write("fetchmailrc", "poll 127.0.0.1 service " + std::to_string(imap.port()) +
                                    " protocol IMAP\n  user \"" + kImapUser + "\" password \"" + kImapPassword +
                                    "\"\n  sslproto ''\n  keep fetchall\n  mda \"" + BRAXOLIN_BINARY + " " +
                                    node.ConfigPath() + " --receive\"\n");
  chmod((node.dir / "fetchmailrc").c_str(), 0600);
  const std::string command = "HOME=" + node.dir.path() + " timeout 120 /usr/bin/fetchmail -N --nosyslog -f " +
                              node.dir / "fetchmailrc" + " --pidfile " + node.dir / "fetchmail.pid" + " > " +
                              node.dir / "fetchmail.txt" + " 2>&1";
  const int raw = std::system(command.c_str());
  const std::string report = node.dir.Read("fetchmail.txt") + imap.Log();
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 0) << report;
  EXPECT_EQ(Described(node.Inbound()), Described(sent.files)) << report;
  EXPECT_TRUE(node.Refused().empty());
}

}  // namespace
