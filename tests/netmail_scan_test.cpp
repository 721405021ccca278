#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "outbound/stored_message.h"
#include "platform/files.h"
#include "support/program_dir.h"
#include "support/stored_messages.h"

namespace {

const std::vector<std::string> kRows = {"REDIRECT 2:236/100 node@example.org Node",
                                        "REDIRECT 2:236/100.5 point@example.org Point",
                                        "REDIRECT 1:236/100 zone1@example.org Zone One"};

// A program directory with a netmail directory; Scan() reads the
// configuration and builds the list.
class NetmailFixture : public ProgramDirFixture {
 public:
  NetmailFixture() {
    dir.Write("a.zip", "aaa");
    dir.Write("b.zip", "bbbb");
  }
  std::string NetmailDir() const { return UpperCase(dir.path()) + "NETMAIL/"; }

  void Scan(const std::vector<std::string>& rows, bool msg_to_pkt = false) {
    std::vector<std::string> lines = {"OURZONE 2", "NETMAIL " + dir.path() + "netmail"};
    if (msg_to_pkt) lines.push_back("MSG2PKT");
    lines.insert(lines.end(), rows.begin(), rows.end());
    WriteConfig(lines);
    form->ReadConfiguration();
    form->BuildList();
  }

  // The log of the netmail scan, without its first line and the summary.
  std::vector<std::string> MessageLines() const {
    auto first = std::find(front.lines.begin(), front.lines.end(), "-- Scanning netmail....");
    EXPECT_NE(first, front.lines.end());
    std::vector<std::string> lines;
    for (auto line = first + 1; line != front.lines.end() && line->find(" file(s) to be sent ") == std::string::npos;
         ++line) {
      lines.push_back(*line);
    }
    return lines;
  }
};

struct ExpectedEntry {
  TSendKind kind;
  std::string file_name;  // "MSG": the message file
  bool delete_after;
};

struct MessageCase {
  const char* what;
  MsgSpec msg;
  std::vector<std::string> lines;  // "{size}": the message file's size
  std::vector<ExpectedEntry> entries;
  bool msg_to_pkt = false;
  std::vector<std::string> rows = kRows;
};

constexpr std::uint16_t kLocal = kAttributeLocal;
constexpr std::uint16_t kAttach = kAttributeLocal | kAttributeFileAttached;

TEST(NetmailScan, WhichMessagesQueueWhat) {
  const std::string to_node = "--   1.msg -> node@example.org";
  const std::string text_line = "--   Message text {size}b";
  const MessageCase cases[] = {
      {"local message", {kLocal, 236, 100, "", "Hello\r"}, {to_node, text_line}, {{TSendKind::kMsgText, "MSG", false}}},
      {"not local", {0, 236, 100, "", "Hello\r"}, {}, {}},
      {"already sent", {kLocal | kAttributeSent, 236, 100, "", "Hello\r"}, {}, {}},
      {"other net", {kLocal, 237, 100, "", "Hello\r"}, {}, {}},
      {"kill/sent", {kLocal | kAttributeKillSent, 236, 100, "", "Hello\r"}, {to_node, text_line},
       {{TSendKind::kMsgText, "MSG", true}}},
      {"INTL without TOPT",
       {kLocal, 236, 100, "", "\x01INTL 2:236/100 2:236/1\rHello\r"},
       {to_node, text_line},
       {{TSendKind::kMsgText, "MSG", false}}},
      {"INTL and TOPT",
       {kLocal, 236, 100, "", "\x01INTL 2:236/100 2:236/1\r\x01TOPT 5\rHello\r"},
       {"--   1.msg -> point@example.org", text_line},
       {{TSendKind::kMsgText, "MSG", false}}},
      {"TOPT of a point without a row", {kLocal, 236, 100, "", "\x01TOPT 7\rHello\r"}, {}, {}},
      {"other zone",
       {kLocal, 236, 100, "", "\x01INTL 1:236/100 2:236/1\rHello\r"},
       {"--   1.msg -> zone1@example.org", text_line},
       {{TSendKind::kMsgText, "MSG", false}}},
      {"row with a leading zero never matches",
       {kLocal, 236, 100, "", "Hello\r"},
       {},
       {},
       false,
       {"REDIRECT 2:236/0100 zero@example.org Zero"}},
      {"two attaches and text",
       {kAttach, 236, 100, "a.zip b.zip", "\x01MSGID: 2:236/1 1\rHere they are\r"},
       {to_node, "--   a.zip 3b", "--   b.zip 4b", text_line},
       {{TSendKind::kAttach, "a.zip", false}, {TSendKind::kAttach, "b.zip", false}, {TSendKind::kMsgText, "MSG", false}}},
      {"KFS in lower case, kludges and Hi leave no text",
       {kAttach, 236, 100, "a.zip", "\x01INTL 2:236/100 2:236/1\r\x01" "FLAGS DIR kfs\rHi"},
       {to_node, "--   a.zip 3b"},
       {{TSendKind::kAttach, "a.zip", true}}},
      {"KFS on a later line does not count; Hi and CR are text",
       {kAttach, 236, 100, "a.zip", "\x01" "FLAGS DIR\rKFS\r"},
       {to_node, "--   a.zip 3b", text_line},
       {{TSendKind::kAttach, "a.zip", false}, {TSendKind::kMsgText, "MSG", false}}},
      {"Hi with CR is text", {kAttach, 236, 100, "a.zip", "\x01" "FLAGS X\rHi\r"}, {to_node, "--   a.zip 3b", text_line},
       {{TSendKind::kAttach, "a.zip", false}, {TSendKind::kMsgText, "MSG", false}}},
      {"without kludges the first line is passed over by the text test",
       {kAttach, 236, 100, "a.zip", "Only line\r"},
       {to_node, "--   a.zip 3b"},
       {{TSendKind::kAttach, "a.zip", false}}},
      {"empty subject", {kAttach, 236, 100, "", "Hello\r"}, {to_node, "--   No files in message"}, {}},
      {"missing attach",
       {kAttach, 236, 100, "missing.zip a.zip", "\x01PID: x\r"},
       {to_node, "--   missing.zip not found", "--   a.zip 3b"},
       {{TSendKind::kAttach, "a.zip", false}}},
      {"body of 5 bytes: no text, no kludges", {kAttach, 236, 100, "a.zip", "\x01TOP"}, {to_node, "--   a.zip 3b"},
       {{TSendKind::kAttach, "a.zip", false}}},
      {"body of 6 bytes is text", {kAttach, 236, 100, "a.zip", "abcde"}, {to_node, "--   a.zip 3b", text_line},
       {{TSendKind::kAttach, "a.zip", false}, {TSendKind::kMsgText, "MSG", false}}},
      {"MSG2PKT", {kAttach, 236, 100, "a.zip", "\x01PID: x\rHello\r"}, {to_node, "--   a.zip 3b", text_line},
       {{TSendKind::kAttach, "a.zip", false}, {TSendKind::kMsgPacket, "MSG", false}}, true},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.what);
    NetmailFixture fx;
    const std::string bytes = MsgBytes(c.msg);
    fx.dir.Write("netmail/1.msg", bytes);
    fx.Scan(c.rows, c.msg_to_pkt);
    std::vector<std::string> expected;
    for (std::string line : c.lines) {
      if (line.find("{size}") != std::string::npos) line.replace(line.find("{size}"), 6, std::to_string(bytes.size()));
      expected.push_back(line);
    }
    EXPECT_EQ(fx.MessageLines(), expected);
    TSendList& run = fx.form->SendList();
    ASSERT_EQ(run.Count(), c.entries.size());
    std::int32_t total = 0;
    for (size_t i = 0; i < c.entries.size(); ++i) {
      const TSendEntry& entry = run.Entry(static_cast<int>(i) + 1);
      const ExpectedEntry& want = c.entries[i];
      const bool is_text = want.file_name == "MSG";
      EXPECT_EQ(entry.Kind, want.kind);
      EXPECT_EQ(entry.FileName, is_text ? fx.NetmailDir() + "1.msg" : want.file_name);
      EXPECT_EQ(entry.SourceFile, is_text ? "" : fx.NetmailDir() + "1.msg");
      EXPECT_EQ(entry.DeleteAfter, want.delete_after);
      EXPECT_GE(entry.RedirectIndex, 1);
      total += is_text ? static_cast<std::int32_t>(bytes.size()) : (want.file_name == "a.zip" ? 3 : 4);
    }
    EXPECT_EQ(run.TotalBytes, total);
    EXPECT_EQ(fx.dir.Read("netmail/1.msg"), bytes);  // the scan changes nothing
  }
}

TEST(NetmailScan, BadMessagesArePassedOverSilently) {
  NetmailFixture fx;
  const std::string good = MsgBytes({kLocal, 236, 100, "", "Hello\r"});
  fx.dir.Write("netmail/1.msg", good.substr(0, 189));  // shorter than a header
  fx.dir.Write("netmail/2.msg", "");
  fx.dir.Write("netmail/3.msg/inner", good);  // a directory
  fx.dir.Write("netmail/.4.msg", good);        // hidden
  fx.dir.Write("netmail/5.MSG", good);
  // A subject filling its field without a NUL byte.
  std::string unterminated = MsgBytes({kAttach, 236, 100, "", "Hi\r"});
  const std::string subject = "a.zip " + std::string(66, 'x');
  unterminated.replace(72, 72, subject);
  fx.dir.Write("netmail/6.msg", unterminated);
  fx.Scan(kRows);
  const std::vector<std::string> expected = {"--   5.MSG -> node@example.org", "--   Message text " +
                                                                                 std::to_string(good.size()) + "b",
                                             "--   6.msg -> node@example.org", "--   a.zip 3b",
                                             "--   " + std::string(66, 'x') + " not found"};
  EXPECT_EQ(fx.MessageLines(), expected);
  EXPECT_EQ(fx.dir.Read("netmail/1.msg"), good.substr(0, 189));
}

TEST(NetmailScan, ReadOnlyMessagesArePassedOver) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write to read-only files";
  NetmailFixture fx;
  fx.dir.Write("netmail/1.msg", MsgBytes({kLocal, 236, 100, "", "Hello\r"}));
  std::filesystem::permissions(fx.dir / "netmail/1.msg", std::filesystem::perms::owner_read);
  fx.Scan(kRows);
  EXPECT_TRUE(fx.MessageLines().empty());
}

TEST(NetmailScan, MissingDirectoryAndLowerCaseDirectory) {
  NetmailFixture missing;
  missing.Scan(kRows);
  EXPECT_TRUE(missing.front.HasLine("-- Netmail directory not found"));

  // NETMAIL is upper-cased; a Linux netmail directory is lower case.
  NetmailFixture lower;
  lower.dir.Write("netmail/0001.msg", MsgBytes({kLocal, 236, 100, "", "Hello\r"}));
  lower.Scan(kRows);
  EXPECT_EQ(lower.form->SendList().Count(), 1);
  EXPECT_TRUE(PlainFileExists(lower.dir.path(), lower.form->SendList().Entry(1).FileName));
}

TEST(NetmailScan, SameFileInOutboundAndAttachIsCountedOnceInTheTransfer) {
  NetmailFixture fx;
  fx.dir.Write("out/00EC0064.FLO", fx.dir.path() + "a.zip\n");
  fx.dir.Write("netmail/1.msg", MsgBytes({kAttach, 236, 100, UpperCase(fx.dir.path()) + "A.ZIP", "\x01PID: x\r"}));
  fx.WriteConfig({"OURZONE 2", "OUTBOUND " + fx.dir.path() + "out", "NETMAIL " + fx.dir.path() + "netmail",
                  kRows[0]});
  fx.form->ReadConfiguration();
  fx.form->BuildList();
  EXPECT_EQ(fx.form->SendList().Count(), 2);
  EXPECT_EQ(fx.form->SendList().TotalBytes, 6);
  EXPECT_EQ(fx.form->SendList().TransferBytes, 3);
}

// A message written into a packet by crashwrite and tossed by crashmail into
// a *.msg netmail directory: the header layout and kludges of a real tool.
TEST(NetmailScan, MessageTossedByCrashmail) {
  TempDir tool;
  for (const char* sub : {"inb", "outb", "netmail", "bad", "tmp"}) std::filesystem::create_directories(tool / sub);
  tool.Write("text.txt", "Here is the nodelist.\n");
  tool.Write("cm.prefs", "SYSOP \"Test\"\nLOGFILE \"" + tool / "cm.log" + "\"\nDEFAULTZONE 2\nINBOUND \"" +
                             tool / "inb" + "\"\nOUTBOUND \"" + tool / "outb" + "\"\nTEMPDIR \"" + tool / "tmp" +
                             "\"\nCREATEPKTDIR \"" + tool / "tmp" + "\"\nPACKETDIR \"" + tool / "outb" +
                             "\"\nSTATSFILE \"" + tool / "stats" + "\"\nDUPEFILE \"" + tool / "dupes" +
                             "\" 200\nAKA 2:236/100.12\nNETMAIL \"NETMAIL\" 2:236/100.12 MSG \"" +
                             tool / "netmail" + "\"\nAREA \"BAD\" 2:236/100.12 MSG \"" + tool / "bad" + "\"\n");
  const std::string write = "crashwrite DIR " + tool / "inb" +
                            " FROMNAME Sysop FROMADDR 2:236/1 TONAME Point TOADDR 2:236/100.12 SUBJECT nodelist.zip"
                            " TEXT " + tool / "text.txt" + " FILEATTACH PKTFROMADDR 2:236/1 PKTTOADDR 2:236/100"
                            " >/dev/null 2>&1";
  ASSERT_EQ(std::system(write.c_str()), 0);
  const std::string toss = "crashmail SETTINGS " + tool / "cm.prefs" + " TOSS NOSECURITY >/dev/null 2>&1";
  ASSERT_EQ(std::system(toss.c_str()), 0);
  std::vector<FoundFile> tossed;
  ASSERT_EQ(FindFiles(kAbsoluteName, tool / "netmail/*.msg", &tossed), SearchStatus::kFound);

  NetmailFixture fx;
  fx.dir.Write("nodelist.zip", std::string(1234, 'n'));
  const std::string path = fx.dir / "netmail/" + tossed[0].name;
  std::filesystem::create_directories(fx.dir / "netmail");
  std::filesystem::copy_file(tool / "netmail/" + tossed[0].name, path);
  // An imported message is not local: make it one written here, unsent.
  TStoredMessage message;
  TMsgHeader header;
  ASSERT_TRUE(message.Open(kAbsoluteName, path));
  ASSERT_TRUE(message.ReadHeader(&header));
  EXPECT_EQ(header.DestNet(), 236);
  EXPECT_EQ(header.DestNode(), 100);
  EXPECT_EQ(header.Subject(), "nodelist.zip");
  EXPECT_TRUE(header.Attribute() & kAttributeFileAttached);
  header.SetAttribute(static_cast<std::uint16_t>((header.Attribute() | kAttributeLocal) & ~kAttributeSent));
  ASSERT_TRUE(message.WriteHeader(header));
  message.Close();
  const std::string after = ReadFileBytes(path);
  const std::string before = ReadFileBytes(tool / "netmail/" + tossed[0].name);
  EXPECT_EQ(after.substr(0, 186), before.substr(0, 186));
  EXPECT_EQ(after.substr(188), before.substr(188));

  fx.Scan({"REDIRECT 2:236/100 node@example.org Node", "REDIRECT 2:236/100.12 point@example.org Point"});
  const std::vector<std::string> expected = {"--   " + tossed[0].name + " -> point@example.org",
                                             "--   nodelist.zip 1234b",
                                             "--   Message text " + std::to_string(after.size()) + "b"};
  EXPECT_EQ(fx.MessageLines(), expected);
  ASSERT_EQ(fx.form->SendList().Count(), 2);
  EXPECT_EQ(fx.form->SendList().Entry(1).SourceFile, fx.NetmailDir() + tossed[0].name);
}

}  // namespace
