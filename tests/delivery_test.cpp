// Whole runs against a real SMTP server: the e-mails as they arrive, taken
// apart by an independent MIME parser, and the outbound afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "platform/files.h"
#include "support/mail_fixture.h"
#include "support/program_dir.h"
#include "support/random_bytes.h"
#include "support/smtp_server.h"
#include "support/working_directory.h"

namespace {

// One received e-mail as Python's e-mail package reads it.
struct ParsedMail {
  // The script's own report follows the mail's header lines here: "multipart: ..." and "defects:
  // ...". One string comparison therefore checks the MIME structure as well.
  std::string headers;                           // "Subject: ...\nFrom: ...\n..."
  // Runs parallel to part_contents: index i in both describes part i + 1, so the text part is at 0
  // and an attachment at 1.
  std::vector<std::string> part_lines;           // "partN type name"
  std::vector<std::string> part_contents;        // decoded
};

// Saves the mail to a scratch directory and lets the script take it apart there. The script leaves
// headers.txt, parts.txt with one line per part, and one partN.bin per part, all of which are read
// into strings before the directory goes out of scope.
ParsedMail Parse(const std::string& content) {
  TempDir work;
  work.Write("mail.eml", content);
  const std::string command = "/usr/bin/python3 " + std::string(BRAXOLIN_TEST_SOURCE_DIR) +
                              "/support/mime_parts.py " + work / "mail.eml" + " " + work.path();
  // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. After a
  // failed script the reading below still goes on.
  EXPECT_EQ(std::system(command.c_str()), 0);
  ParsedMail mail;
  mail.headers = work.Read("headers.txt");
  std::istringstream parts(work.Read("parts.txt"));
  for (std::string line; std::getline(parts, line);) {
    mail.part_lines.push_back(line);
    // The line is pushed first, so the list's new size is the part's number counted from 1: the
    // first line reads part1.bin.
    mail.part_contents.push_back(work.Read("part" + std::to_string(mail.part_lines.size()) + ".bin"));
  }
  return mail;
}

class DeliveryTest : public ::testing::Test {
 protected:
  // Writes the configuration shared by most tests, with absolute paths into the run's directory
  // and the running server's address. The two nodes match the outbound names in hexadecimal: 236
  // is 00EC, 100 is 0064 and 200 is 00C8, so 2:236/100 owns 00EC0064.* and 2:236/200 owns
  // 00EC00C8.*.
  void Configure(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> lines = {
        "OURZONE 2",
        "OUTBOUND " + dir() + "out",
        "NETMAIL " + dir() + "netmail",
        "REDIRECT 2:236/100 first@example.org First Node",
        "REDIRECT 2:236/200 second@example.org Second Node",
        "HOST " + server.HostText(),
        "FROM Demo Sysop",
        "FROMEMAIL sysop@example.org",
        "SUBJECT File $FILENAME$ of $filesize$ bytes",
        "MAILPAUSE 0",
        "NETTIMEOUT 10",
    };
    // Extra lines go after the common ones, so a test can add keywords without repeating the rest.
    lines.insert(lines.end(), extra.begin(), extra.end());
    program.WriteConfig(lines);
  }
  // Names are appended to this path directly, so it has to end with a slash.
  const std::string& dir() const { return program.dir.path(); }
  std::string Log() const { return program.front.Joined(); }

  // Declared before the program, so the server is there first and is destroyed last, after the
  // program fixture.
  TestSmtpServer server;
  ProgramDirFixture program;
};

// Three mails come from two flow files and one packet. small.zip is named by both nodes and goes
// out once with two recipients. Afterwards the flow files, the packet and the "#" file are gone,
// while small.zip, named without a prefix, stays.
TEST_F(DeliveryTest, FilesArriveWholeAndTheOutboundIsCleaned) {
  const std::string data = RandomBytes(100000, 1);
  const std::string small = RandomBytes(58, 2);
  const std::string packet = RandomBytes(300, 3);
  program.dir.Write("files/data.bin", data);
  program.dir.Write("files/small.zip", small);
  program.dir.Write("out/00EC0064.FLO", "#" + dir() + "files/data.bin\r\n" + dir() + "files/small.zip\r\n");
  // Lower-case name and a bare line feed, unlike the first flow file: both spellings of the name
  // and both line endings have to be understood.
  program.dir.Write("out/00ec00c8.hlo", dir() + "files/small.zip\n");
  program.dir.Write("out/00EC0064.OUT", packet);
  // A line with a lone dot would end the SMTP data early, and a leading dot has to be escaped on
  // the wire. The expected text below shows the lone dot arriving as an empty line and ".dotted
  // line" arriving unchanged.
  program.dir.Write("HEADER.TXT", "Sent: $FILENAME$\r\n.\r\n.dotted line\r\n");
  Configure({"HEADERFILE " + dir() + "HEADER.TXT"});
  program.Run();

  const auto messages = server.Messages();
  // Fatal, because the lines below index the first three messages.
  ASSERT_EQ(messages.size(), 3u) << Log();
  EXPECT_EQ(messages[0].recipients, (std::vector<std::string>{"first@example.org"}));
  EXPECT_EQ(messages[1].recipients, (std::vector<std::string>{"first@example.org", "second@example.org"}));
  EXPECT_EQ(messages[2].recipients, (std::vector<std::string>{"first@example.org"}));

  const struct {
    std::string subject, name, bytes, to;
  } expected[] = {
      // Flow-file lines name their files as they are on disk.
      {"File data.bin of 100000 bytes", "data.bin", data, "First Node <first@example.org>"},
      {"File small.zip of 58 bytes", "small.zip", small,
       "First Node <first@example.org>, Second Node <second@example.org>"},
      {"File 00EC0064.OUT of 300 bytes", "", packet, "First Node <first@example.org>"},
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].subject);
    const ParsedMail mail = Parse(messages[i].content);
    EXPECT_EQ(mail.headers, "Subject: " + expected[i].subject + "\nFrom: Demo Sysop <sysop@example.org>\nTo: " +
                                expected[i].to + "\nmultipart: True\ndefects: none\n");
    ASSERT_EQ(mail.part_lines.size(), 2u);
    EXPECT_EQ(mail.part_lines[0], "part1 text/plain -");
    // The packet's header text uses its name in the outbound, 00EC0064.OUT, although the
    // attachment itself gets a generated name. That is why its name is left empty in the table.
    EXPECT_EQ(mail.part_contents[0], "\r\nSent: " +
                                         (i == 2 ? std::string("00EC0064.OUT") : expected[i].name) +
                                         "\r\n\r\n.dotted line");
    if (i < 2) {
      EXPECT_EQ(mail.part_lines[1], "part2 application/octet-stream " + expected[i].name);
    } else {
      // The attachment's name is made up during the run, so only its form can be checked: eight
      // upper-case hexadecimal digits and .PKT.
      EXPECT_TRUE(std::regex_match(mail.part_lines[1], std::regex("part2 application/octet-stream [0-9A-F]{8}\\.PKT")))
          << mail.part_lines[1];
    }
    // Compared as a plain condition, so a mismatch does not print up to 100000 random bytes.
    EXPECT_TRUE(mail.part_contents[1] == expected[i].bytes) << "attachment differs";
  }

  EXPECT_FALSE(program.dir.Exists("out/00EC0064.FLO"));
  EXPECT_FALSE(program.dir.Exists("out/00ec00c8.hlo"));
  EXPECT_FALSE(program.dir.Exists("out/00EC0064.OUT"));
  EXPECT_FALSE(program.dir.Exists("files/data.bin"));
  EXPECT_TRUE(program.dir.Exists("files/small.zip"));
  // 100000 + 58 + 300: small.zip counts once, although two nodes receive it.
  EXPECT_EQ(program.front.FieldText(Field::kTotalBytesSent), "100358");
  EXPECT_EQ(program.front.FieldText(Field::kTotalPercent), "100%");
}

// A size of zero must not be taken for a missing or unsent file: the mail still goes out with an
// empty attachment, and the "^" file and its flow file are removed afterwards.
TEST_F(DeliveryTest, EmptyFileIsSentAndCleanedUpLikeAnyOther) {
  program.dir.Write("files/empty.bin", "");
  program.dir.Write("out/00EC0064.FLO", "^" + dir() + "files/empty.bin\r\n");
  Configure();
  program.Run();

  EXPECT_TRUE(program.front.HasLine("--   " + dir() + "files/empty.bin 0b  (Delete after)")) << Log();
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u) << Log();
  const ParsedMail mail = Parse(messages[0].content);
  ASSERT_EQ(mail.part_lines.size(), 2u);
  EXPECT_EQ(mail.part_lines[1], "part2 application/octet-stream empty.bin");
  EXPECT_EQ(mail.part_contents[1], "");
  EXPECT_FALSE(program.dir.Exists("out/00EC0064.FLO"));
  EXPECT_FALSE(program.dir.Exists("files/empty.bin"));
}

TEST_F(DeliveryTest, NamesInTheNodesCharacterSetAreLoggedAsUtf8) {
  // "FüR.ZIP" as a DOS system names it (CP437, the default CHARSET).
  program.dir.Write("files/F\x81R.ZIP", "abc");
  // The flow file holds the same raw byte 0x81 as the name on disk, so the file is found by its
  // bytes. Only what is logged gets converted, to C3 BC in UTF-8.
  program.dir.Write("out/00EC0064.FLO", dir() + "files/F\x81R.ZIP\r\n");
  Configure({"LOGFILE " + dir() + "LOG.TXT"});
  program.Run();

  const std::string log = program.dir.Read("LOG.TXT");
  EXPECT_NE(log.find("--   " + dir() + "files/F\xC3\xBCR.ZIP 3b"), std::string::npos) << log;
  EXPECT_TRUE(program.front.HasLine("-- Sending F\xC3\xBCR.ZIP")) << Log();
  EXPECT_EQ(log.find('\x81'), std::string::npos);
  ASSERT_EQ(server.Messages().size(), 1u);
}

// Follows two stored messages to their different ends: plain text is marked in its attributes,
// while a file attach gets a new subject and loses its attach bit.
TEST_F(DeliveryTest, StoredMessagesArriveAsTextAndAreFinished) {
  program.dir.Write("files/att.bin", RandomBytes(1000, 4));
  const std::string text = "\x01INTL 2:236/100 2:236/1\r\x01MSGID: 2:236/1 12345678\rHello,\r.\r.hidden\rBye\r";
  program.dir.Write("netmail/1.MSG", StoredMessage("Greetings", 0x0100, text));
  // A file attach whose text is only kludges: the file goes, the text does not.
  program.dir.Write("netmail/2.MSG",
                    StoredMessage(dir() + "files/att.bin", 0x0110, "\x01INTL 2:236/200 2:236/1\r" + std::string(1, '\0')));
  Configure();
  program.Run();

  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 2u) << Log();
  const ParsedMail text_mail = Parse(messages[0].content);
  EXPECT_EQ(text_mail.headers,
            "Subject: Greetings\nFrom: Demo Sysop <sysop@example.org>\nTo: First Node <first@example.org>\n"
            "multipart: True\ndefects: none\n");
  ASSERT_EQ(text_mail.part_lines.size(), 1u);
  // Lines starting with \x01 are left out, each carriage return becomes CRLF, the lone dot turns
  // into an empty line, and ".hidden" keeps its dot.
  EXPECT_EQ(text_mail.part_contents[0], "Hello,\r\n\r\n.hidden\r\nBye\r\n\r\n");
  // Bit 0x0008 is added to the 0x0100 the message was stored with.
  EXPECT_EQ(StoredAttributes(program.dir.Read("netmail/1.MSG")), 0x0108);

  const ParsedMail file_mail = Parse(messages[1].content);
  // The same size and seed have to give the same bytes again. at() throws if the attachment is
  // missing, which fails the test instead of reading past the end.
  EXPECT_EQ(file_mail.part_contents.at(1), RandomBytes(1000, 4));
  const std::string attach = program.dir.Read("netmail/2.MSG");
  // rfind with position 0 matches only at the start, so this is a prefix test; the rest of the
  // subject is left open.
  EXPECT_EQ(StoredSubject(attach).rfind("BRAXOLIN - Files sent ", 0), 0u) << StoredSubject(attach);
  // 0x0110 has lost 0x0010, so the message no longer counts as a file attach. Unlike the text
  // message it does not gain 0x0008.
  EXPECT_EQ(StoredAttributes(attach), 0x0100);
  EXPECT_TRUE(program.dir.Exists("files/att.bin"));
}

// Takes the run apart into its steps so that the file can vanish after it was listed but before it
// is sent. The "^" line must then survive byte for byte, even though the server accepted a mail,
// because the file was not sent whole.
TEST_F(DeliveryTest, FileGoneBeforeSendingLeavesItsLineWaiting) {
  program.dir.Write("files/gone.zip", "soon gone");
  const std::string flow = "^" + dir() + "files/gone.zip\r\n";
  program.dir.Write("out/00EC0064.FLO", flow);
  Configure();
  TBraxolin& form = *program.form;
  form.ReadConfiguration();
  form.BuildList();
  // Has to stand between BuildList and StartSending: removed any earlier, the file would already
  // be missing when the list is made.
  std::remove((dir() + "files/gone.zip").c_str());
  form.StartSending();

  ASSERT_EQ(server.Messages().size(), 1u) << Log();  // the server accepted it
  EXPECT_EQ(program.dir.Read("out/00EC0064.FLO"), flow);
  EXPECT_TRUE(program.front.HasLine("-- Unable to open " + dir() + "files/gone.zip")) << Log();
  EXPECT_TRUE(program.front.HasLine("-- " + dir() + "files/gone.zip was not sent whole, left waiting"))
      << Log();
}

// With MSG2PKT a stored message travels as a packet attachment instead of as mail text. The
// message is marked as sent text is (0x0108), and no .PKT file may remain in the run's directory.
TEST_F(DeliveryTest, StoredMessageAsPacketIsRemovedAfterwards) {
  program.dir.Write("netmail/3.MSG", StoredMessage("As a packet", 0x0100,
                                                    "\x01INTL 2:236/100 2:236/1\r\x01MSGID: 2:236/1 1\rText\r"));
  Configure({"MSG2PKT"});
  program.Run();
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u) << Log();
  const ParsedMail mail = Parse(messages[0].content);
  ASSERT_EQ(mail.part_lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(mail.part_lines[1], std::regex("part2 application/octet-stream [0-9A-F]{8}\\.PKT")));
  // The text keeps its bare carriage returns inside the packet, and the program's own closing line
  // follows directly.
  EXPECT_NE(mail.part_contents[1].find("Text\r--- Braxolin 1.00"), std::string::npos);
  EXPECT_EQ(StoredAttributes(program.dir.Read("netmail/3.MSG")), 0x0108);
  std::vector<FoundFile> packets;
  EXPECT_EQ(FindFiles(kAbsoluteName, dir() + "*.PKT", &packets), SearchStatus::kNoMatch);
}

// Relative names in the configuration, in flow files and in attaches are the
// run's directory's, wherever the process runs: a run started among files of
// the same names mails and cleans up only the run's own, logs the names as
// written, and leaves the process's working directory as it was.
TEST_F(DeliveryTest, RelativeNamesAreTheRunDirectorysWhereverTheProcessRuns) {
  const std::string data = RandomBytes(2000, 5);
  const std::string packet = RandomBytes(300, 6);
  const std::string attached = RandomBytes(1000, 7);
  program.dir.Write("files/data.bin", data);
  program.dir.Write("files/att.bin", attached);
  program.dir.Write("out/00EC0064.FLO", "#files/data.bin\r\n");
  program.dir.Write("out/00EC0064.OUT", packet);
  program.dir.Write("netmail/1.MSG",
                    StoredMessage("files/att.bin", 0x0110, "\x01INTL 2:236/100 2:236/1\r" + std::string(1, '\0')));
  program.dir.Write("header.txt", "Real header $FILENAME$\r\n");
  // Written directly rather than through Configure, which would put absolute paths into the lines
  // under test.
  program.WriteConfig({"OURZONE 2", "OUTBOUND out", "NETMAIL netmail", "HEADERFILE header.txt", "LOGFILE log.txt",
                       "REDIRECT 2:236/100 first@example.org First Node", "HOST " + server.HostText(),
                       "FROM Demo Sysop", "FROMEMAIL sysop@example.org", "MAILPAUSE 0", "NETTIMEOUT 10"});
  TempDir elsewhere;
  // The same relative names as the run's own files. A name resolved against the process's
  // directory would find a decoy, and the mail or the cleanup would show it.
  const std::vector<std::string> decoys = {"files/data.bin", "files/att.bin", "out/00EC0064.FLO",
                                           "out/00EC0064.OUT", "netmail/1.MSG", "header.txt"};
  for (const std::string& name : decoys) elsewhere.Write(name, "decoy " + name);
  {
    ScopedWorkingDirectory away(elsewhere.path());
    program.Run();
    // Checked while the scope is still active, so it shows that the run itself did not move the
    // process. equivalent() compares the directories themselves, so two spellings of one path
    // still match.
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), elsewhere.path()));
  }
  ASSERT_FALSE(program.form->RunFailed()) << Log();

  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 3u) << Log();
  // Compares the attachments without relying on the order of the mails; a multiset also keeps
  // duplicates, so one file sent twice would not pass.
  std::multiset<std::string> attachments;
  for (const auto& message : messages) {
    const ParsedMail mail = Parse(message.content);
    ASSERT_EQ(mail.part_lines.size(), 2u);
    EXPECT_NE(mail.part_contents[0].find("Real header "), std::string::npos) << mail.part_contents[0];
    attachments.insert(mail.part_contents[1]);
  }
  EXPECT_TRUE(attachments == (std::multiset<std::string>{data, packet, attached})) << "an attachment differs";
  EXPECT_TRUE(program.front.HasLine("--   files/data.bin 2000b  (Delete after)")) << Log();
  EXPECT_TRUE(program.front.HasLine("--   files/att.bin 1000b")) << Log();

  EXPECT_FALSE(program.dir.Exists("out/00EC0064.FLO"));
  EXPECT_FALSE(program.dir.Exists("out/00EC0064.OUT"));
  EXPECT_FALSE(program.dir.Exists("out/00EC0064.BSY"));
  EXPECT_FALSE(program.dir.Exists("files/data.bin"));
  EXPECT_TRUE(program.dir.Exists("files/att.bin"));
  EXPECT_EQ(StoredAttributes(program.dir.Read("netmail/1.MSG")), 0x0100);
  EXPECT_NE(program.dir.Read("log.txt").find("-- Scanning outbound...."), std::string::npos);
  for (const std::string& name : decoys) EXPECT_EQ(elsewhere.Read(name), "decoy " + name) << name;
  EXPECT_FALSE(elsewhere.Exists("log.txt"));
  // Only the two decoys, the .FLO and the .OUT, may be in this directory: a lock, journal or
  // temporary file made here by mistake would raise the count.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(elsewhere / "out"), {}), 2);
}

}  // namespace
