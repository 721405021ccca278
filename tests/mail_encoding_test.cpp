// The pieces of a standard mail: encoded header words and their folding,
// attachment parameters, quoted-printable, character sets, Date and
// Message-ID, and the boundary that no content line may begin with.
#include <gtest/gtest.h>

#include <regex>

#include "mime/body_lines.h"
#include "mime/boundary.h"
#include "mime/charset.h"
#include "mime/header_encoding.h"
#include "mime/message_id.h"
#include "mime/quoted_printable.h"
#include "mime/text_part.h"
#include "support/test_env.h"

namespace {

using Lines = std::vector<std::string>;

// Decodes the encoded-words of header lines as RFC 2047 reads them: the
// blanks between two encoded-words vanish.
std::string DecodeQWords(const Lines& lines, std::size_t name_length) {
  std::string value;
  for (const std::string& line : lines) value += line;
  value = value.substr(name_length);
  std::string decoded;
  const std::regex word("=\\?UTF-8\\?Q\\?([^?]*)\\?=");
  std::string between;
  bool after_word = false;
  for (std::sregex_iterator it(value.begin(), value.end(), word), end; it != end; ++it) {
    between = it->prefix().str();
    if (!after_word || between.find_first_not_of(' ') != std::string::npos) decoded += between;
    const std::string q = (*it)[1].str();
    for (std::size_t i = 0; i < q.size(); ++i) {
      if (q[i] == '_') {
        decoded += ' ';
      } else if (q[i] == '=') {
        decoded += static_cast<char>(std::stoi(q.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        decoded += q[i];
      }
    }
    after_word = true;
  }
  return decoded;
}

TEST(HeaderEncoding, AsciiTextStaysAsItIs) {
  EXPECT_EQ(UnstructuredHeader("Subject", "Files: NODELIST.ZIP 58"), Lines{"Subject: Files: NODELIST.ZIP 58"});
  EXPECT_EQ(UnstructuredHeader("Subject", ""), Lines{"Subject: "});
  // Long ASCII goes unfolded, as it always went.
  EXPECT_EQ(UnstructuredHeader("Subject", std::string(150, 'x')), Lines{"Subject: " + std::string(150, 'x')});
  EXPECT_EQ(AddressHeader("From", {{"", "a@example.org"}}), Lines{"From:  <a@example.org>"});
  EXPECT_EQ(AddressHeader("To", {{"Node Hundred", "node100@example.net"}}),
            Lines{"To: Node Hundred <node100@example.net>"});
}

TEST(HeaderEncoding, TextBeyondAsciiIsFoldedIntoWholeCharacters) {
  const std::string texts[] = {
      "Grüße",
      "Съешь же ещё этих мягких французских булок, да выпей же чаю — и ещё раз",
      "日本語のテキストと長い件名をテストするための件名です。日本語のテキストと長い件名",
      "Emoji 🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂 and ASCII =?x?= _under_ score",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const Lines lines = UnstructuredHeader("Subject", text);
    EXPECT_EQ(lines[0].rfind("Subject: =?UTF-8?Q?", 0), 0u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_LE(lines[i].size(), 78u) << lines[i];
      if (i > 0) {
        EXPECT_EQ(lines[i][0], ' ');
      }
      // Every encoded-word holds whole characters.
      const std::regex word("=\\?UTF-8\\?Q\\?[^?]*\\?=");
      for (std::sregex_iterator it(lines[i].begin(), lines[i].end(), word), end; it != end; ++it) {
        EXPECT_LE(it->str().size(), 75u);
        EXPECT_TRUE(IsUtf8(DecodeQWords({it->str()}, 0))) << it->str();
      }
    }
    EXPECT_EQ(DecodeQWords(lines, 9), text);
  }
}

TEST(HeaderEncoding, DisplayNamesAreOneWordWhereTheyFit) {
  EXPECT_EQ(AddressHeader("From", {{"Jürgen Müller", "sysop@example.org"}}),
            Lines{"From: =?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <sysop@example.org>"});
  // Too long for Q on this line, base64 fits.
  EXPECT_EQ(AddressHeader("From", {{"Иван Петров", "a@b.c"}}),
            Lines{"From: =?UTF-8?B?0JjQstCw0L0g0J/QtdGC0YDQvtCy?= <a@b.c>"});
  // Several mailboxes: folded between them when a line would pass 78.
  const Lines to = AddressHeader("To", {{"Пётр Сидоров", "node100@example.net"},
                                        {"Second Node", "second@example.net"},
                                        {"Third Node", "third@example.net"}});
  EXPECT_EQ(to, (Lines{"To: =?UTF-8?B?0J/RkdGC0YAg0KHQuNC00L7RgNC+0LI=?= <node100@example.net>,",
                       " Second Node <second@example.net>, Third Node <third@example.net>"}));
  // A name too long for one word goes as several, each line within 78.
  const Lines long_name = AddressHeader("To", {{std::string(40, 'x') + "ÄÖÜäöüß" + std::string(30, 'y'), "a@b.c"}});
  ASSERT_GT(long_name.size(), 1u);
  for (const std::string& line : long_name) EXPECT_LE(line.size(), 78u) << line;
}

TEST(HeaderEncoding, AttachmentNames) {
  struct Case {
    std::string name;
    Lines lines;
  } cases[] = {
      {"NODELIST.ZIP",
       {"Content-type: application/octet-stream; name=NODELIST.ZIP",
        "Content-Disposition: attachment; filename=\"NODELIST.ZIP\""}},
      {"a b;c\"d\\e.zip",
       {"Content-type: application/octet-stream; name=\"a b;c\\\"d\\\\e.zip\"",
        "Content-Disposition: attachment; filename=\"a b;c\\\"d\\\\e.zip\""}},
      {"Grüße.zip",
       {"Content-type: application/octet-stream; name*=UTF-8''Gr%C3%BC%C3%9Fe.zip",
        "Content-Disposition: attachment; filename*=UTF-8''Gr%C3%BC%C3%9Fe.zip"}},
      {"Привет.pkt",
       {"Content-type: application/octet-stream;", " name*=UTF-8''%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82.pkt",
        "Content-Disposition: attachment;", " filename*=UTF-8''%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82.pkt"}},
  };
  for (const Case& c : cases) EXPECT_EQ(AttachmentHeader(c.name), c.lines) << c.name;

  // A long name in numbered sections that never split a character.
  const Lines lines = AttachmentHeader(std::string(30, 'x') + "日本語のファイル名です");
  ASSERT_EQ(lines[1].rfind(" name*0*=UTF-8''", 0), 0u);
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 78u) << line;
    const std::size_t end = line.back() == ';' ? line.size() - 1 : line.size();
    const std::size_t last_percent = line.rfind('%');
    if (last_percent != std::string::npos && line[0] == ' ') {
      EXPECT_LE(last_percent + 3, end) << line;
    }
  }
}

TEST(QuotedPrintable, Lines) {
  struct Case {
    std::string line;
    Lines encoded;
  } cases[] = {
      {"", {""}},
      {"plain text", {"plain text"}},
      {"a=b", {"a=3Db"}},
      {"trailing blank ", {"trailing blank=20"}},
      {"tab\t", {"tab=09"}},
      {".dot", {"=2Edot"}},
      {"Gr\xc3\xbc\xc3\x9f" "e", {"Gr=C3=BC=C3=9Fe"}},
      {std::string(80, 'a'), {std::string(75, 'a') + "=", std::string(5, 'a')}},
      {std::string(76, 'a'), {std::string(76, 'a')}},
      // No encoded byte is split; a dot that would begin a line is encoded.
      {std::string(74, 'a') + "\xc3\xbc", {std::string(74, 'a') + "=", "=C3=BC"}},
      {std::string(75, 'a') + ".b", {std::string(75, 'a') + "=", "=2Eb"}},
  };
  for (const Case& c : cases) {
    Lines out;
    AppendQuotedPrintable(c.line, out);
    EXPECT_EQ(out, c.encoded) << c.line;
  }
}

TEST(Charset, KludgesNamesAndConversion) {
  EXPECT_EQ(KludgeCharset("\x01MSGID: 1:2/3 4\r\x01" "CHRS: CP866 2\rtext\r"), "CP866");
  EXPECT_EQ(KludgeCharset("\x01" "CHARSET: LATIN-1\rtext"), "LATIN-1");
  EXPECT_EQ(KludgeCharset("no kludge\rCHRS: CP866 2\r"), "");
  EXPECT_EQ(IconvCharset("cp437"), "CP437");
  EXPECT_EQ(IconvCharset("LATIN-1"), "LATIN1");
  EXPECT_EQ(IconvCharset("IBMPC"), "CP437");
  EXPECT_EQ(IconvCharset("+7_FIDO"), "CP866");
  EXPECT_EQ(IconvCharset("KOI8-R"), "KOI8-R");
  EXPECT_EQ(IconvCharset("NO-SUCH-SET"), "");

  std::string unknown;
  EXPECT_EQ(ChooseCharset("NO-SUCH-SET", "CP866", &unknown), "CP866");
  EXPECT_EQ(unknown, "NO-SUCH-SET");
  unknown.clear();
  EXPECT_EQ(ChooseCharset("", "BOGUS", &unknown), "CP437");
  EXPECT_EQ(unknown, "BOGUS");

  EXPECT_EQ(Utf8Converter("CP437").Convert("Gr\x81\xe1" "e"), "Grüße");
  EXPECT_EQ(Utf8Converter("CP866").Convert("\x8f\xe0\xa8\xa2\xa5\xe2"), "Привет");
  EXPECT_EQ(Utf8Converter("KOI8-R").Convert("\xf0\xd2\xc9\xd7\xc5\xd4"), "Привет");
  EXPECT_EQ(Utf8Converter("LATIN1").Convert("\xe4"), "ä");
  // What does not convert becomes U+FFFD, and the rest goes on.
  EXPECT_EQ(Utf8Converter("UTF-8").Convert("a\xff" "b\xc3"), "a\xef\xbf\xbd" "b\xef\xbf\xbd");
  EXPECT_EQ(Utf8Converter("ASCII").Convert("x\x80y"), "x\xef\xbf\xbdy");

  EXPECT_EQ(LocalTextToUtf8("Grüße", "CP437"), "Grüße");  // UTF-8 already
  EXPECT_EQ(LocalTextToUtf8("Gr\x81\xe1" "e", "CP437"), "Grüße");
  EXPECT_FALSE(IsUtf8("\xc0\x80"));  // overlong
  EXPECT_FALSE(IsUtf8("\xed\xa0\x80"));  // surrogate
}

TEST(TextPart, FidoTextsInTheirSets) {
  // Each span in its own set; ASCII alone keeps the plain part.
  const std::string text = "Gr\x81\xe1" "e\r" "\x8f\xe0\xa8\xa2\xa5\xe2\r";
  const TTextPart part = FidoTextPart(text, {{0, "CP437"}, {6, "CP866"}}, true);
  EXPECT_TRUE(part.Utf8);
  EXPECT_EQ(part.Lines, (Lines{"Grüße", "Привет"}));
  EXPECT_FALSE(FidoTextPart("plain\r.\r", {{0, "CP866"}}, false).Utf8);
  EXPECT_EQ(FidoTextPart("plain\r.\r", {{0, "CP866"}}, false).Lines, (Lines{"plain", ""}));

  // A long UTF-8 line is cut before the character the 120th byte would split.
  const std::string long_line = std::string(119, 'a') + "ü" + "b\r";
  EXPECT_EQ(FidoTextPart(long_line, {{0, "UTF-8"}}, true).Lines, (Lines{std::string(119, 'a'), "üb"}));
  EXPECT_EQ(FidoTextPart(std::string(119, 'a') + "\x81" "b\r", {{0, "CP437"}}, true).Lines,
            (Lines{std::string(119, 'a') + "ü", "b"}));

  // Lines beyond 998 characters are wrapped where they go as they are.
  const TTextPart wide = PlainTextPart({std::string(2000, 'w')}, false);
  EXPECT_EQ(wide.Lines, (Lines{std::string(998, 'w'), std::string(998, 'w'), std::string(4, 'w')}));
  const TTextPart wide_utf8 = PlainTextPart({std::string(997, 'w') + "ü"}, true);
  EXPECT_EQ(wide_utf8.Lines, (Lines{std::string(997, 'w'), "ü"}));
}

TEST(MessageIdentity, DateLines) {
  struct Case {
    LocalDateTime now;
    const char* date;
  } cases[] = {
      {{1997, 1, 5, 12, 30, 15, 0, 60}, "Sun, 05 Jan 1997 12:30:15 +0100"},
      {{2000, 2, 29, 0, 0, 0, 0, 0}, "Tue, 29 Feb 2000 00:00:00 +0000"},
      {{2024, 12, 31, 23, 59, 59, 999, -330}, "Tue, 31 Dec 2024 23:59:59 -0530"},
      {{2026, 12, 15, 4, 5, 6, 0, 345}, "Tue, 15 Dec 2026 04:05:06 +0545"},
  };
  for (const Case& c : cases) EXPECT_EQ(MailDate(c.now), c.date);
}

TEST(MessageIdentity, MessageIds) {
  const LocalDateTime now{2026, 12, 15, 4, 5, 6, 7, 60};
  EXPECT_EQ(MessageId(now, 4321, 42, "sysop@example.org", "host"), "<20261215040506007.4321.00000042@example.org>");
  EXPECT_EQ(MessageId(now, 1, 99999999, "a@[192.0.2.1]", "host"), "<20261215040506007.1.99999999@[192.0.2.1]>");
  // Without a usable domain: the host's name, or localhost.
  for (const char* from : {"sysop", "sysop@", "sysop@bad domain", "sysop@.dot", ""}) {
    EXPECT_EQ(MessageId(now, 1, 2, from, "node.example.net"), "<20261215040506007.1.00000002@node.example.net>")
        << from;
  }
  EXPECT_EQ(MessageId(now, 1, 2, "", "bad host"), "<20261215040506007.1.00000002@localhost>");
}

// An Env whose draws come from a list.
class DrawingEnv : public TestEnv {
 public:
  std::uint32_t RandomBelow(std::uint32_t limit) override {
    const std::uint32_t next = draws.empty() ? 0 : draws.front();
    if (!draws.empty()) draws.erase(draws.begin());
    return next % limit;
  }
  std::vector<std::uint32_t> draws;
};

TEST(Boundary, DrawnAgainWhenItsDelimiterBeginsALine) {
  DrawingEnv env;
  const Lines content = {"text", "--Message-Boundary-4711", " --Message-Boundary-5", "--Message-Boundary-12345x"};
  EXPECT_EQ(ClearBoundary(env, 77, {&content}), 77);
  env.draws = {12, 1234, 5, 6};
  // 4711 is taken, and so are 1, 12, 123 and 1234 by the line that goes on
  // to 12345; 5 is not (the line begins with a blank).
  EXPECT_EQ(ClearBoundary(env, 4711, {&content}), 5);
  env.draws = {};
  const Lines zero = {"--Message-Boundary-0123"};
  EXPECT_EQ(ClearBoundary(env, 0, {&zero}), 1) << "0 is taken, 1 is not: it would be written without the 0";
  // When every draw is taken, the next free number after the last one.
  Lines crowded;
  for (int n = 100; n < 200; ++n) crowded.push_back("--Message-Boundary-" + std::to_string(n));
  env.draws = std::vector<std::uint32_t>(100, 150);
  EXPECT_EQ(ClearBoundary(env, 150, {&crowded}), 200);
}

}  // namespace
