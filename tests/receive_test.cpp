// Receiving mails into the inbound: names, mails made by other programs,
// hostile mails, senders that are not taken, full and missing directories,
// and Maildirs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "platform/files.h"
#include "receive/inbound_names.h"
#include "receive/mail_parts.h"
#include "receive/placed_journal.h"
#include "support/receive_fixture.h"

namespace {

std::string Bytes(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed * 17 + (i >> 9)) & 0xFF);
  return bytes;
}

std::string HexToBytes(const std::string& hex) {
  std::string bytes;
  for (std::size_t at = 0; at + 1 < hex.size(); at += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
  return bytes;
}

// Files as "NAME SIZE CHECKSUM" lines, so that a failure shows names, not
// megabytes of content.
std::string Described(const std::map<std::string, std::string>& files) {
  std::string lines;
  for (const auto& [name, bytes] : files) {
    std::uint64_t hash = 1469598103934665603ull;
    for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    lines += name + " " + std::to_string(bytes.size()) + " " + std::to_string(hash) + "\n";
  }
  return lines;
}
#define EXPECT_FILES(actual, expected) EXPECT_EQ(Described(actual), Described(expected))

int RunCommand(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---------------------------------------------------------------- names

TEST(InboundNames, SanitisedToOneHarmlessComponent) {
  const struct {
    std::string given, expected;
  } cases[] = {
      {"00EC0064.PKT", "00EC0064.PKT"},
      {"../../etc/passwd", "passwd"},
      {"/abs/path", "path"},
      {"C:\\FIDO\\OUT\\0000FFFE.MO0", "0000FFFE.MO0"},
      {".hidden", "hidden"},
      {"...", ""},
      {"..", ""},
      {"dir/", ""},
      {"", ""},
      {"a\x01" "b\n\tc\x7f.zip", "abc.zip"},
      {" . name.tic  ", "name.tic"},
      {"Grüße.pkt", "Grüße.pkt"},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitiseInboundName(c.given), c.expected) << c.given;
}

TEST(InboundNames, LongNamesAreCutKeepingTheExtensionAndWholeCharacters) {
  const std::string cut = SanitiseInboundName(std::string(300, 'a') + ".zip");
  EXPECT_EQ(cut, std::string(kMaxInboundName - 4, 'a') + ".zip");
  // Two-byte characters: the cut never splits one.
  std::string umlauts;
  for (int i = 0; i < 150; ++i) umlauts += "ü";
  const std::string cut_umlauts = SanitiseInboundName("x" + umlauts + ".pkt");
  EXPECT_LE(cut_umlauts.size(), kMaxInboundName);
  EXPECT_TRUE(cut_umlauts.ends_with("ü.pkt")) << cut_umlauts;
  EXPECT_EQ((cut_umlauts.size() - 5) % 2, 0u);  // "x" + whole "ü"s + ".pkt"
}

TEST(InboundNames, TakenNamesCountTheExtensionUpThenACounter) {
  const struct {
    std::string name;
    unsigned n;
    std::string expected;
  } cases[] = {
      {"00EC0064.PKT", 0, "00EC0064.PKT"}, {"00EC0064.PKT", 1, "00EC0064.PKU"},
      {"00EC0064.PKT", 6, "00EC0064.PKZ"}, {"00EC0064.PKT", 7, "00EC0064-1.PKT"},
      {"00EC0064.PKT", 9, "00EC0064-3.PKT"}, {"0000FFFE.MO0", 9, "0000FFFE.MO9"},
      {"0000FFFE.MO0", 10, "0000FFFE.MOA"}, {"0000FFFE.MO0", 35, "0000FFFE.MOZ"},
      {"0000fffe.mo9", 1, "0000fffe.moa"}, {"0000FFFE.MO0", 36, "0000FFFE-1.MO0"},
      {"README", 1, "README-1"},           {"nodelist.z_", 1, "nodelist-1.z_"},
      {"archive.tar.gz", 1, "archive.tar-1.gz"},
  };
  for (const auto& c : cases) EXPECT_EQ(NthInboundName(c.name, c.n), c.expected) << c.name << " " << c.n;
}

// ------------------------------------------------------------ receiving

class ReceiveTest : public ::testing::Test, public ReceiveFixture {};

// Mails made by Python's e-mail package: every file arrives byte for byte
// under its own name, through a pipe as from a file.
TEST_F(ReceiveTest, MailsMadeByPythonsEmailPackage) {
  ASSERT_EQ(RunCommand("/usr/bin/python3 " BRAXOLIN_TEST_SOURCE_DIR "/support/make_mails.py " + dir.path() + " " +
                       kSender),
            0);
  for (const std::string kind : {"rfc2231", "quoted_printable", "nested", "several", "rfc2047_name", "single_part"}) {
    for (const bool through_pipe : {false, true}) {
      SCOPED_TRACE(kind + (through_pipe ? " through a pipe" : ""));
      const std::string mail = dir.Read(kind + ".eml");
      lines.clear();
      const int status = through_pipe ? ReceiveThroughPipe(mail) : Receive(mail);
      EXPECT_EQ(status, kReceiveHandled) << Log();
      std::map<std::string, std::string> expected;
      std::istringstream expect(dir.Read(kind + ".expect"));
      for (std::string line; std::getline(expect, line);) {
        const std::size_t tab = line.find('\t');
        expected[line.substr(0, tab)] = HexToBytes(line.substr(tab + 1));
        EXPECT_TRUE(Logged("-- Received " + line.substr(0, tab) + ", " + std::to_string(expected[line.substr(0, tab)].size()) + " bytes")) << Log();
      }
      EXPECT_FILES(Inbound(), expected);
      EXPECT_TRUE(Refused().empty());
      std::filesystem::remove_all(dir / "in");
      mkdir((dir / "in").c_str(), 0755);
    }
  }
}

TEST_F(ReceiveTest, MailMadeByMpack) {
  const std::string file = Bytes(200000, 9);
  dir.Write("NODELIST.Z42", file);
  ASSERT_EQ(RunCommand("cd " + dir.path() + " && mpack -s Nodelist -o mpack.eml NODELIST.Z42"), 0);
  // mpack leaves the sender to the mail system.
  EXPECT_EQ(Receive("From: " + kSender + "\n" + dir.Read("mpack.eml")), kReceiveHandled) << Log();
  EXPECT_FILES(Inbound(), (std::map<std::string, std::string>{{"NODELIST.Z42", file}}));
}

// Whatever the name asks for, the file lands in the inbound, visible, under
// one plain component; nothing appears anywhere else.
TEST_F(ReceiveTest, HostileNamesStayInTheInbound) {
  const struct {
    std::string parameter, expected;  // expected "": a generated name
  } cases[] = {
      {"=\"../../etc/passwd\"", "passwd"},
      {"=\"/abs/path\"", "path"},
      {"=\"..\\\\..\\\\WINDOWS\\\\x.pkt\"", "x.pkt"},
      {"=\".hidden\"", "hidden"},
      {"=\"\"", ""},
      {"=\"..\"", ""},
      {"*=utf-8''a%01b%0D%0Ac%7F%2E.zip", "abc..zip"},
      {"*=utf-8''..%2F..%2Fup.pkt", "up.pkt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameter);
    const std::string bytes = Bytes(1000, static_cast<int>(c.parameter.size()));
    EXPECT_EQ(Receive(MakeMail(kSender, {{c.parameter, bytes}})), kReceiveHandled) << Log();
    const auto inbound = Inbound();
    ASSERT_EQ(inbound.size(), 1u);
    const std::string name = inbound.begin()->first;
    if (c.expected.empty())
      EXPECT_TRUE(std::regex_match(name, std::regex("[0-9A-F]{8}\\.BIN"))) << name;
    else
      EXPECT_EQ(name, c.expected);
    EXPECT_EQ(inbound.begin()->second, bytes);
    // The scratch directory holds the inbound and the refused-mail directory
    // only (the mail file is gone again).
    EXPECT_EQ(Entries("").size(), 2u);
    std::filesystem::remove_all(dir / "in");
    mkdir((dir / "in").c_str(), 0755);
  }
}

TEST_F(ReceiveTest, TakenNamesAreNeverOverwritten) {
  dir.Write("in/00EC0064.PKT", "old");
  dir.Write("in/00ec0064.pku", "old lower case");
  const std::string mail = MakeMail(kSender, {{"=00EC0064.PKT", "new 1"}});
  ASSERT_EQ(Receive(mail), kReceiveHandled);
  ASSERT_EQ(Receive(MakeMail(kSender, {{"=00EC0064.PKT", "new 2"}, {"=00EC0064.PKT", "new 3"}})), kReceiveHandled);
  EXPECT_FILES(Inbound(), (std::map<std::string, std::string>{{"00EC0064.PKT", "old"},
                                                           {"00ec0064.pku", "old lower case"},
                                                           {"00EC0064.PKV", "new 1"},
                                                           {"00EC0064.PKW", "new 2"},
                                                           {"00EC0064.PKX", "new 3"}}));
  EXPECT_TRUE(Logged("-- Received 00EC0064.PKV (sent as 00EC0064.PKT, a file of that name exists), 5 bytes")) << Log();
}

// Received files get the permissions of any new file, so that a tosser of
// the same group can read them.
TEST_F(ReceiveTest, ReceivedFilesFollowTheUmask) {
  const mode_t previous = umask(027);
  const int status = Receive(MakeMail(kSender, {{"=A.PKT", "a"}}));
  umask(previous);
  ASSERT_EQ(status, kReceiveHandled) << Log();
  struct stat info {};
  ASSERT_EQ(stat((dir / "in/A.PKT").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(ReceiveTest, OnlyMailsFromRedirectedAddressesAreTaken) {
  // The address is compared without regard to letter case.
  EXPECT_EQ(Receive(MakeMail("Node100@Example.NET", {{"=A.PKT", "a"}})), kReceiveHandled);
  EXPECT_EQ(Inbound().count("A.PKT"), 1u) << Log();

  const std::string stranger = MakeMail("stranger@example.org", {{"=B.PKT", "b"}});
  EXPECT_EQ(Receive(stranger), kReceiveHandled);
  EXPECT_TRUE(Logged("-- Mail from stranger@example.org is not from a redirected address, not taken")) << Log();
  EXPECT_EQ(Inbound().count("B.PKT"), 0u);
  const auto refused = Refused();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused.begin()->second, stranger);  // kept whole, byte for byte
  EXPECT_TRUE(std::regex_match(refused.begin()->first, std::regex("[0-9]{8}-[0-9]{6}(-[0-9]+)?\\.eml")));

  // A second one in the same second gets a name of its own; a mail without
  // any sender is refused the same way.
  EXPECT_EQ(Receive("Subject: no sender\r\n\r\ntext\r\n"), kReceiveHandled);
  EXPECT_TRUE(Logged("-- Mail from  is not from a redirected address, not taken")) << Log();
  EXPECT_EQ(Refused().size(), 2u);

  // Without REFUSEDMAIL the mail is only logged.
  settings.refused_dir.clear();
  lines.clear();
  EXPECT_EQ(Receive(stranger), kReceiveHandled);
  EXPECT_TRUE(Logged("-- Mail from stranger@example.org is not from a redirected address, not taken"));
  EXPECT_TRUE(Logged("--   Mail not kept: no REFUSEDMAIL directory set"));
  EXPECT_EQ(Refused().size(), 2u);
}

TEST_F(ReceiveTest, MailsWithoutAFileAreKept) {
  const std::string text = "From: " + kSender + "\r\nSubject: hello\r\n\r\nJust text.\r\n";
  EXPECT_EQ(Receive(text), kReceiveHandled);
  EXPECT_TRUE(Logged("-- Mail from " + kSender + " has no attachment, not taken")) << Log();
  ASSERT_EQ(Refused().size(), 1u);
  EXPECT_EQ(Refused().begin()->second, text);

  // A forwarded mail is not a file either: kept, not unpacked.
  const std::string forwarded = "From: " + kSender +
                                "\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                                "Content-Type: message/rfc822\r\n\r\nFrom: x@y\r\n\r\ninner\r\n--b--\r\n";
  EXPECT_EQ(Receive(forwarded), kReceiveHandled);
  EXPECT_TRUE(Logged("holds 1 attached mail(s), not taken")) << Log();
  EXPECT_EQ(Refused().size(), 2u);
  EXPECT_TRUE(Inbound().empty());
}

TEST_F(ReceiveTest, InputThatIsNotAMail) {
  for (const std::string& input : {std::string(), std::string("hello world\nthis is no mail\n"), std::string(5000, '\0')}) {
    EXPECT_EQ(Receive(input), kReceiveNotAMail);
    EXPECT_EQ(ReceiveThroughPipe(input), kReceiveNotAMail);
  }
  EXPECT_TRUE(Logged("-- Input is not a mail, not taken"));
  EXPECT_TRUE(Inbound().empty());
  EXPECT_TRUE(Refused().empty());
}

// A mail with a file cut short, wherever the cut fell, is refused whole: kept
// when it can be, otherwise handed back as damaged; never half taken.
TEST_F(ReceiveTest, DamagedMailsAreRefusedWhole) {
  const std::string whole = Bytes(3000, 1);
  const std::string good = MakeMail(kSender, {{"=WHOLE.PKT", whole}, {"=CUT.PKT", "x"}});
  std::string mid_group = good;
  mid_group.replace(mid_group.find("eA==", mid_group.find("CUT.PKT")), 4, "eA");
  std::string after_padding = good;
  after_padding.replace(after_padding.find("eA==", after_padding.find("CUT.PKT")), 4, "eA==eHh4");
  // A single-part mail cut at a line end: 57 bytes a line, cut after two.
  const std::string single_head = "From: " + kSender +
                                  "\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
                                  "filename=ONE.PKT\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  const std::string single_full = single_head + Base64Lines(Bytes(57 * 3 + 5, 4));
  const std::string single_cut = single_full.substr(0, single_head.size() + 2 * 78);
  std::string wrong_size = good;
  wrong_size.replace(wrong_size.find("filename=CUT.PKT"), 16, "filename=CUT.PKT; size=2");

  const struct {
    const char* what;
    std::string mail;
  } cases[] = {
      {"base64 ending inside a group", mid_group},
      {"base64 going on after its padding", after_padding},
      {"a boundary that never closes", MakeMail(kSender, {{"=FIRST.PKT", whole}, {"=LAST.PKT", Bytes(570, 2)}}, false)},
      {"a single-part mail cut at a line end", single_cut},
      {"a size that is not the size received", wrong_size},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lines.clear();
    settings.refused_dir = dir / "refused";
    EXPECT_EQ(Receive(c.mail), kReceiveHandled) << Log();
    EXPECT_TRUE(Logged("has a file cut short, none of its files taken")) << Log();
    EXPECT_TRUE(Inbound().empty()) << Log();
    ASSERT_EQ(Refused().size(), 1u);
    EXPECT_EQ(Refused().begin()->second, c.mail);
    std::filesystem::remove_all(dir / "refused");
    mkdir((dir / "refused").c_str(), 0755);
    // Without a place to keep it, the mail server hears that it is damaged.
    settings.refused_dir.clear();
    EXPECT_EQ(ReceiveThroughPipe(c.mail), kReceiveNotAMail) << Log();
    EXPECT_TRUE(Inbound().empty());
  }
  // Whole ones of the same kinds are taken.
  settings.refused_dir = dir / "refused";
  EXPECT_EQ(Receive(good), kReceiveHandled);
  EXPECT_EQ(Receive(single_full), kReceiveHandled);
  EXPECT_EQ(Inbound().size(), 3u) << Log();
  EXPECT_TRUE(Refused().empty());
}

// Only a mail that names one sender, a redirected one, is taken; with an
// envelope sender that must match, and with AUTHSERVID only when that mail
// server vouches for the sender's domain.
TEST_F(ReceiveTest, SendersThatAreNotTrusted) {
  const std::string files = "MIME-Version: 1.0\r\nContent-Type: application/octet-stream\r\n"
                            "Content-Disposition: attachment; filename=A.PKT\r\n\r\naaa\r\n";
  const auto mail = [&files](const std::string& header) { return header + files; };
  const std::string from = "From: " + kSender + "\r\n";
  const struct {
    const char* what;
    std::string mail;
    std::optional<std::string> envelope;
    std::string authserv_id;
    bool taken;
  } cases[] = {
      {"from a redirected address", mail(from), std::nullopt, "", true},
      {"two senders", mail("From: " + kSender + ", evil@example.org\r\n"), std::nullopt, "", false},
      {"a group", mail("From: grp: " + kSender + ";\r\n"), std::nullopt, "", false},
      {"the envelope sender", mail(from), "NODE100@example.net", "", true},
      {"another envelope sender", mail(from), "evil@example.org", "", false},
      {"a bounce's empty envelope sender", mail(from), "", "", false},
      {"no Authentication-Results", mail(from), std::nullopt, "mx.example.org", false},
      {"DMARC pass", mail("Authentication-Results: MX.example.org;\r\n dmarc=pass (p=none) header.from=example.net\r\n" + from),
       std::nullopt, "mx.example.org", true},
      {"DKIM pass by domain", mail("Authentication-Results: mx.example.org 1; dkim=pass header.d=example.net\r\n" + from),
       std::nullopt, "mx.example.org", true},
      {"DKIM pass by identity", mail("Authentication-Results: mx.example.org; dkim=pass header.i=@Example.Net\r\n" + from),
       std::nullopt, "mx.example.org", true},
      {"another server's pass", mail("Authentication-Results: mx.evil.org; dmarc=pass header.from=example.net\r\n" + from),
       std::nullopt, "mx.example.org", false},
      {"a pass for another domain",
       mail("Authentication-Results: mx.example.org; dkim=pass header.d=example.org\r\n" + from), std::nullopt,
       "mx.example.org", false},
      {"a fail", mail("Authentication-Results: mx.example.org; dkim=fail header.d=example.net\r\n" + from),
       std::nullopt, "mx.example.org", false},
      {"a pass in a comment",
       mail("Authentication-Results: mx.example.org; dkim=fail (dkim=pass header.d=example.net)\r\n" + from),
       std::nullopt, "mx.example.org", false},
      {"a pass in a comment after the id",
       mail("Authentication-Results: mx.example.org (; dkim=pass header.d=example.net)\r\n" + from), std::nullopt,
       "mx.example.org", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lines.clear();
    settings.envelope_sender = c.envelope;
    settings.authserv_id = c.authserv_id;
    EXPECT_EQ(Receive(c.mail), kReceiveHandled) << Log();
    EXPECT_EQ(Inbound().size(), c.taken ? 1u : 0u) << Log();
    EXPECT_EQ(Refused().size(), c.taken ? 0u : 1u) << Log();
    std::filesystem::remove_all(dir / "in");
    std::filesystem::remove_all(dir / "refused");
    mkdir((dir / "in").c_str(), 0755);
    mkdir((dir / "refused").c_str(), 0755);
  }
}

// The refused mails stay within their limit: the oldest go first, each
// logged; a mail larger than the limit is not kept at all.
TEST_F(ReceiveTest, RefusedMailStaysWithinItsLimit) {
  settings.refused_limit_bytes = 2500;
  const auto stranger = [](char fill) { return "From: x@example.org\r\n\r\n" + std::string(1000, fill) + "\r\n"; };
  for (const char fill : {'a', 'b', 'c'}) EXPECT_EQ(Receive(stranger(fill)), kReceiveHandled);
  EXPECT_TRUE(Logged("bytes): the refused mails are over their limit of 2500 bytes")) << Log();
  auto refused = Refused();
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused.begin()->second, stranger('b'));
  EXPECT_EQ(refused.rbegin()->second, stranger('c'));

  EXPECT_EQ(Receive("From: x@example.org\r\n\r\n" + std::string(3000, 'd') + "\r\n"), kReceiveHandled);
  EXPECT_TRUE(Logged("--   Mail not kept: 3025 bytes, more than the limit of 2500 bytes")) << Log();
  EXPECT_EQ(Refused().size(), 2u);
}

// A mail that comes again (the mail server retrying, the sender re-sending
// after a crash) is known by its Message-ID: its files are not placed twice.
TEST_F(ReceiveTest, AMailPlacedBeforeIsNotPlacedAgain) {
  const std::string mail = MakeMail(kSender, {{"=A.PKT", "a"}}, true, "Message-ID: <one.1@example.net>\r\n");
  EXPECT_EQ(Receive(mail), kReceiveHandled);
  EXPECT_EQ(ReceiveThroughPipe(mail), kReceiveHandled);
  EXPECT_TRUE(Logged("-- Mail one.1@example.net from " + kSender + " was placed before, not placed again")) << Log();
  EXPECT_FILES(Inbound(), (std::map<std::string, std::string>{{"A.PKT", "a"}}));
  // Another Message-ID, or none, is another mail.
  EXPECT_EQ(Receive(MakeMail(kSender, {{"=A.PKT", "a"}}, true, "Message-ID: <two.2@example.net>\r\n")),
            kReceiveHandled);
  EXPECT_EQ(Receive(MakeMail(kSender, {{"=A.PKT", "a"}})), kReceiveHandled);
  EXPECT_EQ(Inbound().size(), 3u);
  EXPECT_TRUE(Refused().empty());
}

// A Maildir run receives mail after mail in one process: what one mail
// needed (its mapping, its descriptors) is given back before the next.
TEST_F(ReceiveTest, ManyMailsInOneProcessLeaveNoMappingOrDescriptorBehind) {
  const auto count_entries = [](const char* directory) {
    return EntryNames(directory).size();
  };
  const auto mappings = [] {
    std::ifstream maps("/proc/self/maps");
    return std::count(std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>(), '\n');
  };
  EXPECT_EQ(Receive(MakeMail(kSender, {{"=W.PKT", "w"}})), kReceiveHandled);
  const auto mappings_before = mappings();
  const auto descriptors_before = count_entries("/proc/self/fd");
  for (int i = 0; i < 40; ++i) {
    const std::string id = "Message-ID: <many." + std::to_string(i) + "@example.net>\r\n";
    ASSERT_EQ(Receive(MakeMail(kSender, {{"=M" + std::to_string(i) + ".PKT", "m"}}, true, id)), kReceiveHandled)
        << Log();
  }
  EXPECT_LT(mappings(), mappings_before + 20);
  EXPECT_EQ(count_entries("/proc/self/fd"), descriptors_before);
}

TEST(PlacedJournal, RemembersForItsAge) {
  TempDir dir;
  PlacedJournal journal(dir / "placed", 100);
  ASSERT_TRUE(journal.Add("a@x", 1000));
  ASSERT_TRUE(journal.Add("b@x", 1050));
  EXPECT_TRUE(journal.Contains("a@x", 1100));
  EXPECT_FALSE(journal.Contains("a@x", 1101));
  EXPECT_TRUE(journal.Contains("b@x", 1101));
  EXPECT_FALSE(journal.Contains("c@x", 1000));
  EXPECT_FALSE(journal.Contains("", 1000));
  EXPECT_EQ(PlacedKey("a b\n<c>"), "a?b?<c>");
}

// The journal never grows past kMaxPlacedEntries lines: the Add that finds
// it full keeps the newest half, the new key among them; below the bound
// nothing is forgotten; a journal of mostly repeated lines is compacted.
TEST(PlacedJournal, KeepsAtMostItsBoundAndForgetsTheOldestFirst) {
  TempDir dir;
  const auto journal_of = [&dir](std::size_t count, const std::string& key_prefix) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += std::to_string(i + 1) + " " + key_prefix + std::to_string(i) + "\n";
    dir.Write("placed", text);
  };
  const auto lines = [&dir] {
    const std::string text = dir.Read("placed");
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  };
  PlacedJournal journal(dir / "placed", 0);
  const std::int64_t now = 1000000;

  journal_of(kMaxPlacedEntries - 1, "k");
  ASSERT_TRUE(journal.Add("new", now));
  EXPECT_EQ(lines(), kMaxPlacedEntries);
  EXPECT_TRUE(journal.Contains("k0", now));

  journal_of(kMaxPlacedEntries, "k");
  ASSERT_TRUE(journal.Add("new", now));
  EXPECT_EQ(lines(), kMaxPlacedEntries / 2);
  const std::size_t oldest_kept = kMaxPlacedEntries - kMaxPlacedEntries / 2 + 1;
  EXPECT_TRUE(journal.Contains("new", now));
  EXPECT_TRUE(journal.Contains("k" + std::to_string(kMaxPlacedEntries - 1), now));
  EXPECT_TRUE(journal.Contains("k" + std::to_string(oldest_kept), now));
  EXPECT_FALSE(journal.Contains("k" + std::to_string(oldest_kept - 1), now));
  EXPECT_FALSE(journal.Contains("k0", now));

  std::string repeated;
  for (std::size_t i = 0; i < kMaxPlacedEntries / 4 + 2; ++i) repeated += "5 same\n";
  dir.Write("placed", repeated);
  ASSERT_TRUE(journal.Add("other", now));
  ASSERT_EQ(lines(), 2u);
  EXPECT_EQ(dir.Read("placed"), "5 same\n" + std::to_string(now) + " other\n");
}

// A receive killed while it staged leaves its directory, one killed while it
// placed a plan as well: the next receive removes the first once its
// process is gone, and places what the second had not placed yet.
TEST_F(ReceiveTest, WhatAKilledReceiveLeftIsTidied) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const std::string root = "in/.braxolin-staging/";
  mkdir((dir / root).c_str(), 0755);
  const std::string staging = root + std::to_string(gone) + ".aaaaaa/";
  const std::string placing = root + std::to_string(gone) + ".bbbbbb/";
  const std::string alive = root + std::to_string(getppid()) + ".cccccc/";
  for (const std::string& sub : {staging, placing, alive}) mkdir((dir / sub).c_str(), 0755);
  dir.Write(staging + ".braxolin-111111", "half written");
  dir.Write(alive + ".braxolin-222222", "being written");
  dir.Write(placing + ".braxolin-333333", "second");
  dir.Write(placing + "plan", "left.1@example.net\n.braxolin-444444\tFIRST.PKT\n.braxolin-333333\tSECOND.PKT\n");
  dir.Write("in/FIRST.PKT", "first");  // placed before the kill

  EXPECT_EQ(Receive(MakeMail(kSender, {{"=NEW.PKT", "new"}})), kReceiveHandled) << Log();
  EXPECT_TRUE(Logged("-- Received SECOND.PKT (left unplaced by a receive that was cut off)")) << Log();
  EXPECT_FILES(Inbound(), (std::map<std::string, std::string>{
                              {"FIRST.PKT", "first"}, {"SECOND.PKT", "second"}, {"NEW.PKT", "new"}}));
  EXPECT_FALSE(dir.Exists(staging));
  EXPECT_FALSE(dir.Exists(placing));
  EXPECT_TRUE(dir.Exists(alive + ".braxolin-222222"));
  // The mail server's retry of the killed one places nothing again.
  EXPECT_EQ(Receive(MakeMail(kSender, {{"=FIRST.PKT", "first"}, {"=SECOND.PKT", "second"}}, true,
                             "Message-ID: <left.1@example.net>\r\n")),
            kReceiveHandled);
  EXPECT_EQ(Inbound().size(), 3u) << Log();
}

// A receive leaves its emptied staging directory as a spare, which the next
// one takes up instead of making a directory; a spare holding anything is
// not used, and no more than a few are kept.
TEST_F(ReceiveTest, StagingDirectoriesAreKeptAsSpares) {
  const std::string root = "in/.braxolin-staging/";
  const auto spares = [&] {
    std::vector<std::string> found;
    for (const std::string& name : EntryNames(dir / root))
      if (name.rfind("spare.", 0) == 0) found.push_back(name);
    return found;
  };
  ASSERT_EQ(Receive(MakeMail(kSender, {{"=ONE.PKT", "1"}})), kReceiveHandled) << Log();
  const std::vector<std::string> first = spares();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(EntryNames(dir / root + first[0]).empty());
  ASSERT_EQ(Receive(MakeMail(kSender, {{"=TWO.PKT", "2"}})), kReceiveHandled) << Log();
  EXPECT_EQ(spares(), first);

  for (int i = 0; i < 12; ++i) mkdir((dir / root + "spare.extra" + std::to_string(i)).c_str(), 0700);
  dir.Write(root + "spare.extra0/.braxolin-1-0", "left behind");
  ASSERT_EQ(Receive(MakeMail(kSender, {{"=THREE.PKT", "3"}})), kReceiveHandled) << Log();
  EXPECT_LE(spares().size(), 8u);
  // The one that held something was never used: gone, or as it was.
  for (const std::string& spare : spares()) {
    const std::vector<std::string> held = EntryNames(dir / root + spare);
    EXPECT_TRUE(held.empty() || (spare == "spare.extra0" && held == std::vector<std::string>{".braxolin-1-0"}))
        << spare;
  }
  EXPECT_FILES(Inbound(), (std::map<std::string, std::string>{{"ONE.PKT", "1"}, {"TWO.PKT", "2"}, {"THREE.PKT", "3"}}));
}

TEST_F(ReceiveTest, HeaderOfSeveralMegabytes) {
  std::string padding = "X-Padding:";
  for (int i = 0; i < 60000; ++i) padding += " " + std::string(70, 'p') + "\r\n";
  const std::string file = Bytes(10000, 3);
  EXPECT_EQ(ReceiveThroughPipe(MakeMail(kSender, {{"=BIG.PKT", file}}, true, padding)), kReceiveHandled) << Log();
  EXPECT_FILES(Inbound(), (std::map<std::string, std::string>{{"BIG.PKT", file}}));
}

TEST_F(ReceiveTest, MissingDirectoriesAskForALaterTry) {
  const std::string mail = MakeMail(kSender, {{"=A.PKT", "a"}});
  settings.inbound_dir = dir / "no-such-inbound";
  EXPECT_EQ(Receive(mail), kReceiveTryLater);
  EXPECT_EQ(ReceiveThroughPipe(mail), kReceiveTryLater);
  EXPECT_TRUE(Logged(", mail left for a later try")) << Log();

  // A mail to be kept where it cannot be kept is not dropped either.
  settings.inbound_dir = dir / "in";
  settings.refused_dir = dir / "no-such-refused";
  EXPECT_EQ(Receive(MakeMail("stranger@example.org", {{"=A.PKT", "a"}})), kReceiveTryLater);
  // Nor one whose damaged part makes it one to keep: its whole files wait too.
  EXPECT_EQ(Receive(MakeMail(kSender, {{"=A.PKT", "a"}, {"=B.PKT", "b"}}, false)), kReceiveTryLater);
  EXPECT_TRUE(Inbound().empty());
}

// A real full file system: a small tmpfs as the inbound.
class FullInboundTest : public ReceiveTest {
 protected:
  void SetUp() override {
    if (mount("braxolin-test", (dir / "in").c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
      GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) umount2((dir / "in").c_str(), MNT_DETACH);
  }
  bool mounted_ = false;
};

TEST_F(FullInboundTest, NothingHalfWrittenAndALaterTry) {
  dir.Write("in/KEEP.PKT", "kept");
  // The second file no longer fits after the first: neither stays.
  const std::string mail = MakeMail(kSender, {{"=ONE.PKT", Bytes(40000, 1)}, {"=TWO.PKT", Bytes(40000, 2)}});
  EXPECT_EQ(Receive(mail), kReceiveTryLater);
  EXPECT_TRUE(Logged("No space left on device")) << Log();
  EXPECT_FILES(Inbound(), (std::map<std::string, std::string>{{"KEEP.PKT", "kept"}}));
  // Through a pipe the mail itself no longer fits.
  EXPECT_EQ(ReceiveThroughPipe(mail), kReceiveTryLater);
  EXPECT_FILES(Inbound(), (std::map<std::string, std::string>{{"KEEP.PKT", "kept"}}));
  // Once there is room, the same mail goes in whole.
  umount2((dir / "in").c_str(), MNT_DETACH);
  mounted_ = false;
  EXPECT_EQ(Receive(mail), kReceiveHandled);
  EXPECT_EQ(Inbound().size(), 2u);
}

TEST_F(ReceiveTest, MaildirMailsMoveToCurOnceHandled) {
  for (const char* sub : {"md", "md/new", "md/cur", "md/tmp"}) mkdir((dir / sub).c_str(), 0755);
  dir.Write("md/new/1000.a.host", MakeMail(kSender, {{"=A.PKT", "a"}}));
  dir.Write("md/new/1001.b.host", MakeMail("stranger@example.org", {{"=B.PKT", "b"}}));
  dir.Write("md/new/1002.c.host", "not a mail at all\n");
  dir.Write("md/new/.hidden", MakeMail(kSender, {{"=H.PKT", "h"}}));

  // With the inbound missing, every mail waits in new/.
  settings.inbound_dir = dir / "missing";
  EXPECT_EQ(ReceiveMaildir(dir / "md", settings, log), kReceiveTryLater);
  EXPECT_EQ(Entries("md/new").size(), 4u);

  settings.inbound_dir = dir / "in";
  EXPECT_EQ(ReceiveMaildir(dir / "md", settings, log), kReceiveHandled) << Log();
  EXPECT_FILES(Inbound(), (std::map<std::string, std::string>{{"A.PKT", "a"}}));
  EXPECT_EQ(Refused().size(), 1u);
  std::vector<std::string> cur;
  for (const auto& [name, bytes] : Entries("md/cur")) cur.push_back(name);
  EXPECT_EQ(cur, (std::vector<std::string>{"1000.a.host:2,S", "1001.b.host:2,S", "1002.c.host:2,S"}));
  EXPECT_EQ(Entries("md/new").size(), 1u);  // the hidden one is no mail of the Maildir

  // A Maildir that is not there, or has no new/, asks for a later try; the
  // log names what is missing.
  EXPECT_EQ(ReceiveMaildir(dir / "none", settings, log), kReceiveTryLater);
  mkdir((dir / "bare").c_str(), 0755);
  EXPECT_EQ(ReceiveMaildir(dir / "bare", settings, log), kReceiveTryLater);
  EXPECT_NE(Log().find("-- Maildir " + dir / "bare/ cannot be read: " + dir / "bare/new/: No such file or directory"),
            std::string::npos)
      << Log();
}

TEST(DashLines, CountedAcrossTheBlocksTheyAreReadIn) {
  // Line starts on either side of the 64 KiB cut, and one at the end.
  for (std::size_t k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    const std::string mail = "--a\n" + std::string(65536 - k, 'x') + "\n--b\n-- c\n-x\n--";
    const int fd = memfd_create("mail", MFD_CLOEXEC);
    ASSERT_EQ(write(fd, mail.data(), mail.size()), static_cast<ssize_t>(mail.size()));
    EXPECT_EQ(DashLinesUpTo(fd, 100), 4u);
    EXPECT_EQ(DashLinesUpTo(fd, 2), 2u);
    close(fd);
  }
}

}  // namespace
