// Every kind of mail as standards-minded receivers read it: Python's e-mail
// package under its strict policy, and SpamAssassin's header rules. FidoNet
// texts are written by crashmail, in ASCII, CP437, CP866 and UTF-8, each
// naming its set in a CHRS kludge.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include "composition/composition.h"
#include "mime/file_message_writer.h"
#include "support/crashmail_node.h"
#include "support/mail_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// UTF-8 text written in another set (the tests' own conversion, glibc's
// iconv in the direction the program never uses).
std::string InCharset(const std::string& utf8, const std::string& charset) {
  if (charset == "UTF-8") return utf8;
  const iconv_t descriptor = iconv_open(charset.c_str(), "UTF-8");
  EXPECT_NE(descriptor, reinterpret_cast<iconv_t>(-1)) << charset;
  std::string result(utf8.size() * 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  char* out = result.data();
  std::size_t out_left = result.size();
  EXPECT_NE(iconv(descriptor, &in, &in_left, &out, &out_left), static_cast<std::size_t>(-1)) << utf8;
  iconv_close(descriptor);
  result.resize(result.size() - out_left);
  return result;
}

std::string Joined(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// What Python's strict reader made of a mail (tests/support/mail_check.py).
struct ReadMail {
  std::string defects;
  std::map<std::string, std::string> headers;  // Subject, Date, Message-ID
  Lines from, to;                                // "name <address>"
  Lines parts;                                   // "type charset filename"
  Lines contents;                                // decoded
};

ReadMail ReadStrictly(const std::string& path) {
  TempDir work;
  const std::string command = "/usr/bin/python3 " + std::string(BRAXOLIN_TEST_SOURCE_DIR) +
                              "/support/mail_check.py '" + path + "' " + work.path();
  EXPECT_EQ(std::system(command.c_str()), 0);
  ReadMail mail;
  mail.defects = work.Read("defects.txt");
  std::istringstream headers(work.Read("headers.txt"));
  for (std::string line; std::getline(headers, line);) {
    const std::size_t tab = line.find('\t');
    const std::string name = line.substr(0, tab);
    std::string value = line.substr(tab + 1);
    const std::size_t second = value.find('\t');
    if (second != std::string::npos) value = value.substr(0, second) + " <" + value.substr(second + 1) + ">";
    if (name == "From") {
      mail.from.push_back(value);
    } else if (name == "To") {
      mail.to.push_back(value);
    } else {
      mail.headers[name] = value;
    }
  }
  std::istringstream parts(work.Read("parts.txt"));
  for (std::string line; std::getline(parts, line);) {
    mail.parts.push_back(line);
    mail.contents.push_back(work.Read("part" + std::to_string(mail.parts.size()) + ".bin"));
  }
  return mail;
}

// The rules SpamAssassin gave each mail, by Message-ID. All mails go through
// one run (its start-up takes the time).
// Each mail's Message-ID and X-Spam-Status, in mail order (a file mail sent
// twice has one Message-ID).
std::vector<std::pair<std::string, std::string>> SpamAssassinRules(const Lines& paths) {
  TempDir work;
  std::string mbox;
  for (const std::string& path : paths) {
    mbox += "From braxolin@example.org Sat Jan  1 00:00:00 2000\r\n" + ReadFileBytes(path) + "\r\n";
  }
  work.Write("mails.mbox", mbox);
  const std::string command = "HOME=" + work.path() + " spamassassin -x -t -L --mbox --cf='use_bayes 0' < " + work / "mails.mbox" +
                              " > " + work / "report.txt" + " 2> " + work / "errors.txt";
  EXPECT_EQ(std::system(command.c_str()), 0) << work.Read("errors.txt");
  std::vector<std::pair<std::string, std::string>> rules;
  std::istringstream report(work.Read("report.txt"));
  std::string status;
  bool in_status = false;
  for (std::string line; std::getline(report, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("X-Spam-Status:", 0) == 0) {
      status = line;
      in_status = true;
    } else if (in_status && !line.empty() && (line[0] == '\t' || line[0] == ' ')) {
      // SpamAssassin folds its list of rules after a comma.
      const std::string rest = line.substr(line.find_first_not_of(" \t"));
      status += (status.back() == ',' ? "" : " ") + rest;
    } else {
      in_status = false;
      if (line.rfind("Message-ID: ", 0) == 0 && !status.empty()) {
        rules.emplace_back(line.substr(12), status);
        status.clear();
      }
    }
  }
  return rules;
}

// The rules SpamAssassin gave a mail, except those that say nothing about
// its form: it has passed no relay yet (NO_RECEIVED, NO_RELAYS), and the
// test subjects are spaced oddly (GAPPY_SUBJECT). So any rule on the header
// (MISSING_DATE, MISSING_MID, MISSING_HEADERS, SUBJ_ILLEGAL_CHARS,
// SUBJECT_NEEDS_ENCODING, FROM_ILLEGAL_CHARS, INVALID_DATE, ...) or on the
// MIME structure shows.
Lines RulesOfNote(const std::string& status) {
  static const Lines kAllowed = {"NO_RECEIVED", "NO_RELAYS", "GAPPY_SUBJECT"};
  std::string tests = status.substr(std::min(status.size(), status.find("tests=") + 6));
  tests = tests.substr(0, tests.find(' '));
  Lines hit;
  std::istringstream names(tests);
  for (std::string name; std::getline(names, name, ',');) {
    if (std::find(kAllowed.begin(), kAllowed.end(), name) == kAllowed.end()) hit.push_back(name);
  }
  return hit;
}

struct Sample {
  std::string name;
  std::string charset;  // iconv name of the FidoNet text, the names and the header text
  std::string kludge;   // the CHRS kludge value, empty for none
  std::string subject;  // UTF-8, as the reader must see them
  Lines text;
  std::string sysop, recipient, file_name;
};

const Sample kSamples[] = {
    {"ascii", "CP437", "", "Hello from the node", {"Plain text line", "Second line."},
     "John Sysop", "Node Hundred", "a b;c\"d.pkt"},
    {"cp437", "CP437", "CP437 2", "Grüße aus Köln", {"Schöne Grüße,", "Ärger über Öl, ½ Liter"},
     "Jürgen Müller", "Björn Ärmel", "Grüße Köln.pkt"},
    {"cp866", "CP866", "CP866 2", "Привет из Москвы", {"Съешь же ещё этих мягких булок,", "да выпей чаю."},
     "Иван Петров", "Пётр Сидоров", "Привет.pkt"},
    {"utf8", "UTF-8", "UTF-8 4", "Ünïcødé ✓ 日本語のテキスト",
     {"Grüße, Привет, 日本語", "Emoji 🙂 at the end"}, "José Ñúñez ✓", "Zoë 日本", "Zoë's file; \"quoted\" 日本.pkt"},
};

enum class Kind { kFileMail, kStoredText, kPacketText, kMessagePacket };
const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kFileMail: return "file mail";
    case Kind::kStoredText: return "stored message as text";
    case Kind::kPacketText: return "packet as text";
    case Kind::kMessagePacket: return "stored message as packet";
  }
  return "";
}

class MailStandardsTest : public ::testing::Test, public MailFixture {
 protected:
  // One sample written by crashmail: its packet, and the stored message the
  // tosser made of it.
  struct Written {
    std::string packet, stored, raw_text;
  };

  Written WriteWithCrashmail(CrashmailNode& node, const Sample& sample) {
    Written written;
    for (const std::string& line : sample.text) written.raw_text += InCharset(line, sample.charset) + "\n";
    const std::string kludge = sample.kludge.empty() ? "" : "\x01" "CHRS: " + sample.kludge + "\n";
    written.packet = node.WritePacket({"Alice Sender", "1:2/3", "Bob Receiver", "2:236/100.5",
                                       InCharset(sample.subject, sample.charset),
                                       kludge + written.raw_text});
    EXPECT_FALSE(written.packet.empty()) << "crashwrite failed";
    const std::string inbound = node.dir / ("in-" + sample.name);
    std::filesystem::create_directories(inbound);
    std::filesystem::copy_file(written.packet, inbound + "/00000001.pkt");
    EXPECT_TRUE(node.Toss(inbound)) << node.Log();
    const Lines stored = node.NetmailFiles();
    EXPECT_FALSE(stored.empty()) << node.Log();
    written.stored = stored.empty() ? "" : stored.back();
    std::replace(written.raw_text.begin(), written.raw_text.end(), '\n', '\r');
    return written;
  }

  // Composes the mail into a file, as the sendmail or a dry run would.
  std::string Compose(Kind kind, const Sample& sample, const Written& written, bool eight_bit) {
    list = TSendList();
    config.PktToText = kind == Kind::kPacketText;
    config.Charset = sample.charset == "UTF-8" ? "CP437" : sample.charset;
    config.FromName = InCharset(sample.sysop, sample.charset);
    config.FromEMail = "sysop@example.org";
    config.Redirects = {{"2:236/100.5", "node100@example.net", InCharset(sample.recipient, sample.charset)},
                        {"2:236/200.0", "second@example.net", "Second Node"}};
    config.MailSubject = "File $FILENAME$";
    dir.Write("HEADER.TXT", InCharset("Header for $FILENAME$: " + sample.subject + "\n" + Joined(sample.text),
                                      sample.charset));
    config.HeaderFile = dir / "HEADER.TXT";
    session->Delivery.BoundaryNumber = 4711;
    session->Delivery.EightBitMime = eight_bit;
    switch (kind) {
      case Kind::kFileMail: {
        const std::string attached = dir / ("files/" + InCharset(sample.file_name, sample.charset));
        WriteFileBytes(attached, ReadFileBytes(written.packet));
        // One file for two nodes: one mail, both named in "To:".
        StartMessage({AddEntry(TSendKind::kFlowFile, attached, dir / "00EC0064.FLO"),
                      AddEntry(TSendKind::kFlowFile, attached, dir / "00EC00C8.FLO", false, 2)});
        break;
      }
      case Kind::kStoredText:
        StartMessage({AddEntry(TSendKind::kMsgText, written.stored)});
        break;
      case Kind::kPacketText:
        StartMessage({AddEntry(TSendKind::kPacket, written.packet, "", true)});
        break;
      case Kind::kMessagePacket:
        StartMessage({AddEntry(TSendKind::kMsgPacket, written.stored)});
        break;
    }
    const std::string path = dir / (sample.name + "-" + std::to_string(static_cast<int>(kind)) +
                                    (eight_bit ? "-8bit" : "") + ".eml");
    FileMessageWriter out(path);
    SendMessageContent(session->Composer(), session->Delivery, out);
    EXPECT_TRUE(out.Close());
    EXPECT_TRUE(session->Delivery.ContentComplete) << front.Joined();
    return path;
  }

  void ExpectReadAsWritten(Kind kind, const Sample& sample, const Written& written, ReadMail mail) {
    EXPECT_EQ(mail.defects, "");
    EXPECT_EQ(mail.from, Lines{sample.sysop + " <sysop@example.org>"});
    EXPECT_TRUE(std::regex_match(mail.headers["Date"], std::regex("\\w{3}, \\d{2} \\w{3} \\d{4} \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}")))
        << mail.headers["Date"];
    const bool text_mail = kind == Kind::kStoredText || kind == Kind::kPacketText;
    // A file mail's is the same whenever its entry goes again.
    EXPECT_TRUE(std::regex_match(mail.headers["Message-ID"],
                                 std::regex(text_mail ? "<[0-9.]+@example\\.org>" : "<[0-9a-f]{32}\\.braxolin@example\\.org>")))
        << mail.headers["Message-ID"];
    if (text_mail) {
      EXPECT_EQ(mail.to, Lines{sample.recipient + " <node100@example.net>"});
      EXPECT_EQ(mail.headers["Subject"], sample.subject);
      ASSERT_EQ(mail.parts.size(), 1u);
      EXPECT_EQ(mail.parts[0], sample.kludge.empty() ? "text/plain\tus-ascii\t-" : "text/plain\tutf-8\t-");
      // The text, with the empty lines that frame it.
      std::string text = mail.contents[0];
      text.erase(0, text.find_first_not_of('\n'));
      text.erase(text.find_last_not_of('\n') + 1);
      EXPECT_EQ(text + "\n", Joined(sample.text));
      return;
    }
    ASSERT_EQ(mail.parts.size(), 2u);
    // A stored message goes as a packet of a new name.
    const std::string attached = kind == Kind::kFileMail ? sample.file_name : mail.parts[1].substr(mail.parts[1].rfind('\t') + 1);
    EXPECT_EQ(mail.headers["Subject"], "File " + attached);
    // The attachment's delimiter follows the last line of the header text.
    std::string header_text = "\n" + Joined({"Header for " + attached + ": " + sample.subject}) + Joined(sample.text);
    header_text.pop_back();
    EXPECT_EQ(mail.contents[0], header_text);
    if (kind == Kind::kFileMail) {
      EXPECT_EQ(mail.to, (Lines{sample.recipient + " <node100@example.net>", "Second Node <second@example.net>"}));
      EXPECT_EQ(mail.parts[1], "application/octet-stream\t-\t" + sample.file_name);
      EXPECT_TRUE(mail.contents[1] == ReadFileBytes(written.packet)) << "attachment differs";
    } else {
      EXPECT_EQ(mail.to, Lines{sample.recipient + " <node100@example.net>"});
      EXPECT_TRUE(std::regex_match(attached, std::regex("[0-9A-F]{8}\\.PKT"))) << attached;
      EXPECT_NE(mail.contents[1].find(written.raw_text), std::string::npos) << "the packet holds the text";
    }
  }
};

TEST_F(MailStandardsTest, EveryKindOfMailInEveryCharacterSet) {
  CrashmailNode node("2:236/100.5");
  Lines paths;
  std::map<std::string, std::string> what;  // Message-ID -> the case
  for (const Sample& sample : kSamples) {
    const Written written = WriteWithCrashmail(node, sample);
    ASSERT_FALSE(written.packet.empty() || written.stored.empty());
    for (Kind kind : {Kind::kFileMail, Kind::kStoredText, Kind::kPacketText, Kind::kMessagePacket}) {
      for (bool eight_bit : {false, true}) {
        const std::string label = sample.name + ", " + KindName(kind) + (eight_bit ? ", 8bit" : "");
        SCOPED_TRACE(label);
        const std::string path = Compose(kind, sample, written, eight_bit);
        const ReadMail mail = ReadStrictly(path);
        ExpectReadAsWritten(kind, sample, written, mail);
        paths.push_back(path);
        what[mail.headers.count("Message-ID") ? mail.headers.at("Message-ID") : path] = label;
      }
    }
  }
  const auto rules = SpamAssassinRules(paths);
  EXPECT_EQ(rules.size(), paths.size());
  for (const auto& [id, status] : rules) {
    EXPECT_EQ(RulesOfNote(status), Lines{}) << what[id] << ": " << status;
  }
}

}  // namespace
