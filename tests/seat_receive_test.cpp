// The field's e-mail standard both ways: the headers of a file mail read
// as the standard writes them, files cut into segments by one node and put
// together by "braxolin --receive" at the other, CRCs checked on the way,
// and files that come uuencoded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>

#include "mime/seat_headers.h"
#include "platform/crc32.h"
#include "platform/files.h"
#include "receive/uuencode.h"
#include "support/program_dir.h"
#include "support/random_bytes.h"
#include "support/smtp_server.h"
#include "support/temp_dir.h"
#include "support/tls_server.h"

namespace {

std::string CrcOf(const std::string& bytes) {
  Crc32 crc;
  crc.Add(bytes);
  return Crc32Text(crc.Value());
}

TEST(SeatHeaders, CrcOfTheCheckString) { EXPECT_EQ(CrcOf("123456789"), "CBF43926"); }

TEST(SeatHeaders, WrittenAsTheStandardNamesThem) {
  TSeatHeaders headers;
  headers.FileId = SeatFileId("NODELIST.Z40", 41943040, 0x1A2B3C4D, 4, "sysop@example.org");
  headers.FileCrc = 0x1A2B3C4D;
  headers.Segment = 2;
  headers.SegmentCount = 4;
  headers.SegmentId = SeatSegmentId(2, headers.FileId);
  headers.SegmentCrc = 0x0F1E2D3C;
  EXPECT_EQ(SeatHeaderLines(headers),
            (std::vector<std::string>{"Ftn-File-ID: NODELIST.Z40.41943040.1A2B3C4D.4@example.org", "Ftn-Crc32: 1A2B3C4D",
                                      "Ftn-Seg: 2-4", "Ftn-Seg-ID: 2.NODELIST.Z40.41943040.1A2B3C4D.4@example.org",
                                      "Ftn-Seg-Crc32: 0F1E2D3C"}));
  // Names that no identifier can carry, and an address without a domain.
  EXPECT_EQ(SeatFileId("a b/ü.zip", 0, 0, 1, "nobody"), "ab.zip.0.00000000.1@localhost");
}

TEST(SeatHeaders, ReadAsAReceiverMust) {
  using Headers = std::map<std::string, std::string>;
  const struct {
    Headers headers;
    bool present, usable;
    int segment, count;
    std::optional<std::uint32_t> file_crc, segment_crc;
  } cases[] = {
      {{}, false, false, 1, 1, {}, {}},
      // A whole file: segment 1 of 1, either CRC stands for both.
      {{{"Ftn-File-ID", "x@y"}, {"Ftn-Crc32", "1a2b3c4d"}, {"Ftn-Seg", "1-1"}}, true, true, 1, 1, 0x1A2B3C4D,
       0x1A2B3C4D},
      {{{"Ftn-Seg-Crc32", " 0000FFFF "}}, true, true, 1, 1, 0xFFFF, 0xFFFF},
      {{{"Ftn-File-ID", "x@y"}, {"Ftn-Seg", "2-3"}, {"Ftn-Seg-Crc32", "DEADBEEF"}}, true, true, 2, 3, {}, 0xDEADBEEF},
      {{{"Ftn-File-ID", "x@y"}, {"Ftn-Seg", " 3 - 3 "}}, true, true, 3, 3, {}, {}},
      // Not usable: numbers out of order or not numbers, CRCs that are not
      // hexadecimal, a segment without the file it belongs to, a whole file
      // with two CRCs that differ.
      {{{"Ftn-File-ID", "x@y"}, {"Ftn-Seg", "4-3"}}, true, false, 0, 0, {}, {}},
      {{{"Ftn-File-ID", "x@y"}, {"Ftn-Seg", "0-3"}}, true, false, 0, 0, {}, {}},
      {{{"Ftn-File-ID", "x@y"}, {"Ftn-Seg", "two-3"}}, true, false, 0, 0, {}, {}},
      {{{"Ftn-Crc32", "12345678G"}}, true, false, 0, 0, {}, {}},
      {{{"Ftn-Seg", "1-2"}}, true, false, 0, 0, {}, {}},
      {{{"Ftn-Crc32", "1"}, {"Ftn-Seg-Crc32", "2"}}, true, false, 0, 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.headers));
    const TSeatReading reading = ReadSeatHeaders([&c](const char* name) -> std::optional<std::string> {
      const auto found = c.headers.find(name);
      return found == c.headers.end() ? std::nullopt : std::optional<std::string>(found->second);
    });
    EXPECT_EQ(reading.Present, c.present);
    EXPECT_EQ(reading.Usable, c.usable) << reading.Problem;
    if (!c.usable) continue;
    EXPECT_EQ(reading.Headers.Segment, c.segment);
    EXPECT_EQ(reading.Headers.SegmentCount, c.count);
    EXPECT_EQ(reading.FileCrc, c.file_crc);
    EXPECT_EQ(reading.SegmentCrc, c.segment_crc);
  }
}

TEST(Uuencode, LinesDecodeAsTheFormatDefines) {
  std::string bytes;
  ASSERT_TRUE(DecodeUuLine("#0V%T", &bytes));
  EXPECT_EQ(bytes, "Cat");
  ASSERT_TRUE(DecodeUuLine("`", &bytes));
  EXPECT_EQ(bytes, "");
  // Trailing blanks stripped on the way stand for zero bits.
  ASSERT_TRUE(DecodeUuLine("!`", &bytes));
  EXPECT_EQ(bytes, std::string(1, '\0'));
  EXPECT_FALSE(DecodeUuLine("Hello, this is text", &bytes));
  EXPECT_FALSE(DecodeUuLine("", &bytes));
  EXPECT_FALSE(DecodeUuLine("M~~~", &bytes));
}

// Lines of uuencoded text for the bytes, made by Python's binascii (an
// encoder of its own), without "begin" and "end".
std::string Uuencoded(const std::string& bytes) {
  TempDir work;
  work.Write("in.bin", bytes);
  const std::string command = "/usr/bin/python3 -c \"import binascii,sys; d=open(sys.argv[1],'rb').read(); "
                              "open(sys.argv[2],'wb').write(b''.join(binascii.b2a_uu(d[i:i+45]) for i in "
                              "range(0,len(d),45)) + b'\\`\\n')\" " +
                              work / "in.bin" + " " + work / "out.txt";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return work.Read("out.txt");
}

// A node that takes mails from sysop@example.org with "braxolin --receive".
class ReceivingNode {
 public:
  explicit ReceivingNode(const std::vector<std::string>& extra = {}) {
    std::string config = "INBOUND " + dir / "in" + "\nREFUSEDMAIL " + dir / "refused" + "\nLOGFILE " +
                         dir / "log.txt" + "\nREDIRECT 2:236/1 sysop@example.org Sending Node\n";
    for (const std::string& line : extra) config += line + "\n";
    dir.Write("braxolin.ini", config);
    mkdir((dir / "in").c_str(), 0755);
    mkdir((dir / "refused").c_str(), 0755);
  }

  int Receive(const std::string& mail) const {
    dir.Write("mail.eml", mail);
    const std::string command = "env -u DISPLAY " + std::string(BRAXOLIN_BINARY) + " " + dir / "braxolin.ini" +
                                " --receive < " + dir / "mail.eml" + " > " + dir / "out.txt" + " 2>&1";
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  // name -> bytes of the plain files in a directory below the node.
  std::map<std::string, std::string> Files(const std::string& directory) const {
    std::map<std::string, std::string> files;
    for (const std::string& name : EntryNames(dir / directory)) {
      struct stat info {};
      const std::string path = dir / directory + "/" + name;
      if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) files[name] = ReadFileBytes(path);
    }
    return files;
  }
  std::map<std::string, std::string> Inbound() const { return Files("in"); }
  size_t Refused() const { return Files("refused").size(); }
  // The sets waiting in the segment directory.
  int Sets() const {
    int sets = 0;
    for (const std::string& name : EntryNames(dir / "in/.segments")) sets += name[0] != '.';
    return sets;
  }
  std::string Log() const { return dir.Exists("log.txt") ? dir.Read("log.txt") : ""; }
  bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }

  TempDir dir;
};

// A node that sends one file from a flow file, through `host`, with the
// extra configuration lines; the mails the server got.
template <class Server>
std::vector<typename Server::Message> SendFile(Server& server, const std::string& name, const std::string& bytes,
                                               const std::vector<std::string>& extra) {
  ProgramDirFixture node;
  const std::string d = node.dir.path();
  node.dir.Write("files/" + name, bytes);
  node.dir.Write("out/00EC0064.FLO", d + "files/" + name + "\r\n");
  std::vector<std::string> config = {"OURZONE 2", "OUTBOUND " + d + "out", "REDIRECT 2:236/100 node@example.net Node",
                                     "HOST " + server.HostText(), "FROMEMAIL sysop@example.org", "MAILPAUSE 0",
                                     "NETTIMEOUT 30"};
  config.insert(config.end(), extra.begin(), extra.end());
  node.WriteConfig(config);
  node.Run();
  EXPECT_FALSE(node.dir.Exists("out/00EC0064.FLO")) << node.front.Joined();
  return server.Messages();
}

TEST(SeatReceive, FortyMegabytesInSegmentsToASizeLimitedServerArriveWhole) {
  const std::string file = RandomBytes(40 * 1024 * 1024, 7);
  TlsTestServer server({"--tls", "none", "--size", "10485760"});
  const auto mails = SendFile(server, "NODELIST.Z40", file, {"SMTPEHLO YES"});
  ASSERT_EQ(mails.size(), 6u);
  for (const auto& mail : mails) EXPECT_LE(mail.content.size(), 10485760u);

  ReceivingNode node;
  // Out of order, one twice, one missing: nothing is placed meanwhile.
  for (const int k : {3, 0, 0, 5, 4, 1}) EXPECT_EQ(node.Receive(mails[k].content), 0) << node.Log();
  EXPECT_TRUE(node.Inbound().empty()) << node.Log();
  EXPECT_EQ(node.Sets(), 1);
  EXPECT_TRUE(node.Logged("-- Segment 1 of 6 of NODELIST.Z40 is held already, ignored")) << node.Log();
  EXPECT_TRUE(node.Logged("-- Segment 2 of 6 of NODELIST.Z40 held, 5 of 6")) << node.Log();
  EXPECT_EQ(node.Receive(mails[2].content), 0);
  const auto inbound = node.Inbound();
  ASSERT_EQ(inbound.size(), 1u) << node.Log();
  EXPECT_TRUE(inbound.count("NODELIST.Z40") == 1 && inbound.at("NODELIST.Z40") == file) << "differs";
  EXPECT_TRUE(node.Logged("-- NODELIST.Z40 put together from 6 segments")) << node.Log();
  EXPECT_EQ(node.Sets(), 0);
  EXPECT_EQ(node.Refused(), 0u);
}

// Flips one character of a mail's base64 text (after its headers).
std::string WithFlippedCharacter(std::string mail) {
  const size_t at = mail.find("BASE64\r\n\r\n") + 20;
  mail[at] = mail[at] == 'A' ? 'B' : 'A';
  return mail;
}

TEST(SeatReceive, AFlippedByteInOneSegmentKeepsItsMailAndPlacesNothing) {
  const std::string file = RandomBytes(30000, 9);
  TestSmtpServer server;
  const auto mails = SendFile(server, "FILES.ZIP", file, {"MAXMAILSIZE 20000"});
  ASSERT_EQ(mails.size(), 3u);
  ReceivingNode node;
  EXPECT_EQ(node.Receive(mails[0].content), 0);
  EXPECT_EQ(node.Receive(WithFlippedCharacter(mails[1].content)), 0);
  EXPECT_EQ(node.Receive(mails[2].content), 0);
  EXPECT_TRUE(node.Logged("-- Segment 2 of 3 of FILES.ZIP fails its CRC check (Ftn-Seg-Crc32 ")) << node.Log();
  EXPECT_TRUE(node.Inbound().empty());
  EXPECT_EQ(node.Refused(), 1u);
  // The good segment still completes the set.
  EXPECT_EQ(node.Receive(mails[1].content), 0);
  ASSERT_EQ(node.Inbound().size(), 1u) << node.Log();
  EXPECT_TRUE(node.Inbound().at("FILES.ZIP") == file);
}

// How many times the text is in the log.
size_t Count(const std::string& log, const std::string& text) {
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

// The mails of a file sent in segments of at most 20,000 bytes.
std::vector<TestSmtpServer::Message> InSegments(const std::string& name, const std::string& file) {
  TestSmtpServer server;
  return SendFile(server, name, file, {"MAXMAILSIZE 20000"});
}

// A sender re-sends a segment whose reply it never saw, after the set was
// put together and placed: the copy is taken as placed, and opens no set.
TEST(SeatReceive, ALateCopyOfASegmentOfAPlacedSetIsTakenAsPlaced) {
  const std::string file = RandomBytes(30000, 11);
  const auto mails = InSegments("LATE.ZIP", file);
  ASSERT_EQ(mails.size(), 3u);
  ReceivingNode node;
  for (const int k : {1, 2, 0}) EXPECT_EQ(node.Receive(mails[k].content), 0) << node.Log();
  ASSERT_EQ(node.Inbound().size(), 1u) << node.Log();

  for (const int k : {1, 2, 1}) EXPECT_EQ(node.Receive(mails[k].content), 0) << node.Log();
  // The completing one is known by its Message-ID.
  EXPECT_EQ(node.Receive(mails[0].content), 0);
  const std::string log = node.Log();
  EXPECT_EQ(Count(log, "-- Segment 2 of 3 of LATE.ZIP belongs to a set put together and placed before, not held again"),
            2u)
      << log;
  EXPECT_EQ(Count(log, "-- Segment 3 of 3 of LATE.ZIP belongs to a set put together and placed before"), 1u) << log;
  EXPECT_EQ(Count(log, " was placed before, not placed again"), 1u) << log;
  EXPECT_EQ(Count(log, " held, "), 3u) << log;
  EXPECT_EQ(node.Sets(), 0);
  EXPECT_EQ(node.Inbound(), (std::map<std::string, std::string>{{"LATE.ZIP", file}}));
  EXPECT_EQ(node.Refused(), 0u);
}

// The mail with its Ftn-Crc32 header replaced.
std::string WithFileCrc(std::string mail, const std::string& crc) {
  const size_t at = mail.find("\r\nFtn-Crc32: ") + 13;
  mail.replace(at, 8, crc);
  return mail;
}

// A set whose file fails its CRC is not placed, and nothing of it is
// remembered: sent again, it is put together and placed.
TEST(SeatReceive, ASetThatFailedItsCrcCanComeAgain) {
  const std::string file = RandomBytes(30000, 12);
  const auto mails = InSegments("AGAIN.ZIP", file);
  ASSERT_EQ(mails.size(), 3u);
  ReceivingNode node;
  // The first segment names another CRC for the whole file.
  EXPECT_EQ(node.Receive(WithFileCrc(mails[0].content, "00000000")), 0);
  for (const int k : {1, 2}) EXPECT_EQ(node.Receive(mails[k].content), 0) << node.Log();
  EXPECT_TRUE(node.Logged("-- AGAIN.ZIP put together from 3 segments fails its CRC check (Ftn-Crc32 00000000"))
      << node.Log();
  EXPECT_TRUE(node.Inbound().empty());
  EXPECT_EQ(node.Sets(), 0);
  EXPECT_EQ(node.Refused(), 1u);

  for (const int k : {2, 0, 1}) EXPECT_EQ(node.Receive(mails[k].content), 0) << node.Log();
  EXPECT_EQ(node.Inbound(), (std::map<std::string, std::string>{{"AGAIN.ZIP", file}})) << node.Log();
  EXPECT_EQ(node.Sets(), 0);
  EXPECT_FALSE(node.Logged("placed before")) << node.Log();
}

// Lines of base64 for the bytes, LF-ended, made by Python's base64 module.
std::string Base64Text(const std::string& bytes) {
  TempDir work;
  work.Write("in.bin", bytes);
  const std::string command = "/usr/bin/python3 -c \"import base64,sys; "
                              "open(sys.argv[2],'wb').write(base64.encodebytes(open(sys.argv[1],'rb').read()))\" " +
                              work / "in.bin" + " " + work / "out.txt";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return work.Read("out.txt");
}

// The text with CR LF line ends, as mails have them.
std::string Crlf(const std::string& text) {
  std::string lines;
  for (const char c : text) lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return lines;
}

// A mail as the standard's rules describe one: a MIME attachment in base64
// and the headers naming its CRC.
std::string SeatMail(const std::string& name, const std::string& bytes, const std::string& crc) {
  return "From: sysop@example.org\r\nTo: node@example.net\r\nSubject: " + name +
         "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\nFtn-File-ID: 123@example.org\r\n"
         "Ftn-Crc32: " + crc + "\r\nFtn-Seg: 1-1\r\nFtn-Seg-ID: 1.123@example.org\r\nFtn-Seg-Crc32: " + crc +
         "\r\n\r\n--b\r\nContent-Type: application/octet-stream; name=\"" + name +
         "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Crlf(Base64Text(bytes)) + "--b--\r\n";
}

TEST(SeatReceive, TheCrcOfAWholeFileIsChecked) {
  const std::string bytes = RandomBytes(1000, 3);
  ReceivingNode node;
  EXPECT_EQ(node.Receive(SeatMail("GOOD.PKT", bytes, CrcOf(bytes))), 0);
  EXPECT_EQ(node.Receive(SeatMail("BAD.PKT", bytes, "00000000")), 0);
  const auto inbound = node.Inbound();
  ASSERT_EQ(inbound.size(), 1u) << node.Log();
  EXPECT_EQ(inbound.begin()->first, "GOOD.PKT");
  EXPECT_TRUE(node.Logged("-- Attachment BAD.PKT fails its CRC check (Ftn-Crc32 00000000, got " + CrcOf(bytes)))
      << node.Log();
  EXPECT_EQ(node.Refused(), 1u);
}

std::string PlainMail(const std::string& subject, const std::string& body) {
  return "From: sysop@example.org\r\nTo: node@example.net\r\nSubject: " + subject + "\r\n\r\n" + body;
}

TEST(SeatReceive, UuencodedFilesInABodyInAPartAndInSections) {
  const std::string one = RandomBytes(5000, 4);
  const std::string two = RandomBytes(300, 5);
  const std::string big = RandomBytes(20000, 6);
  ReceivingNode node;
  EXPECT_EQ(node.Receive(PlainMail("uue", "Here it comes\r\n\r\nbegin 644 ONE.ZIP\r\n" + Uuencoded(one) + "end\r\n")),
            0);
  EXPECT_EQ(node.Receive("From: sysop@example.org\r\nSubject: part\r\nMIME-Version: 1.0\r\n"
                         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
                         "begin 600 TWO.PKT\r\n" +
                         Crlf(Uuencoded(two)) + "end\r\n--b--\r\n"),
            0);
  // One file in three mails, a section each; the last one first.
  const std::string text = Uuencoded(big);
  const size_t third = text.size() / 3 / 62 * 62;
  const std::string sections[] = {
      "section 1 of 3 of file BIG.ARJ  < uuencode by some program >\r\n\r\nbegin 644 BIG.ARJ\r\n" +
          text.substr(0, third),
      "section 2 of 3 of file BIG.ARJ\r\n" + text.substr(third, third),
      "section 3 of 3 of file BIG.ARJ\r\n" + text.substr(2 * third) + "end\r\n"};
  EXPECT_EQ(node.Receive(PlainMail("BIG.ARJ 3/3", sections[2])), 0);
  EXPECT_EQ(node.Receive(PlainMail("BIG.ARJ 1/3", sections[0])), 0);
  EXPECT_EQ(node.Inbound().count("BIG.ARJ"), 0u);
  EXPECT_EQ(node.Receive(PlainMail("BIG.ARJ 2/3", sections[1])), 0);

  const auto inbound = node.Inbound();
  ASSERT_EQ(inbound.size(), 3u) << node.Log();
  EXPECT_TRUE(inbound.at("ONE.ZIP") == one);
  EXPECT_TRUE(inbound.at("TWO.PKT") == two);
  EXPECT_TRUE(inbound.at("BIG.ARJ") == big);
  EXPECT_EQ(node.Refused(), 0u) << node.Log();

  // Prose that reads like a begin line carries nothing; an empty file is a
  // begin line, an empty line and the end.
  EXPECT_EQ(node.Receive(PlainMail("prose", "To uuencode, type\r\nbegin 644 your file\r\nand so on.\r\n\r\n"
                                            "begin 644 EMPTY.TXT\r\n`\r\nend\r\n")),
            0);
  EXPECT_EQ(node.Inbound().at("EMPTY.TXT"), "");
  EXPECT_EQ(node.Refused(), 0u) << node.Log();

  // A line of a megabyte that begins like a begin line is just text.
  EXPECT_EQ(node.Receive(PlainMail("long", "begin 644 " + std::string(1 << 20, 'x') + "\r\nsection 1 of 2 of file " +
                                               std::string(1 << 20, 'y') + "\r\n")),
            0);
  EXPECT_TRUE(node.Logged("has no attachment, not taken")) << node.Log();

  // Without its end line a file may be cut short: it is not taken.
  EXPECT_EQ(node.Receive(PlainMail("cut", "begin 644 CUT.ZIP\r\n" + Uuencoded(one).substr(0, 620))), 0);
  EXPECT_TRUE(node.Logged("-- Uuencoded CUT.ZIP has no end line, not taken")) << node.Log();
  EXPECT_EQ(node.Inbound().count("CUT.ZIP"), 0u);
  EXPECT_EQ(node.Refused(), 2u);  // with the mail of long lines
}

// The text with each LF replaced by `line_end`.
std::string WithLineEnds(const std::string& text, const std::string& line_end) {
  std::string lines;
  for (const char c : text) lines += c == '\n' ? line_end : std::string(1, c);
  return lines;
}

// A mail with a uuencoded file in its text, files in 8 bits (`texts`, name
// and text with LF line ends) and one in base64, its own lines (headers,
// delimiters) ending in `mail_end` and the lines of the parts' content, up
// to the delimiter, in `content_end`.
std::string FilesMail(const std::string& mail_end, const std::string& content_end, const std::string& uue,
                      const std::map<std::string, std::string>& texts, const std::string& zip) {
  const auto mail = [&mail_end](const std::string& text) { return WithLineEnds(text, mail_end); };
  const auto content = [&content_end](const std::string& text) { return WithLineEnds(text, content_end); };
  std::string text_parts;
  for (const auto& [name, text] : texts)
    text_parts += mail("--b\nContent-Type: application/octet-stream; name=" + name +
                       "\nContent-Transfer-Encoding: 8bit\n\n") +
                  content(text + "\n");
  return mail("From: sysop@example.org\nTo: node@example.net\nSubject: files\nMIME-Version: 1.0\n"
              "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\n") +
         content("Here they come\n\nbegin 644 UUE.PKT\n" + Uuencoded(uue) + "end\n") + text_parts +
         mail("--b\nContent-Type: application/octet-stream; name=\"FILES.ZIP\"\nContent-Transfer-Encoding: base64\n\n") +
         content(Base64Text(zip)) + mail("--b--\n");
}

TEST(ReceiveLineEnds, MailsWithMixedOrLfOnlyLineEndsArriveByteForByte) {
  const std::string uue = RandomBytes(700, 12);
  // Texts without a line end of their own, with one, and empty.
  const std::map<std::string, std::string> texts = {
      {"NOTES.TXT", "Files for the area\nsee you \xe9t\xe9 next week"}, {"LINES.TXT", "one line\n"}, {"EMPTY.TXT", ""}};
  const std::string zip = RandomBytes(999, 11);  // base64 without padding: a lost last character shows
  const struct {
    const char* name;
    std::string mail_end, content_end;
  } cases[] = {
      {"CR LF throughout", "\r\n", "\r\n"},
      {"LF alone throughout, as a gateway writes it", "\n", "\n"},
      {"LF-only content in a CR LF mail", "\r\n", "\n"},
      {"CR LF content in an LF-only mail", "\n", "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReceivingNode node;
    EXPECT_EQ(node.Receive(FilesMail(c.mail_end, c.content_end, uue, texts, zip)), 0);
    const auto inbound = node.Inbound();
    ASSERT_EQ(inbound.size(), 5u) << node.Log();
    EXPECT_TRUE(inbound.at("UUE.PKT") == uue) << node.Log();
    for (const auto& [name, text] : texts) EXPECT_EQ(inbound.at(name), WithLineEnds(text, c.content_end)) << name;
    EXPECT_TRUE(inbound.at("FILES.ZIP") == zip) << node.Log();
    EXPECT_EQ(node.Refused(), 0u) << node.Log();
  }

  // The same mail truly cut short is still refused whole and kept, however
  // its lines end.
  const std::string whole = FilesMail("\r\n", "\n", uue, texts, zip);
  const std::string base64_start = "base64\r\n\r\n";
  const struct {
    const char* name;
    std::size_t length;
  } cuts[] = {
      {"before the uuencoded file's end line", whole.find("end\n--b")},
      {"inside a line of base64", whole.find(base64_start) + base64_start.size() + 300},
      {"before the closing delimiter", whole.rfind("--b--")},
  };
  ReceivingNode node;
  std::size_t refused = 0;
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.name);
    EXPECT_EQ(node.Receive(whole.substr(0, cut.length)), 0);
    EXPECT_TRUE(node.Inbound().empty()) << node.Log();
    EXPECT_EQ(node.Refused(), ++refused) << node.Log();
  }
}

TEST(SeatReceive, IncompleteSetsOlderThanTheLimitAreRemoved) {
  const std::string file = RandomBytes(30000, 2);
  TestSmtpServer server;
  const auto mails = SendFile(server, "OLD.ZIP", file, {"MAXMAILSIZE 20000"});
  ASSERT_EQ(mails.size(), 3u);
  ReceivingNode node({"SEGMENTMAXAGE 3"});
  EXPECT_EQ(node.Receive(mails[0].content), 0);
  ASSERT_EQ(node.Sets(), 1);
  // The set got its last segment four days ago.
  const std::string sets = node.dir / "in/.segments/";
  std::string set;
  for (const std::string& name : EntryNames(sets))
    if (name[0] != '.') set = name;
  const std::time_t old = std::time(nullptr) - 4 * 24 * 60 * 60;
  const utimbuf times{old, old};
  ASSERT_EQ(utime((sets + set).c_str(), &times), 0);

  EXPECT_EQ(node.Receive(mails[1].content), 0);
  EXPECT_TRUE(node.Logged("-- Incomplete set of OLD.ZIP (1 of 3 segments) from sysop@example.org older than 3 days, "
                          "removed"))
      << node.Log();
  // The later segment began a set of its own.
  EXPECT_EQ(node.Sets(), 1);
  EXPECT_TRUE(node.Inbound().empty());
}

// A segment mail with the headers as given and one base64 attachment.
std::string SegmentMail(const std::string& name, const std::string& bytes, const std::string& headers) {
  return "From: sysop@example.org\r\nTo: node@example.net\r\nSubject: x\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b\"\r\n" +
         headers + "\r\n--b\r\nContent-Type: application/octet-stream; name=\"" + name +
         "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Crlf(Base64Text(bytes)) + "--b--\r\n";
}

// Section N of 3 of NODE.LST, a third of the uuencoded lines each.
std::string Section(int n, const std::string& file) {
  const std::string text = Uuencoded(file);
  const size_t third = text.size() / 3 / 62 * 62;
  const std::string head = "section " + std::to_string(n) + " of 3 of file NODE.LST\r\n";
  if (n == 1) return PlainMail("1/3", head + "begin 644 NODE.LST\r\n" + text.substr(0, third));
  if (n == 2) return PlainMail("2/3", head + text.substr(third, third));
  return PlainMail("3/3", head + text.substr(2 * third) + "end\r\n");
}

// Mails that a stranger may write, each run through the receiver in order:
// every one is refused and kept, or ignored, with a line that says why, and
// nothing lands outside the inbound and the segment directory.
TEST(HostileMail, IsRefusedOrIgnoredAndNeverLandsOutsideTheInbound) {
  const std::string file = RandomBytes(120, 7);
  const std::string half1 = file.substr(0, 60);
  const std::string half2 = file.substr(60);
  const std::string old_list = RandomBytes(400, 8);
  const std::string new_list = RandomBytes(400, 9);
  std::string deep = "From: sysop@example.org\r\nSubject: deep\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n";
  const int depth = 2000;
  for (int i = 1; i < depth; ++i)
    deep += "--b" + std::to_string(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=\"b" + std::to_string(i) +
            "\"\r\n\r\n";
  deep += "--b" + std::to_string(depth - 1) +
          "\r\nContent-Type: application/octet-stream; name=\"DEEP.BIN\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
          "QUJD\r\n";
  for (int i = depth - 1; i >= 0; --i) deep += "--b" + std::to_string(i) + "--\r\n";
  const std::string seg = "Ftn-File-ID: id@example.org\r\nFtn-Seg: ";

  const struct {
    const char* what;
    std::vector<std::string> mails;
    std::map<std::string, std::string> inbound;
    size_t refused;
    std::string logged;
  } cases[] = {
      {"an ID and a name that are paths, with control bytes",
       {SegmentMail("../../x", half1, "Ftn-File-ID: ../../../etc/\x01\x1b[31m\x7f\r\nFtn-Seg: 1-2\r\n"),
        SegmentMail("../../x", half2, "Ftn-File-ID: ../../../etc/\x01\x1b[31m\x7f\r\nFtn-Seg: 2-2\r\n")},
       {{"x", file}},
       0,
       "-- x put together from 2 segments"},
      {"an ID of 200,000 bytes",
       {SegmentMail("L", half1, "Ftn-File-ID: " + std::string(200000, 'L') + "\r\nFtn-Seg: 1-2\r\n"),
        SegmentMail("L", half2, "Ftn-File-ID: " + std::string(200000, 'L') + "\r\nFtn-Seg: 2-2\r\n")},
       {{"L", file}},
       0,
       "-- L put together from 2 segments"},
      {"segment numbers that are absurd",
       {SegmentMail("A", half1, seg + "0-3\r\n"), SegmentMail("A", half1, seg + "-1-3\r\n"),
        SegmentMail("A", half1, seg + "4-3\r\n"), SegmentMail("A", half1, seg + "1-1000000000\r\n"),
        SegmentMail("A", half1, seg + "0x1-0x3\r\n")},
       {},
       5,
       "-- Mail from sysop@example.org: Ftn-Seg is not N-M, not taken"},
      {"a count that changes between segments of one ID",
       {SegmentMail("A", half1, seg + "1-2\r\n"), SegmentMail("A", half2, seg + "2-3\r\n")},
       {},
       0,
       "-- Segment 2 of 3 of A held, 1 of 3"},
      // Counted from what the set holds, not from 1 to 99,999 for each mail.
      {"the highest count there is",
       {SegmentMail("A", half1, seg + "99999-99999\r\n"), SegmentMail("A", half2, seg + "1-99999\r\n")},
       {},
       0,
       "-- Segment 1 of 99999 of A held, 2 of 99999"},
      // Sets are kept under names made of CRC-32s, which these pairs share.
      {"two file IDs of one CRC-32",
       {SegmentMail("A.BIN", half1, "Ftn-File-ID: sgxnDxSukNOr@example.org\r\nFtn-Seg: 1-2\r\n"),
        SegmentMail("B.BIN", half2, "Ftn-File-ID: MceHPMISCxux@example.org\r\nFtn-Seg: 2-2\r\n")},
       {},
       1,
       "-- Segment 2 of 2 of B.BIN cannot be held apart from the set of sgxnDxSukNOr@example.org, not taken"},
      {"two uuencoded names of one CRC-32",
       {PlainMail("1/2", "section 1 of 2 of file UJVYXYDB.ZIP\r\nbegin 644 UJVYXYDB.ZIP\r\n" + Crlf(Uuencoded(half1))),
        PlainMail("2/2", "section 2 of 2 of file GPNHAXNA.ZIP\r\n" + Crlf(Uuencoded(half2)) + "end\r\n")},
       {},
       1,
       "-- Segment 2 of 2 of GPNHAXNA.ZIP cannot be held apart from the set of uuencoded UJVYXYDB.ZIP, not taken\r\n"
       "-- Mail from sysop@example.org has a segment that cannot be held apart from another set, none of its files "
       "taken"},
      {"CRCs that are too long or not hexadecimal",
       {SegmentMail("A", half1, seg + "1-2\r\nFtn-Crc32: 0000000012345678\r\n"),
        SegmentMail("A", half1, seg + "1-2\r\nFtn-Seg-Crc32: 0x12345\r\n")},
       {},
       2,
       "-- Mail from sysop@example.org: Ftn-Seg-Crc32 is not a CRC, not taken"},
      {"names of the receiver's own directories, control bytes, 300 bytes",
       {SegmentMail(".segments", file, ""), SegmentMail(".braxolin-staging", file, ""),
        SegmentMail("../../../tmp/evil", file, ""), SegmentMail("a\x01" "b\x7f\tc.pkt", file, ""),
        SegmentMail(std::string(300, 'N') + ".PKT", file, "")},
       {{"segments", file},
        {"braxolin-staging", file},
        {"evil", file},
        {"abc.pkt", file},
        {std::string(196, 'N') + ".PKT", file}},
       0,
       "-- Received evil, 120 bytes"},
      {"a uuencoded file with a path for its name, a set-uid mode and a line too long",
       {PlainMail("uue", "begin 4777 ../../.bashrc\r\nM" + std::string(5000, '!') + "\r\n" + Crlf(Uuencoded(file)) +
                             "end\r\n")},
       {{"bashrc", file}},
       0,
       "-- Received bashrc, 120 bytes"},
      {"a part that claims 10^12 bytes",
       {"From: sysop@example.org\r\nSubject: x\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: application/octet-stream\r\nContent-Length: 1000000000000\r\n"
        "Content-Disposition: attachment; filename=S.BIN; size=1000000000000\r\nContent-Transfer-Encoding: base64\r\n"
        "\r\nQUJD\r\n--b--\r\n"},
       {},
       1,
       "-- Attachment S.BIN is cut short, not taken"},
      {"multiparts nested 2,000 deep", {deep}, {}, 1, "has no attachment, not taken"},
      // Parsed, a million empty parts in a mail of 10 MB would cost a
      // gigabyte of memory.
      {"100,001 empty parts",
       {"From: sysop@example.org\r\nSubject: x\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n"
        "\r\n" +
        [] {
          std::string parts;
          for (int i = 0; i < 100001; ++i) parts += "--b\r\n\r\nx\r\n";
          return parts;
        }() +
        "--b\r\nContent-Type: application/octet-stream; name=F.BIN\r\n\r\nabc\r\n--b--\r\n"},
       {},
       1,
       "-- Mail of 100000 parts or more, not taken"},
      // The old file's sections 1 and 2 wait for their third when a new
      // file of the name comes whole: the newer copy wins, never a mix.
      {"sections that repeat with other bytes",
       {Section(1, old_list), Section(2, old_list), Section(1, new_list), Section(2, new_list), Section(3, new_list)},
       {{"NODE.LST", new_list}},
       0,
       "-- Segment 1 of 3 of NODE.LST differs from the copy held: the 2 segment(s) held are dropped and the set is "
       "started again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReceivingNode node;
    for (const std::string& mail : c.mails) EXPECT_EQ(node.Receive(mail), 0) << node.Log();
    EXPECT_EQ(node.Inbound(), c.inbound) << node.Log();
    EXPECT_EQ(node.Refused(), c.refused) << node.Log();
    EXPECT_TRUE(node.Logged(c.logged)) << node.Log();
    // Nothing beside the node's own files, and only the receiver's own
    // directories hidden in the inbound.
    EXPECT_EQ(EntryNames(node.dir.path()).size(), 6u);  // the configuration, in, refused, log, mail, out
    for (const std::string& name : EntryNames(node.dir / "in")) {
      EXPECT_TRUE(name[0] != '.' || name == ".segments" || name == ".braxolin-staging") << name;
    }
  }
  EXPECT_NE(access("/tmp/evil", F_OK), 0);
}

// Each section of a file not held yet opens a set of its own, many times
// the size of its text: one mail may open 16, and one with more opens none.
TEST(HostileMail, WithManySectionsOfDifferentFilesIsRefusedWhole) {
  const std::string line = Crlf(Uuencoded(RandomBytes(45, 10)));
  const auto sections = [&line](int files) {
    std::string body;
    for (int i = 0; i < files; ++i) body += "section 1 of 2 of file F" + std::to_string(i) + ".BIN\r\n" + line;
    return PlainMail("many", body);
  };
  ReceivingNode node;
  ASSERT_EQ(node.Receive(Section(1, RandomBytes(400, 11))), 0);
  ASSERT_EQ(node.Sets(), 1) << node.Log();
  // Every set's files, by the set's directory.
  const auto held = [&node] {
    std::map<std::string, std::map<std::string, std::string>> sets;
    for (const std::string& name : EntryNames(node.dir / "in/.segments"))
      sets[name] = node.Files("in/.segments/" + name);
    return sets;
  };
  const auto held_before = held();

  EXPECT_EQ(node.Receive(sections(17)), 0);
  EXPECT_TRUE(node.Logged("-- Mail from sysop@example.org carries more than 16 sections of uuencoded files, not taken"))
      << node.Log();
  EXPECT_EQ(node.Refused(), 1u);
  EXPECT_EQ(node.Sets(), 1) << node.Log();
  EXPECT_EQ(held(), held_before);

  EXPECT_EQ(node.Receive(sections(16)), 0);
  EXPECT_EQ(node.Sets(), 17) << node.Log();
  EXPECT_TRUE(node.Logged("-- Segment 1 of 2 of F15.BIN held, 1 of 2")) << node.Log();
  EXPECT_EQ(node.Refused(), 1u);
  EXPECT_TRUE(node.Inbound().empty());
}

}  // namespace
