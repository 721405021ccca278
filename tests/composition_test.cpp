/*
 * Composes whole e-mails from files and stored messages and compares the resulting lines with what
 * a receiver should get. A test writes its input and settings, adds entries to the send list and
 * starts a message with them; Compose() then runs the real composer and returns the lines it
 * wrote, with the changing part of the Message-ID masked. Clock and boundary number are fixed
 * beforehand, so that a mail can be compared from its first line to its last. Several mails of one
 * test share the configuration, the list and the delivery state, so a test that wants a fresh
 * entry 1 replaces the list first.
 */
#include "composition/composition.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <regex>

#include "mime/base64.h"
#include "mime/body_lines.h"
#include "platform/crc32.h"
#include "support/fido_bytes.h"
#include "support/mail_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// The pattern starts 3, 10, 17 and repeats after 256 bytes, since 7 and 256 have no common factor.
// A shorter result is the beginning of a longer one: Bytes(58) is Bytes(57) plus one byte, 57 * 7
// + 3 = 402, which modulo 256 is 146.
std::string Bytes(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += static_cast<char>((i * 7 + 3) % 256);
  return bytes;
}

// The size is passed along with the pointer, so zero bytes within the string are encoded like
// others instead of ending it.
std::string Encode(const std::string& bytes) {
  return EncodeBase64Line(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
}

// The base64 of Bytes(57): 57 bytes are 19 groups of three, which give 19 * 4 = 76 characters and
// no padding. It serves as the first full attachment line below.
const char kLine57[] = "AwoRGB8mLTQ7QklQV15lbHN6gYiPlp2kq7K5wMfO1dzj6vH4/wYNFBsiKTA3PkVMU1phaG92fYSL";

TEST(Base64Test, EncodesUpToOneLineWithPadding) {
  EXPECT_EQ(Encode(""), "");
  EXPECT_EQ(Encode("M"), "TQ==");
  EXPECT_EQ(Encode("Ma"), "TWE=");
  EXPECT_EQ(Encode("Man"), "TWFu");
  EXPECT_EQ(Encode(std::string("\xff\xfe\x00", 3)), "//4A");
  EXPECT_EQ(Encode(Bytes(57)), kLine57);
  EXPECT_EQ(Encode(Bytes(57)).size(), 76u);
}

class CompositionTest : public ::testing::Test, public MailFixture {
 protected:
  // Sets what would otherwise differ from run to run. The clock's last two values are 250
  // milliseconds and an offset of 60 minutes, which appear as the end of 19970105123015250 in the
  // Message-ID and as +0100 in the Date line. The redirect added here is row 1, which the entries
  // use unless a test names another row.
  CompositionTest() {
    config.FromName = "John Sysop";
    config.FromEMail = "sysop@example.org";
    AddRedirect("2:236/100.0", "node100@example.net", "Node Hundred");
    session->Delivery.BoundaryNumber = 4711;
    env.clock = [] { return LocalDateTime{1997, 1, 5, 12, 30, 15, 250, 60}; };
  }

  // The lines of the mail; the unique part of the Message-ID (time, process
  // and random digits, or a file mail's digest) is checked and then shown as
  // "ID".
  Lines Compose() {
    // Composing may change session->Delivery (boundary number, file size, completeness), so tests
    // look at those fields after this call. Taking the lines also empties the buffer, which lets
    // one test compose several mails without the earlier lines showing up again.
    SendMessageContent(session->Composer(), session->Delivery, *data);
    Lines lines = TakeLines();
    for (std::string& line : lines) {
      if (line.rfind("Message-ID: ", 0) != 0) continue;
      // The first form is the time-based one and the second the 32-digit digest of a file mail.
      // Either is accepted here, so a test that cares which one was used must look at message_id
      // itself.
      EXPECT_TRUE(std::regex_match(line, std::regex("Message-ID: <19970105123015250\\.[0-9]+\\.[0-9]{8}@example\\.org>")) ||
                  std::regex_match(line, std::regex("Message-ID: <[0-9a-f]{32}\\.braxolin@example\\.org>")))
          << line;
      // Kept before the line is masked, because the next statement overwrites the real value.
      message_id = line;
      line = "Message-ID: <ID@example.org>";
    }
    return lines;
  }
  std::string message_id;  // as the last Compose() wrote it

  // Returns the first Subject line with its key, or an empty string when the mail has none, so a
  // comparison fails plainly instead of reading past the end.
  static std::string Subject(const Lines& lines) {
    const auto found = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& line) { return line.rfind("Subject: ", 0) == 0; });
    return found == lines.end() ? "" : *found;
  }
};

// The lines every mail begins with (boundary 4711).
const Lines kTopHeader = {
    "X-Mailer: Braxolin 1.00 (32)",
    "Mime-Version: 1.0",
    "Content-type: multipart/mixed; boundary=Message-Boundary-4711",
    "From: John Sysop <sysop@example.org>",
    "Date: Sun, 05 Jan 1997 12:30:15 +0100",
    "Message-ID: <ID@example.org>",
};

// Joins the common header with the lines of one mail, so that the expectation stays a single list
// and a failure shows the whole mail.
Lines Concat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The 58 bytes are one more than a base64 line holds, so the attachment has a full line and a
// short one: the last byte, 146, becomes "kg==". Both placeholders are spelt in different letter
// case in the header file and the subject, and both spellings are filled in.
TEST_F(CompositionTest, FileMailLineByLine) {
  dir.Write("files/NODELIST.ZIP", Bytes(58));
  dir.Write("HEADER.TXT", "File $FILENAME$ ($filesize$ bytes)\r\n");
  config.HeaderFile = dir / "HEADER.TXT";
  config.MailSubject = "Files: $filename$ $FILESIZE$";
  StartMessage({AddEntry(TSendKind::kFlowFile, dir / "files/NODELIST.ZIP", dir / "00EC0064.FLO")});

  // The checksum is computed with zlib directly, independent of the composer's own calculation. As
  // the file goes out as one segment, the same value is expected for the file and for the segment.
  const std::string crc = Crc32Text(static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(Bytes(58).data()), 58)));
  // Built from file name, size, checksum and a final number, with the domain of the sender's
  // address after the @. The segment's ID is this text with "1." before it.
  const std::string id = "NODELIST.ZIP.58." + crc + ".1@example.org";
  const Lines expected = Concat({kTopHeader, {
      "Ftn-File-ID: " + id,
      "Ftn-Crc32: " + crc,
      "Ftn-Seg: 1-1",
      "Ftn-Seg-ID: 1." + id,
      "Ftn-Seg-Crc32: " + crc,
      "To: Node Hundred <node100@example.net>",
      "Subject: Files: NODELIST.ZIP 58",
      "",
      "",
      "--Message-Boundary-4711",
      "Content-type: text/plain; charset=US-ASCII",
      "Content-transfer-encoding: 7BIT",
      "Content-description: Mail message body",
      "",
      "",
      "File NODELIST.ZIP (58 bytes)",
      "--Message-Boundary-4711",
      "Content-type: application/octet-stream; name=NODELIST.ZIP",
      "Content-Disposition: attachment; filename=\"NODELIST.ZIP\"",
      "Content-transfer-encoding: BASE64",
      "",
      kLine57,
      "kg==",
      "",
      "--Message-Boundary-4711--",
      "",
  }});
  EXPECT_EQ(Compose(), expected);
  EXPECT_EQ(session->Delivery.FileSize, 58);
  EXPECT_TRUE(session->Delivery.ContentComplete);
  EXPECT_TRUE(front.HasLine("-- Sending NODELIST.ZIP")) << front.Joined();
}

// The expected line count is size / 57 + 1: 58 bytes give 57 + 1 bytes in two lines, and 57 bytes
// give one full line and an empty one, again two. Sizes around 57 * 1024 check that no line is
// broken or padded where one read ends and the next begins.
TEST_F(CompositionTest, AttachmentLinesAtLineAndReadBoundaries) {
  // 0 bytes and multiples of 57 end with an empty line; the reads of many
  // lines at once must not change the lines.
  for (int size : {0, 1, 2, 57, 58, 57 * 1024, 57 * 1024 + 1, 57 * 2048}) {
    SCOPED_TRACE(size);
    dir.Write("F.BIN", Bytes(size));
    // Without a new list the entry of the previous size would still be there and the new one would
    // not be entry 1.
    list = TSendList();
    StartMessage({AddEntry(TSendKind::kAttach, dir / "F.BIN", dir / "1.MSG")});
    Lines lines = Compose();
    // Adding 2 steps over the encoding header and the empty line that ends the part's header. At
    // the other end three lines are cut off: the empty line before the close delimiter, the
    // delimiter and the final empty line.
    const auto first = std::find(lines.begin(), lines.end(), "Content-transfer-encoding: BASE64") + 2;
    const Lines base64(first, lines.end() - 3);
    std::string joined;
    for (const auto& line : base64) {
      EXPECT_LE(line.size(), 76u);
      joined += line;
    }
    EXPECT_EQ(base64.size(), static_cast<size_t>(size / 57 + 1));
    std::string expected;
    // Encodes each 57-byte piece on its own and joins the results. Padding may appear in the last
    // piece alone, so padding in the middle of the attachment would make the comparison fail.
    for (int at = 0; at < size; at += 57) expected += Encode(Bytes(size).substr(at, 57));
    EXPECT_EQ(joined, expected);
    EXPECT_TRUE(session->Delivery.ContentComplete);
  }
}

// The attachment is named with eight hexadecimal digits and .PKT, while $FILENAME$ in the subject
// still gives the name of the file in the outbound. The digits are random, so a pattern is
// compared instead of a fixed name.
TEST_F(CompositionTest, PacketGetsRandomAttachmentNameButSubjectKeepsItsName) {
  dir.Write("out/00EC0064.OUT", Bytes(100));
  config.MailSubject = "Packet $FILENAME$";
  StartMessage({AddEntry(TSendKind::kPacket, dir / "out/00EC0064.OUT", "", true)});
  const Lines lines = Compose();
  EXPECT_EQ(Subject(lines), "Subject: Packet 00EC0064.OUT");
  const auto name_line = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("Content-type: application/octet-stream; name=", 0) == 0;
  });
  ASSERT_NE(name_line, lines.end());
  EXPECT_TRUE(std::regex_match(*name_line, std::regex("Content-type: application/octet-stream; name=[0-9A-F]{8}\\.PKT")))
      << *name_line;
}

// A file mail goes out with the same Message-ID whenever its entry goes
// again (as after a crash before the clean-up), so that the receiver knows
// it; another file, the same file changed, another entry or another sending
// node gets another one. Text mails keep a new one each time.
TEST_F(CompositionTest, FileMailIdIsTheSameWhenTheEntryGoesAgain) {
  dir.Write("files/A.ZIP", Bytes(100));
  dir.Write("files/B.ZIP", Bytes(100));
  // Builds a fresh list with one entry and returns the unmasked Message-ID. The flow file is a
  // parameter because the entry's origin counts as well as the file it names.
  const auto id_of = [this](const std::string& file, const std::string& flow_file) {
    list = TSendList();
    StartMessage({AddEntry(TSendKind::kFlowFile, dir / file, dir / flow_file)});
    Compose();
    return message_id;
  };
  const std::string first = id_of("files/A.ZIP", "00EC0064.FLO");
  EXPECT_TRUE(std::regex_match(first, std::regex("Message-ID: <[0-9a-f]{32}\\.braxolin@example\\.org>"))) << first;
  // Another date and time must leave the ID as it was; an ID derived from the clock would fail the
  // next comparison.
  env.clock = [] { return LocalDateTime{1998, 2, 6, 1, 2, 3, 4, 0}; };
  EXPECT_EQ(id_of("files/A.ZIP", "00EC0064.FLO"), first);
  // B.ZIP has the same bytes as A.ZIP, so the name must be part of what is digested and not just
  // the content.
  EXPECT_NE(id_of("files/B.ZIP", "00EC0064.FLO"), first);
  EXPECT_NE(id_of("files/A.ZIP", "00EC00C8.FLO"), first);
  // The domain stays example.org, so the text after the @ is the same and the difference has to
  // come from the digest.
  config.FromEMail = "other@example.org";
  EXPECT_NE(id_of("files/A.ZIP", "00EC0064.FLO"), first);
  // The address is put back so that the file's new size and content are the sole difference from
  // the first mail.
  config.FromEMail = "sysop@example.org";
  dir.Write("files/A.ZIP", Bytes(101));
  EXPECT_NE(id_of("files/A.ZIP", "00EC0064.FLO"), first);
}

// Letter case does not matter in a placeholder, and the text around it keeps its own. Only the
// first occurrence of a placeholder is filled in, so a second $FILENAME$ stays as it is written.
TEST_F(CompositionTest, SubjectPlaceholders) {
  struct Case {
    const char* subject;
    const char* file_name;
    std::int32_t size;
    const char* expected;
  };
  const Case cases[] = {
      {"Word $filename$ $FILESIZE$", "NODELIST.ZIP", 1234, "Word NODELIST.ZIP 1234"},
      {"$FILENAME$ and $FILENAME$", "A.ZIP", 1, "A.ZIP and $FILENAME$"},
      {"MiXeD $FiLeSiZe$ keeps case", "X", 0, "MiXeD 0 keeps case"},
      {"no placeholders", "X", 7, "no placeholders"},
  };
  for (const Case& c : cases) EXPECT_EQ(FillPlaceholders(c.subject, c.file_name, c.size), c.expected);
}

TEST_F(CompositionTest, FileNameIsTakenAfterTheLastSeparator) {
  dir.Write("dos/NODELIST.ZIP", Bytes(1234));
  config.MailSubject = "Nodelist $filename$ $FILESIZE$";
  StartMessage({AddEntry(TSendKind::kFlowFile, dir.path() + "DOS\\NODELIST.ZIP", dir / "00EC0064.FLO")});
  EXPECT_EQ(Subject(Compose()), "Subject: Nodelist NODELIST.ZIP 1234");
}

// Carriage returns and line feeds are taken out, not replaced by a blank: "File
// $FILENAME$\r\nBcc:" becomes "File badname.zipBcc:" on one line. The file name passes through the
// same rule, both in the subject and in the attachment's header.
TEST_F(CompositionTest, ControlCharactersNeverAddAHeader) {
  dir.Write("bad\rname.zip", Bytes(3));
  config.MailSubject = "File $FILENAME$\r\nBcc: someone@example.com";
  StartMessage({AddEntry(TSendKind::kAttach, dir / "bad\rname.zip", dir / "1.MSG")});
  const Lines lines = Compose();
  EXPECT_EQ(Subject(lines), "Subject: File badname.zipBcc: someone@example.com");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Content-type: application/octet-stream; name=badname.zip"),
            lines.end());
}

TEST_F(CompositionTest, HeaderFileLines) {
  // The literal is split after \x1A because the letters "af" that follow are hexadecimal digits
  // and would be read as part of the escape. The character ends the text, so "after end" must not
  // appear in the mail.
  dir.Write("HEADER.TXT", "Hello\n.\n.hidden line\n$FILESIZE$ bytes of $FILENAME$ $FILENAME$\r\n\x1A" "after end");
  config.HeaderFile = dir / "HEADER.TXT";
  dir.Write("A.ZIP", "abc");
  StartMessage({AddEntry(TSendKind::kAttach, dir / "A.ZIP", dir / "1.MSG")});
  const Lines lines = Compose();
  const Lines text(lines.begin() + 21, lines.begin() + 26);
  EXPECT_EQ(text, (Lines{"Hello", "", "..hidden line", "3 bytes of A.ZIP $FILENAME$", "--Message-Boundary-4711"}));
}

TEST_F(CompositionTest, MissingHeaderFileAndMissingFile) {
  config.HeaderFile = dir / "NOHEADER.TXT";
  StartMessage({AddEntry(TSendKind::kFlowFile, dir / "GONE.ZIP", dir / "00EC0064.FLO")});
  const Lines lines = Compose();
  dir.Write("A.DIR/inside", "");  // a directory is no file to attach
  // Changes the existing entry in place and composes again. The lines checked below are those of
  // the first mail, while the messages checked come from both attempts.
  list.Entry(1).FileName = dir / "A.DIR";
  Compose();
  EXPECT_TRUE(front.HasLine("-- Unable to open " + dir / "A.DIR")) << front.Joined();
  EXPECT_TRUE(front.HasLine("-- Could not open HeaderFile " + dir / "NOHEADER.TXT")) << front.Joined();
  EXPECT_TRUE(front.HasLine("-- Unable to open " + dir / "GONE.ZIP")) << front.Joined();
  // The e-mail ends after the text part's header and its empty line, with
  // the close delimiter.
  ASSERT_EQ(lines.size(), 19u);
  EXPECT_EQ(Lines(lines.begin() + 15, lines.end()), (Lines{"", "", "--Message-Boundary-4711--", ""}));
  EXPECT_EQ(session->Delivery.FileSize, 0);
  EXPECT_FALSE(session->Delivery.ContentComplete);
}

// The file would fill 3000 full base64 lines, so a result below 3000 lines proves that composing
// broke off early. The close delimiter must be absent, or the receiver would take the shortened
// attachment for a finished one.
TEST_F(CompositionTest, StopDuringTheAttachmentLeavesTheContentIncomplete) {
  dir.Write("BIG.BIN", Bytes(57 * 3000));
  StartMessage({AddEntry(TSendKind::kAttach, dir / "BIG.BIN", dir / "1.MSG")});
  // Stop as the Stop button would, when the first block has been reported
  // (the Date line reads the clock once, the progress once to start and once
  // per block).
  int readings = 0;
  env.steady_clock = ([this, &readings] {
    if (++readings == 2) session->Stop.Request();
    return std::int64_t{0};
  });
  const Lines lines = Compose();
  // The clock function refers to the local variable readings, which ends with this test body while
  // env lives on in the fixture.
  env.steady_clock = nullptr;
  EXPECT_FALSE(session->Delivery.ContentComplete);
  EXPECT_NE(lines.back(), "--Message-Boundary-4711--");
  EXPECT_LT(lines.size(), 3000u);
}

// Lines are cut every 120 characters before kludge lines are dropped: 250 letters give 120, 120
// and 10, and exactly 120 give a full line and an empty one. The long kludge has 131 characters
// with its control character, so its first 120 are dropped and the remaining 11 are sent as text.
// Control characters below the blank disappear, but \x7f stays in the subject.
TEST_F(CompositionTest, MessageTextMailLineByLine) {
  std::string text = "\x01MSGID: 2:236/1 12345678\rHello\r.\r.dot line\r";
  text += std::string(250, 'a') + "\r" + std::string(120, 'b') + "\r";
  text += "\x01" + std::string(130, 'k') + "\r";
  text += "soft\tcr\r\x01" "kludge\r.\x02\rend";
  // The length 9 is given because the text begins with a zero byte and would otherwise be empty.
  // That byte is dropped like other control characters and does not end the message, so "end" and
  // "garbage" run together.
  text += std::string("\0garbage\r", 9);
  dir.Write("netmail/1.MSG", StoredMessage("Re: \x01test\x7f", 0x0100, text));
  StartMessage({AddEntry(TSendKind::kMsgText, dir / "netmail/1.MSG")});
  const Lines expected = Concat({kTopHeader, {
      "To: Node Hundred <node100@example.net>",
      "Subject: Re: test\x7f",
      "",
      "",
      "--Message-Boundary-4711",
      "Content-type: text/plain; charset=US-ASCII",
      "Content-transfer-encoding: 7BIT",
      "Content-description: Mail message body",
      "",
      "Hello",
      "",
      "..dot line",
      std::string(120, 'a'),
      std::string(120, 'a'),
      std::string(10, 'a'),
      std::string(120, 'b'),
      "",
      std::string(11, 'k'),
      "softcr",
      "",
      "endgarbage",
      "",
      "",
      "--Message-Boundary-4711--",
      "",
  }});
  EXPECT_EQ(Compose(), expected);
  EXPECT_TRUE(front.HasLine("-- Sending 1.MSG as text email")) << front.Joined();
  EXPECT_TRUE(session->Delivery.ContentComplete);
  EXPECT_EQ(front.FieldText(Field::kFileName), "");
}

// The top header is written before the stored message is read, so it is already out when reading
// fails; no recipient, subject or close delimiter follows. A missing file is passed over silently,
// whereas one that can be opened but is too short is announced first.
TEST_F(CompositionTest, UnreadableStoredMessageSendsOnlyTheTopHeader) {
  StartMessage({AddEntry(TSendKind::kMsgText, dir / "netmail/MISSING.MSG")});
  EXPECT_EQ(Compose(), kTopHeader);
  EXPECT_TRUE(front.lines.empty()) << front.Joined();
  EXPECT_FALSE(session->Delivery.ContentComplete);

  dir.Write("netmail/SHORT.MSG", std::string(100, 'x'));
  list.Entry(1).FileName = dir / "netmail/SHORT.MSG";
  EXPECT_EQ(Compose(), kTopHeader);
  EXPECT_TRUE(front.HasLine("-- Sending SHORT.MSG as text email")) << front.Joined();
  EXPECT_FALSE(session->Delivery.ContentComplete);
}

// Control characters go first and the dot rule is applied to what remains: "\x02." becomes a lone
// dot and so an empty line, while a tab, a dot and \x7f leave two characters, whose dot is
// doubled. Text without a final carriage return is not written at all.
TEST_F(CompositionTest, BodyLineRule) {
  struct Case {
    std::string text;
    Lines expected;
  };
  const Case cases[] = {
      {"one\rtwo\r", {"one", "two"}},
      {"no end", {}},
      {".\r", {""}},
      {".x\r", {"..x"}},
      {"\x02.\r", {""}},  // "." once its control character is gone
      {"\t.\x7f\r", {"..\x7f"}},
      {"\x01kludge\r\rtext\r", {"", "text"}},
      {std::string(120, 'c') + "\r", {std::string(120, 'c'), ""}},
      {std::string(119, 'c') + "\r", {std::string(119, 'c')}},
      {"\x01" + std::string(125, 'k') + "\r", {"kkkkkk"}},
  };
  for (const Case& c : cases) {
    WriteBodyLines(*data, c.text);
    EXPECT_EQ(TakeLines(), c.expected) << c.text;
  }
}

TEST_F(CompositionTest, PacketsAsTextAndMessagesAsPackets) {
  // The two zero bytes after the message mark the end of the packet.
  dir.Write("out/00EC0064.OUT", TestPacketHeader() + PackedMessageBytes({"Bob", "Alice", "Hi", "Line\r"}) +
                                    std::string(2, '\0'));
  config.PktToText = true;
  StartMessage({AddEntry(TSendKind::kPacket, dir / "out/00EC0064.OUT", "", true)});
  Lines lines = Compose();
  // To follows the six lines of the top header directly: a packet sent as text carries no Ftn
  // lines.
  EXPECT_EQ(lines[6], "To: Node Hundred <node100@example.net>");
  EXPECT_EQ(lines[7], "Subject: Hi");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Line"), lines.end());
  EXPECT_TRUE(session->Delivery.ContentComplete);

  // A stored message whose packet cannot be made leaves nothing to attach.
  list = TSendList();
  StartMessage({AddEntry(TSendKind::kMsgPacket, dir / "netmail/GONE.MSG")});
  lines = Compose();
  EXPECT_EQ(lines.back(), "");
  // The single match is the text part's delimiter. The comparison is for the whole line, so a
  // close delimiter with its trailing "--" would not be counted.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "--Message-Boundary-4711"), 1);
  EXPECT_FALSE(session->Delivery.ContentComplete);
}

TEST_F(CompositionTest, BoundaryIsDrawnAgainWhenAContentLineBeginsWithIt) {
  dir.Write("netmail/1.MSG", StoredMessage("Split", 0x0100, "before\r--Message-Boundary-4711\rafter\r"));
  StartMessage({AddEntry(TSendKind::kMsgText, dir / "netmail/1.MSG")});
  const Lines lines = Compose();
  const std::uint16_t boundary = session->Delivery.BoundaryNumber;
  // An assertion, since the checks below mean nothing if the old number was kept.
  ASSERT_NE(boundary, 4711);
  const std::string delimiter = "--Message-Boundary-" + std::to_string(boundary);
  EXPECT_EQ(lines[2], "Content-type: multipart/mixed; boundary=Message-Boundary-" + std::to_string(boundary));
  const Lines body(lines.end() - 7, lines.end());
  EXPECT_EQ(body, (Lines{"before", "--Message-Boundary-4711", "after", "", "", delimiter + "--", ""}));
  // Counts by prefix, as a mail reader looks for delimiters, and so includes the close delimiter.
  // The two are that one and the one before the text; a third would mean that the message's own
  // line still splits the mail.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& line) { return line.rfind(delimiter, 0) == 0; }),
            2);

  // The header text of a file mail counts too.
  dir.Write("HEADER.TXT", "--Message-Boundary-" + std::to_string(boundary) + "0\r\n");
  config.HeaderFile = dir / "HEADER.TXT";
  dir.Write("A.ZIP", "abc");
  list = TSendList();
  StartMessage({AddEntry(TSendKind::kAttach, dir / "A.ZIP", dir / "1.MSG")});
  Compose();
  EXPECT_NE(session->Delivery.BoundaryNumber, boundary);
}

// The fixture's redirect is row 1 and the three added here are rows 2 to 4. Row 3 has the e-mail
// address of row 1, so the recipient is named once, under the name of the first row.
TEST_F(CompositionTest, ToNamesTheRecipientsInTheMessage) {
  AddRedirect("2:236/200.0", "node200@example.net", "Node Two");
  AddRedirect("2:236/300.0", "node100@example.net", "Same Address");
  AddRedirect("2:236/400.0", "refused@example.net", "Refused Node");
  dir.Write("F.ZIP", "abc");
  for (int row = 1; row <= 4; ++row) AddEntry(TSendKind::kFlowFile, dir / "F.ZIP", dir / "X.FLO", false, row);
  // The server refused the fourth recipient: its entry left the message.
  StartMessage({1, 2, 3});
  const Lines lines = Compose();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "To: Node Hundred <node100@example.net>, Node Two <node200@example.net>"),
            lines.end());
}

// The message names a set that does not exist, so its bytes are read in the configured CP866,
// where \x8f is the letter U+041F, in UTF-8 D0 9F. The subject becomes an encoded word and the
// body quoted-printable, both showing the same bytes.
TEST_F(CompositionTest, TextsInTheirCharacterSets) {
  config.Charset = "CP866";
  // The literal is split because C is a hexadecimal digit and would be read as part of the \x01
  // escape.
  const std::string text = "\x01" "CHRS: NO-SUCH-SET 2\r\x8f\xe0\xa8\xa2\xa5\xe2\r";
  dir.Write("netmail/1.MSG", StoredMessage("\x8f\xe0\xa8\xa2\xa5\xe2", 0x0100, text));
  StartMessage({AddEntry(TSendKind::kMsgText, dir / "netmail/1.MSG")});
  const Lines lines = Compose();
  EXPECT_TRUE(front.HasLine("-- Unknown character set NO-SUCH-SET, read as CP866")) << front.Joined();
  EXPECT_EQ(Subject(lines), "Subject: =?UTF-8?Q?=D0=9F=D1=80=D0=B8=D0=B2=D0=B5=D1=82?=");
  const Lines part(lines.end() - 9, lines.end() - 3);
  EXPECT_EQ(part, (Lines{"Content-type: text/plain; charset=UTF-8", "Content-transfer-encoding: quoted-printable",
                         "Content-description: Mail message body", "", "=D0=9F=D1=80=D0=B8=D0=B2=D0=B5=D1=82", ""}));

  // 8bit to a server that announced 8BITMIME.
  session->Delivery.EightBitMime = true;
  const Lines eight_bit = Compose();
  EXPECT_NE(std::find(eight_bit.begin(), eight_bit.end(), "Content-transfer-encoding: 8bit"), eight_bit.end());
  EXPECT_NE(std::find(eight_bit.begin(), eight_bit.end(), "Привет"), eight_bit.end());
}

}  // namespace
