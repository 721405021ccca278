/*
 * Checks how a FidoNet packet becomes the text of a mail, from the conversion through the cutting
 * into lines to the lines sent. A slow, literal conversion serves as the measure for
 * PacketTextFromBody on crafted, truncated and random bodies. BodyLineCursor is tested by itself,
 * as it decides which characters and lines get through. The remaining tests write a packet, name
 * it with Lead and call SendPacketAsText, then compare the lines sent, the log, the progress
 * fields and ContentComplete. Two of them use packets made by other FidoNet programs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "mime/body_lines.h"
#include "conversions/packet_text.h"
#include "support/crashmail_node.h"
#include "support/fido_bytes.h"
#include "support/mail_session_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// The conversion done literally on one string, removing and inserting in
// place: the lines sent must be exactly the ones this gives.
TPacketText LiteralPacketText(const std::string& body) {
  std::string text = body;
  // Zero bytes become code 3, which from here on marks the end of a field. A code 3 already in the
  // body is then no different from such a mark.
  for (char& c : text) {
    if (c == '\0') c = '\x03';
  }
  // A message is recognised by the end mark before it plus the bytes 2 and 0. The first has no
  // mark before it, so one is put in front; the two CRs at the end give a text without a final CR
  // its line end.
  text = "\x03" + text + "\r\r";
  TPacketText result;
  std::string subject;
  // Removes the text from p through the next mark, so p then stands at the following field: "Bob",
  // mark, "Alice" leaves "Alice". Without a mark nothing is removed.
  const auto remove_field = [&text](std::size_t p) {
    const std::size_t mark = text.find('\x03', p);
    if (mark != std::string::npos) text.erase(p, mark - p + 1);
  };
  // The search starts at the beginning each time, because a removal can bring bytes together that
  // form a new start. A round takes out at least the three characters found and puts back two at
  // most, so the text shrinks and the loop ends.
  for (std::size_t p; (p = text.find("\x03\x02\x03")) != std::string::npos;) {
    ++result.MessageCount;
    // Takes out the mark before the message and its 34 fixed bytes: 14 of binary fields and 20 of
    // date. In a truncated body erase stops at the end of the text.
    text.erase(p, 35);
    // The two names go first, which leaves the subject at p.
    remove_field(p);
    remove_field(p);
    // Runs until a subject that is not empty has been found. An empty one is recorded as well, so
    // Subjects can begin with empty strings, and subjects after the first real one are not
    // recorded.
    if (subject.empty()) {
      const std::size_t mark = text.find('\x03', p);
      subject = mark == std::string::npos ? "" : text.substr(p, std::min<std::size_t>(mark - p, 80));
      result.Subjects.push_back(subject);
    }
    remove_field(p);
    // The blank lines are put before a message once a subject is known, so messages ahead of the
    // first real subject get none.
    if (!subject.empty()) text.insert(p, "\r\r");
  }
  result.Body = text;
  return result;
}

void ExpectSameConversion(const std::string& body) {
  const TPacketText expected = LiteralPacketText(body);
  const TPacketText actual = PacketTextFromBody(body);
  // A failed ASSERT leaves this helper but not the test that called it, so the callers' traces are
  // needed to tell which body failed.
  ASSERT_EQ(actual.MessageCount, expected.MessageCount);
  ASSERT_EQ(actual.Subjects, expected.Subjects);
  ASSERT_EQ(actual.Body, expected.Body);
}

// The empty last entry is the line that closes the headers of the MIME part.
const Lines kTextPartHeader = {"--Message-Boundary-4711", "Content-type: text/plain; charset=US-ASCII",
                               "Content-transfer-encoding: 7BIT", "Content-description: Mail message body", ""};

Lines Concat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Lines BodyLines(const std::string& text) {
  Lines lines;
  BodyLineCursor cursor(text);
  // The loop ends when the cursor has no further complete line, so text without a final CR does
  // not appear in the result.
  for (std::string line; cursor.Next(&line);) lines.push_back(line);
  return lines;
}

TEST(PacketText, MatchesTheLiteralConversionOnCraftedBodies) {
  const std::string m1 = PackedMessageBytes({"Bob", "Alice", "S1", "one\rtwo\r"});
  const std::string m2 = PackedMessageBytes({"Carol", "Dave", "S2", "three\r"});
  const std::string end(2, '\0');
  // The literals with zero bytes need an explicit length, or the string would end at the first
  // zero. "A\x03" is kept apart from "B" because B is a hexadecimal digit and would be read as
  // part of the code.
  const std::string bodies[] = {
      "",
      end,
      m1 + end,
      m1 + m2 + end,
      m1 + m2,                                 // no closing word
      m1.substr(0, 20),                        // cut inside the fixed bytes
      m1.substr(0, 40),                        // cut inside a name
      m1 + m2.substr(0, 36) + end,             // second message cut in its names
      PackedMessageBytes({"A\x03" "B", "C", "Subj", "text\r"}) + end,  // code 3 in a name
      PackedMessageBytes({"A", "B", "", "first\r"}) + m2 + end,       // empty first subject
      PackedMessageBytes({"A", "B", "", "x\x02"}) + m2 + end,         // a text ending in 2
      PackedMessageBytes({"A", "B", "", "x\x03\x02"}) + m2 + end,     // a start across a removal
      PackedMessageBytes({"A", "B", std::string(100, 's'), "t\r"}) + end,
      std::string("\x02\x00", 2),
      std::string("\x02\x00\x02\x00\x02\x00", 6),
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(testing::PrintToString(body));
    ExpectSameConversion(body);
  }
}

TEST(PacketText, MatchesTheLiteralConversionOnEveryTruncation) {
  const std::string body = PackedMessageBytes({"Bob", "Alice", "S1", "\x01MSGID: 1:2/3 4\rone\r"}) +
                           PackedMessageBytes({"Carol", "Dave", "", "two\r"}) + std::string(2, '\0');
  // Goes through every length from the empty body to the whole one, so the cut falls once at each
  // byte of the fixed fields, names, subjects and texts.
  for (std::size_t length = 0; length <= body.size(); ++length) {
    SCOPED_TRACE(length);
    ExpectSameConversion(body.substr(0, length));
  }
}

TEST(PacketText, MatchesTheLiteralConversionOnRandomBodies) {
  // Few distinct characters, so that message starts, end marks and removals
  // meet in every possible way.
  const std::string pieces[] = {std::string("\0", 1), std::string("\x02\x00", 2), std::string("\x00\x02\x00", 3),
                                "\x02", "\x03", "\r", "a", ".", "\x01K\r", std::string(30, 'x')};
  // The fixed seed repeats the same bodies in each run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 generator(20261215);
  std::uniform_int_distribution<int> piece(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(0, 80);
  for (int round = 0; round < 3000; ++round) {
    std::string body;
    for (int n = length(generator); n > 0; --n) body += pieces[piece(generator)];
    SCOPED_TRACE(testing::PrintToString(body));
    ExpectSameConversion(body);
  }
}

TEST(PacketText, StopsLookingForMessagesWhenAsked) {
  const std::string body = PackedMessageBytes({"A", "B", "S", "t\r"}) + std::string(2, '\0');
  StopToken stop;
  // The stop is requested before the call, so not even the first message may be counted.
  stop.Request();
  const TPacketText text = PacketTextFromBody(body, &stop);
  EXPECT_EQ(text.MessageCount, 0u);
  EXPECT_TRUE(text.Subjects.empty());
}

TEST(BodyLines, CutsDropsAndCleansLines) {
  struct Case {
    std::string text;
    Lines lines;
  } cases[] = {
      {std::string(250, 'a') + "\r", {std::string(120, 'a'), std::string(120, 'a'), std::string(10, 'a')}},
      {std::string(120, 'b') + "\r", {std::string(120, 'b'), ""}},
      {"\x01KLUDGE\rtext\r", {"text"}},
      {"\x01" + std::string(130, 'k') + "\r", {std::string(11, 'k')}},
      // The lone-dot rule belongs to writing the lines, not to cutting them.
      {".\r.x\r..\r", {".", ".x", ".."}},
      {".\x03\r\x03.\r", {".", "."}},
      {"tab\there\x03\r\x8d\xe4\r", {"tabhere", "\x8d\xe4"}},
      {"no line end", {}},
      {"\r\r", {"", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(BodyLines(c.text), c.lines) << testing::PrintToString(c.text);
}

class SendPacketAsTextTest : public MailSessionFixture {
 protected:
  // Mails the packet (header and body) and returns the lines sent.
  Lines Send(const std::string& body, const std::string& name = "0000ABCD.PKT") {
    // The header goes in front here, so the tests supply just the messages and the closing word.
    dir.Write(name, TestPacketHeader() + body);
    Lead(dir / name, TSendKind::kPacket);
    SendPacketAsText(session.Composer(), session.Delivery, data);
    return SentLines();
  }

  const Lines to_line = {"To: Bob Example <bob@example.org>"};
  const std::string end = std::string(2, '\0');
};

TEST_F(SendPacketAsTextTest, TwoMessages) {
  const Lines lines = Send(PackedMessageBytes({"Bob", "Alice", "S1", "\x01INTL 2:236/200 2:236/100\rLine one\rLine two\r"}) +
                           PackedMessageBytes({"Bob", "Alice", "S2", "\x01MSGID: 2:236/100 1\rOnly line\r--- tear\r"}) + end);
  // S2 appears nowhere, since the first real subject serves the whole mail. The lines beginning
  // with code 1 are dropped. The two empty lines before each text are those put in for the
  // message, and the last two come from the CRs added at the end.
  EXPECT_EQ(lines, Concat({to_line, {"Subject: S1", "", ""}, kTextPartHeader,
                           {"", "", "Line one", "Line two", "", "", "Only line", "--- tear", "", ""}}));
  EXPECT_TRUE(front.HasLine("-- Sending 0000ABCD.PKT as text email")) << front.Joined();
  EXPECT_EQ(front.lines.back(), "-- 2 messages in Pkt-file converted to text");
  EXPECT_TRUE(session.Delivery.ContentComplete);
}

TEST_F(SendPacketAsTextTest, PacketWithoutMessages) {
  // Without a message there is neither a subject nor a MIME part; what remains is the two added
  // CRs, the zero bytes having been dropped.
  EXPECT_EQ(Send(end), Concat({to_line, {"", ""}}));
  EXPECT_EQ(front.lines.back(), "-- 0 messages in Pkt-file converted to text");
}

TEST_F(SendPacketAsTextTest, EmptyFirstSubjectSendsTheHeadersTwice) {
  const Lines lines = Send(PackedMessageBytes({"A", "B", "", "First\r"}) +
                           PackedMessageBytes({"A", "B", "Second \x07subject", "Second\r"}) + end);
  // Each recorded subject brings its own headers, the empty one included. "First" has no blank
  // lines before it, because no real subject was known at that point, and the code 7 is taken out
  // of the second subject.
  EXPECT_EQ(lines, Concat({to_line, {"Subject: ", "", ""}, kTextPartHeader, {"Subject: Second subject", "", ""},
                           kTextPartHeader, {"First", "", "", "Second", "", ""}}));
}

TEST_F(SendPacketAsTextTest, TextWithoutFinalCrAndLongSubject) {
  const Lines lines = Send(PackedMessageBytes({"A", "B", std::string(90, 's'), "no cr"}) + end);
  // The subject is limited to 80 of its 90 characters. The first added CR ends "no cr" and the
  // second gives one empty line, where a text with its own CR would have two.
  EXPECT_EQ(lines, Concat({to_line, {"Subject: " + std::string(80, 's'), "", ""}, kTextPartHeader,
                           {"", "", "no cr", ""}}));
}

TEST_F(SendPacketAsTextTest, PacketLargerThan64KIsConvertedWhole) {
  std::string body;
  // The texts alone make 400 * 201 = 80400 bytes, over the 65536 of the title. A text of 200
  // characters is cut into 120 and 80, so one line of 120 per message proves that none was lost.
  for (int i = 0; i < 400; ++i) body += PackedMessageBytes({"A", "B", "S", std::string(200, 'x') + "\r"});
  const Lines lines = Send(body + end);
  EXPECT_EQ(front.lines.back(), "-- 400 messages in Pkt-file converted to text");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(120, 'x')), 400);
}

TEST_F(SendPacketAsTextTest, PacketThatCannotBeReadSendsNothing) {
  Lead(dir / "MISSING.PKT", TSendKind::kPacket);
  SendPacketAsText(session.Composer(), session.Delivery, data);
  EXPECT_TRUE(session.Link.WriteBuffer.empty());
  EXPECT_TRUE(front.lines.empty()) << "a packet that cannot be opened logs nothing";
  EXPECT_FALSE(session.Delivery.ContentComplete);

  // A packet header has 58 bytes, so this file is one short. It can be opened, hence the log line,
  // but nothing is sent and the content stays incomplete.
  dir.Write("SHORT.PKT", std::string(57, '\0'));
  Lead(dir / "SHORT.PKT", TSendKind::kPacket);
  SendPacketAsText(session.Composer(), session.Delivery, data);
  EXPECT_TRUE(session.Link.WriteBuffer.empty());
  EXPECT_EQ(front.lines, Lines{"-- Sending SHORT.PKT as text email"});
  EXPECT_FALSE(session.Delivery.ContentComplete);
}

TEST_F(SendPacketAsTextTest, ShowsTheWholePacketAsSentThenClearsTheFileFields) {
  list.TransferBytes = 1000;
  // Starting at 100 shows that the packet's size is added to what earlier mails sent instead of
  // replacing it.
  session.Delivery.Progress.BytesSentBefore = 100;
  Send(PackedMessageBytes({"A", "B", "S", "t\r"}) + end, "0000BEEF.PKT");
  const std::string size = std::to_string(session.Delivery.FileSize);
  EXPECT_EQ(session.Delivery.Progress.BytesSentBefore, 100 + session.Delivery.FileSize);
  EXPECT_EQ(front.FieldText(Field::kTotalBytesSent), std::to_string(100 + session.Delivery.FileSize));
  // Whole-number division drops the fraction. For a packet of 155 bytes the result would be 255 *
  // 100 / 1000 = 25%.
  EXPECT_EQ(front.FieldText(Field::kTotalPercent),
            std::to_string((100 + session.Delivery.FileSize) * 100 / list.TransferBytes) + "%");
  const Lines expected_history = {"CurrentFilename=0000BEEF.PKT", "CurrentFileSize=" + size};
  // The name and the size must be the first two fields shown, ahead of the percentage. The history
  // is needed because the fields are empty again by the end.
  EXPECT_EQ(Lines(front.field_history.begin(), front.field_history.begin() + 2), expected_history);
  EXPECT_NE(std::find(front.field_history.begin(), front.field_history.end(), "CurrentPercent=100%"),
            front.field_history.end());
  for (Field cleared : {Field::kFileName, Field::kFilePercent, Field::kFileBytesSent, Field::kFileSize}) {
    EXPECT_EQ(front.FieldText(cleared), "");
  }
}

TEST_F(SendPacketAsTextTest, AbortStopsTheLines) {
  dir.Write("0000ABCD.PKT", TestPacketHeader() + PackedMessageBytes({"A", "B", "S", "t\r"}) + end);
  Lead(dir / "0000ABCD.PKT", TSendKind::kPacket);
  // The request comes before the call, so not even the To line may reach the write buffer, and the
  // mail must not count as complete.
  session.Stop.Request();
  SendPacketAsText(session.Composer(), session.Delivery, data);
  EXPECT_TRUE(session.Link.WriteBuffer.empty());
  EXPECT_FALSE(session.Delivery.ContentComplete);
}

// Packets written by a real FidoNet tosser: two netmails routed through
// crashmail into one packet for 2:236/200, Via lines and all.
TEST_F(SendPacketAsTextTest, ConvertsPacketsWrittenByCrashmail) {
  CrashmailNode node("2:236/100.5");
  const std::string first = node.WritePacket({"Alice", "2:236/100.5", "Bob", "2:236/200", "First subject",
                                              "First text line\nsecond line\n"});
  const std::string second =
      node.WritePacket({"Alice", "2:236/100.5", "Carol", "2:236/200", "S2", "Only line\n"});
  ASSERT_FALSE(first.empty()) << "crashwrite failed";
  ASSERT_FALSE(second.empty());
  // Both packets must lie in the directory that Toss reads, under different names so that one does
  // not replace the other.
  std::filesystem::rename(first, node.dir / "in/00000001.pkt");
  std::filesystem::rename(second, node.dir / "in/00000002.pkt");
  ASSERT_TRUE(node.Toss(node.dir / "in")) << node.Log();
  const std::vector<std::string> routed = node.RoutedPackets();
  ASSERT_EQ(routed.size(), 1u) << node.Log();
  const std::string packet = ReadFileBytes(routed[0]);
  // Confirms that the packet does contain such lines. They begin with code 1, so their absence
  // from the expected text means something.
  ASSERT_NE(packet.find("\x01Via"), std::string::npos) << "the tosser added its Via lines";

  // The tosser may have packed them in either order.
  const bool first_leads = packet.find("First subject") < packet.find("S2");
  const Lines text1 = {"", "", "First text line", "second line"};
  const Lines text2 = {"", "", "Only line"};
  dir.Write("ROUTED.PKT", packet);
  Lead(dir / "ROUTED.PKT", TSendKind::kPacket);
  SendPacketAsText(session.Composer(), session.Delivery, data);
  EXPECT_EQ(SentLines(), Concat({to_line, {first_leads ? "Subject: First subject" : "Subject: S2", "", ""},
                                 kTextPartHeader, first_leads ? text1 : text2, first_leads ? text2 : text1, {"", ""}}));
  EXPECT_EQ(front.lines.back(), "-- 2 messages in Pkt-file converted to text");
}

TEST_F(SendPacketAsTextTest, ConvertsAPacketWrittenByCrashwrite) {
  CrashmailNode node("2:236/100.5");
  const std::string packet = node.WritePacket(
      {"Alice Sender", "1:2/3.4", "Bob Receiver", "2:236/100.5", "Test subject", "Hello there\n.\n\nBye\n"});
  ASSERT_FALSE(packet.empty()) << "crashwrite failed";
  dir.Write("WRITTEN.PKT", ReadFileBytes(packet));
  Lead(dir / "WRITTEN.PKT", TSendKind::kPacket);
  SendPacketAsText(session.Composer(), session.Delivery, data);
  // The line with a lone dot is sent empty, because in SMTP a dot by itself ends the mail. The
  // first empty line after "Hello there" is that dot, the second was empty already, and the last
  // two are the added CRs.
  EXPECT_EQ(SentLines(), Concat({to_line, {"Subject: Test subject", "", ""}, kTextPartHeader,
                                 {"", "", "Hello there", "", "", "Bye", "", ""}}));
}

}  // namespace
