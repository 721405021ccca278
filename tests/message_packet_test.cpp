#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "conversions/message_packet.h"
#include "outbound/fido_formats.h"
#include "platform/files.h"
#include "support/crashmail_node.h"
#include "support/fido_bytes.h"
#include "support/mail_session_fixture.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kTear = "--- Braxolin 1.00 (https://braxolin.example.org)";

const LocalDateTime kCreated{2027, 1, 2, 21, 7, 9};

std::string PacketOf(const TestStoredMessage& message) {
  const TMessagePacket packet = PacketFromStoredMessage(StoredMessageBytes(message), kCreated);
  EXPECT_EQ(packet.status, TMessagePacket::kMade) << packet.Kludge << " " << packet.Value;
  return packet.Packet;
}

struct Zones {
  std::uint16_t orig_zone, dest_zone, orig_point, dest_point;
};

Zones ZonesOf(const std::string& packet) {
  EXPECT_EQ(WordAt(packet, 34), WordAt(packet, 46)) << "the originating zone is written twice";
  EXPECT_EQ(WordAt(packet, 36), WordAt(packet, 48)) << "the destination zone is written twice";
  return {WordAt(packet, 46), WordAt(packet, 48), WordAt(packet, 50), WordAt(packet, 52)};
}

bool operator==(const Zones& a, const Zones& b) {
  return a.orig_zone == b.orig_zone && a.dest_zone == b.dest_zone && a.orig_point == b.orig_point &&
         a.dest_point == b.dest_point;
}

TEST(MessagePacket, HeaderAndPackedMessage) {
  TestStoredMessage message;
  message.attributes = 0x0100 | 0x0080 | 0x0001 | 0x8000;
  message.text = "\x01INTL 2:236/100 2:2/3\r\x01MSGID: 2:2/3.5 1234abcd\r\x01" "FMPT 5\rHello\rWorld\r";
  message.text += '\0';
  message.text += "garbage after the end";
  const std::string packet = PacketOf(message);

  std::string header(58, '\0');
  const std::pair<std::size_t, std::uint16_t> words[] = {
      {0, 3},  {2, 100},
      // 2 January 2027, 21:07:09: the month counts from 0.
      {4, 2027}, {6, 0}, {8, 2}, {10, 21}, {12, 7}, {14, 9},
      {18, 2},      {20, 2},  {22, 236}, {34, 2}, {36, 2},
      {40, 0x0100}, {44, 1}, {46, 2}, {48, 2},  {50, 5},   {52, 0}};
  for (const auto& [offset, value] : words) PutWord(header, offset, value);
  header[24] = 5;
  header[25] = 1;
  header[42] = 1;
  ASSERT_GE(packet.size(), 58u);
  EXPECT_EQ(packet.substr(0, 58), header);

  std::string packed;
  for (std::uint16_t word : {2, 3, 100, 2, 236, 0x8081, 0}) AppendWord(packed, word);
  packed += std::string("15 Dec 26  04:33:50") + '\0';
  packed += std::string("Bob Receiver") + '\0' + "Alice Sender" + '\0' + "Hello" + '\0';
  packed += "\x01INTL 2:236/100 2:2/3\r\x01MSGID: 2:2/3.5 1234abcd\r\x01" "FMPT 5\rHello\rWorld\r" + kTear + "\r";
  packed += std::string(3, '\0');
  EXPECT_EQ(packet.substr(58), packed);
}

TEST(MessagePacket, ZonesAndPointsFromKludges) {
  struct Case {
    std::string text;
    Zones zones;
  } cases[] = {
      {"\x01INTL 2:236/100 2:2/3\r\x01MSGID: 2:2/3 1\r\x01" "FMPT 5\rtext\r", {2, 2, 5, 0}},
      {"\x01MSGID: 3:2/3 1\rtext\r", {3, 3, 0, 0}},
      {"no kludges at all\r", {0, 0, 0, 0}},
      {"\x01INTL 1:1/1 3:3/3\r\x01TOPT 7\r\x01" "FMPT 12345\r", {0, 1, 12345, 7}},
      {"\x01TOPT 70000\r", {0, 0, 0, 4464}},  // the low 16 bits
      {"\x01TOPT 123456789\r", {0, 0, 0, 12345}},  // five characters count
      {"\x01TOPT\r", {0, 0, 0, 0}},  // no value
      {"\x01TOPT  8 \r\x01MSGID:  4:1/1\r", {4, 4, 0, 8}},  // blanks around the value
      {"\x01INTL 2:1/1\r\x01INTL 3:1/1\r\x01MSGID: 4:1/1\r\x01MSGID: 5:1/1\r", {4, 2, 0, 0}},  // first ones count
      {"\x01MSGID: 6:1/1\r" + std::string(1, '\0') + "\x01INTL 7:1/1\r", {6, 7, 0, 0}},  // the whole text is read
      {"FMPT 3\r\x01Fmpt 4\r", {0, 0, 0, 0}},  // only kludges, in their letter case
  };
  for (const Case& c : cases) {
    TestStoredMessage message;
    message.text = c.text;
    EXPECT_TRUE(ZonesOf(PacketOf(message)) == c.zones) << testing::PrintToString(c.text);
  }
}

TEST(MessagePacket, KludgeValuesThatAreNotWholeNumbers) {
  struct Case {
    std::string text, kludge, value;
  } cases[] = {
      {"\x01MSGID: 236/100 12345678\r", "MSGID:", "236/100 12345678\r"},
      {"\x01INTL x:1/1\r", "INTL", "x"},
      {"\x01TOPT 1.5\r", "TOPT", "1.5"},
      {"\x01" "FMPT 9a\r", "FMPT", "9a"},
  };
  for (const Case& c : cases) {
    TestStoredMessage message;
    message.text = c.text;
    const TMessagePacket packet = PacketFromStoredMessage(StoredMessageBytes(message), kCreated);
    EXPECT_EQ(packet.status, TMessagePacket::kNotANumber) << c.text;
    EXPECT_EQ(packet.Kludge, c.kludge);
    EXPECT_EQ(packet.Value, c.value);
    EXPECT_TRUE(packet.Packet.empty());
  }
}

TEST(MessagePacket, FieldsWithoutTheirZeroByteAndShortMessages) {
  TestStoredMessage message;
  message.from_name = std::string(36, 'f');
  message.to_name = std::string(36, 't');
  message.subject = std::string(72, 's');
  message.text = "no cr at the end";
  const std::string packet = PacketOf(message);
  EXPECT_EQ(packet.substr(58 + 34), std::string(36, 't') + '\0' + std::string(36, 'f') + '\0' + std::string(72, 's') +
                                        '\0' + "no cr at the end" + kTear + "\r" + std::string(3, '\0'));
  EXPECT_EQ(PacketFromStoredMessage(std::string(189, 'x'), kCreated).status, TMessagePacket::kTooShort);
  EXPECT_EQ(PacketFromStoredMessage(std::string(190, '\0'), kCreated).status, TMessagePacket::kMade);
}

TEST(MessagePacket, EveryTruncationOfAMessage) {
  TestStoredMessage message;
  message.text = "\x01INTL 2:236/100 1:2/3\r\x01" "FMPT 4\r\x01TOPT 5\r\x01MSGID: 1:2/3.4 abc\rText\r";
  message.text += '\0';
  const std::string bytes = StoredMessageBytes(message);
  for (std::size_t length = 190; length <= bytes.size(); ++length) {
    const TMessagePacket packet = PacketFromStoredMessage(bytes.substr(0, length), kCreated);
    ASSERT_EQ(packet.status, TMessagePacket::kMade) << length;
    const std::string ending = kTear + "\r" + std::string(3, '\0');
    ASSERT_EQ(packet.Packet.substr(packet.Packet.size() - ending.size()), ending);
  }
}

class ConvertMessageToPacketTest : public MailSessionFixture {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir / "netmail"); }

  TSendEntry& QueueMessage(const TestStoredMessage& message, const std::string& name = "netmail/2.MSG") {
    dir.Write(name, StoredMessageBytes(message));
    return Lead(dir / name, TSendKind::kMsgPacket);
  }
};

TEST_F(ConvertMessageToPacketTest, WritesThePacketAndCorrectsTheTotals) {
  TestStoredMessage message;
  message.text = "\x01MSGID: 2:2/3 1\rSome text\r" + std::string(1, '\0');
  TSendEntry& entry = QueueMessage(message);
  const std::string stored = entry.FileName;
  const std::int32_t message_size = session.Delivery.FileSize;
  list.TransferBytes = 5000;
  env.clock = [] { return kCreated; };

  ASSERT_EQ(ConvertMessageToPacket(session.Composer(), session.Delivery), TPacketConversion::kPacketMade);
  EXPECT_EQ(entry.SourceFile, stored);
  // In the process's own directory beside the program.
  EXPECT_TRUE(std::regex_match(entry.FileName, std::regex(dir.path() + "BRAXOLIN\\." + std::to_string(getpid()) +
                                                          "\\.TMP/[0-9A-F]{8}\\.PKT")))
      << entry.FileName;
  const std::string packet = ReadFileBytes(entry.FileName);
  EXPECT_EQ(packet, PacketOf(message));
  EXPECT_EQ(session.Delivery.FileSize, static_cast<std::int32_t>(packet.size()));
  EXPECT_EQ(list.TransferBytes, 5000 - message_size + session.Delivery.FileSize);
  EXPECT_EQ(front.FieldText(Field::kTotalBytes), std::to_string(list.TransferBytes));
  EXPECT_EQ(ReadFileBytes(stored), StoredMessageBytes(message)) << "the stored message is not touched";
  EXPECT_TRUE(session.Link.WriteBuffer.empty()) << "nothing goes on the connection";
  EXPECT_TRUE(front.lines.empty());
}

TEST_F(ConvertMessageToPacketTest, NeverOverwritesAnExistingFile) {
  const std::string packets = session.TemporaryPackets.Directory();
  WriteFileBytes(packets + "11111111.PKT", "keep me");
  WriteFileBytes(packets + "22222222.pkt", "keep me too");
  Lines names = {"11111111.PKT", "22222222.PKT", "33333333.PKT"};
  env.packet_names = ([&names]() {
    std::string name = names.front();
    names.erase(names.begin());
    return name;
  });
  TSendEntry& entry = QueueMessage({});
  ASSERT_EQ(ConvertMessageToPacket(session.Composer(), session.Delivery), TPacketConversion::kPacketMade);
  EXPECT_EQ(entry.FileName, packets + "33333333.PKT");
  EXPECT_EQ(ReadFileBytes(packets + "11111111.PKT"), "keep me");
  EXPECT_EQ(ReadFileBytes(packets + "22222222.pkt"), "keep me too");
}

TEST_F(ConvertMessageToPacketTest, MessageThatCannotBeReadMakesNoPacket) {
  const std::int32_t before = list.TransferBytes;
  Lead(dir / "netmail/MISSING.MSG", TSendKind::kMsgPacket);
  EXPECT_EQ(ConvertMessageToPacket(session.Composer(), session.Delivery), TPacketConversion::kNoPacket);
  dir.Write("netmail/SHORT.MSG", std::string(100, 'x'));
  TSendEntry& entry = Lead(dir / "netmail/SHORT.MSG", TSendKind::kMsgPacket);
  const std::int32_t transfer = list.TransferBytes;
  EXPECT_EQ(ConvertMessageToPacket(session.Composer(), session.Delivery), TPacketConversion::kNoPacket);
  EXPECT_EQ(entry.SourceFile, dir / "netmail/SHORT.MSG");
  EXPECT_FALSE(PlainFileExists(kAbsoluteName, entry.FileName)) << "the packet's name is drawn, but no file is made";
  EXPECT_EQ(list.TransferBytes, transfer);
  EXPECT_GE(transfer, before);
  std::vector<FoundFile> packets;
  EXPECT_EQ(FindFiles(kAbsoluteName, dir / "*.PKT", &packets), SearchStatus::kNoMatch);
}

TEST_F(ConvertMessageToPacketTest, KludgeThatIsNotANumberLeavesTheMessageQueued) {
  TestStoredMessage message;
  message.text = "\x01MSGID: 236/100 5f3e2a10\rText\r";
  message.text += '\0';
  TSendEntry& entry = QueueMessage(message, "netmail/17.MSG");
  const std::int32_t transfer = list.TransferBytes;

  EXPECT_EQ(ConvertMessageToPacket(session.Composer(), session.Delivery), TPacketConversion::kBadKludge);
  EXPECT_EQ(front.lines, Lines{"-- 17.MSG: value \"236/100 5f3e2a10\" of kludge MSGID: is not a whole number, "
                               "message left unsent"});
  EXPECT_EQ(dir.Read("netmail/17.MSG"), StoredMessageBytes(message));
  EXPECT_EQ(entry.Status, TSendStatus::kWaiting);
  EXPECT_FALSE(PlainFileExists(kAbsoluteName, entry.FileName));
  EXPECT_EQ(list.TransferBytes, transfer);
  EXPECT_TRUE(session.Link.WriteBuffer.empty());
}

// The whole road through a real tosser: crashwrite writes a netmail,
// crashmail tosses it into its netmail area, Braxolin converts that stored
// message into a packet, and a second crashmail tosses the packet. The
// message that comes out must be the one that went in.
TEST_F(ConvertMessageToPacketTest, RoundTripThroughCrashmail) {
  CrashmailNode sender("2:236/100.5");
  const std::string text = "Hello there\nSecond line with \xe4 umlaut\n\nLast line\n";
  const std::string written = sender.WritePacket(
      {"Alice Sender", "1:2/3.4", "Bob Receiver", "2:236/100.5", "Round trip subject", text});
  ASSERT_FALSE(written.empty()) << "crashwrite failed";
  ASSERT_TRUE(sender.Toss(DirectoryPart(written))) << sender.Log();
  const std::vector<std::string> stored = sender.NetmailFiles();
  ASSERT_EQ(stored.size(), 1u) << sender.Log();
  const std::string original = ReadFileBytes(stored[0]);

  dir.Write("netmail/1.MSG", original);
  TSendEntry& entry = Lead(dir / "netmail/1.MSG", TSendKind::kMsgPacket);
  env.clock = [] { return kCreated; };
  ASSERT_EQ(ConvertMessageToPacket(session.Composer(), session.Delivery), TPacketConversion::kPacketMade);
  const std::string packet = ReadFileBytes(entry.FileName);
  EXPECT_TRUE(ZonesOf(packet) == (Zones{1, 2, 4, 5}));

  CrashmailNode receiver("2:236/100.5");
  std::filesystem::copy_file(entry.FileName, receiver.dir / ("in/" + FileNamePart(entry.FileName)));
  ASSERT_TRUE(receiver.Toss(receiver.dir / "in")) << receiver.Log();
  // The tosser reads the packet's date and time from its header.
  EXPECT_NE(receiver.Log().find(" from 1:2/3.4 (02-Jan-27 21:07:09)"), std::string::npos) << receiver.Log();
  const std::vector<std::string> tossed = receiver.NetmailFiles();
  ASSERT_EQ(tossed.size(), 1u) << receiver.Log();
  const std::string result = ReadFileBytes(tossed[0]);

  const TStoredMessageHeader before = ParseStoredHeader(original);
  const TStoredMessageHeader after = ParseStoredHeader(result);
  EXPECT_EQ(after.FromName, "Alice Sender");
  EXPECT_EQ(after.ToName, "Bob Receiver");
  EXPECT_EQ(after.Subject, "Round trip subject");
  EXPECT_EQ(after.DateTime, before.DateTime);
  EXPECT_EQ(after.OrigNet, 2);
  EXPECT_EQ(after.OrigNode, 3);
  EXPECT_EQ(after.DestNet, 236);
  EXPECT_EQ(after.DestNode, 100);
  // The tosser keeps the zones and points at offset 176: destination zone,
  // originating zone, destination point, originating point.
  EXPECT_EQ(WordAt(result, 176), 2);
  EXPECT_EQ(WordAt(result, 178), 1);
  EXPECT_EQ(WordAt(result, 180), 5);
  EXPECT_EQ(WordAt(result, 182), 4);
  const std::string original_text = FieldText(std::string_view(original).substr(190));
  const std::string result_text = FieldText(std::string_view(result).substr(190));
  EXPECT_EQ(result_text, original_text + kTear + "\r");
  EXPECT_NE(result_text.find("Second line with \xe4 umlaut\r\rLast line\r"), std::string::npos);
}

}  // namespace
