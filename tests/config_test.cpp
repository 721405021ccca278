/*
 * Checks how the text of a configuration becomes settings, from splitting a line into words up to
 * a whole run of the program's form. Some tests give text straight to ParseConfiguration and look
 * at the values and problems it returns. Others write a file into a directory of their own and run
 * the form, which also shows the messages and whether the run failed. The expected values record
 * the limits of the settings: words and names are cut, numbers wrap to their field's width, and
 * directories are brought to a uniform spelling.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "config/configuration.h"
#include "config/words.h"
#include "platform/error.h"
#include "platform/files.h"
#include "support/program_dir.h"
#include "support/temp_dir.h"
#include "support/working_directory.h"

namespace {

// Words are counted from 1, and a number with no word behind it, 0 or one past the last, gives an
// empty string. GetWord cuts a word to 80 characters; GetPathWord has no such limit, which is why
// long directory names need it. DeleteWord leaves the blanks that followed the deleted word, so
// its caller has to strip them.
TEST(Words, GetWordAndDeleteWord) {
  EXPECT_EQ(GetWord("  KEY   value  more", 1), "KEY");
  EXPECT_EQ(GetWord("  KEY   value  more", 2), "value");
  EXPECT_EQ(GetWord("  KEY   value  more", 3), "more");
  EXPECT_EQ(GetWord("  KEY   value  more", 4), "");
  EXPECT_EQ(GetWord("KEY value", 0), "");
  EXPECT_EQ(GetWord("\tKEY\tvalue x", 1), "KEY") << "a tab separates words as a blank does";
  EXPECT_EQ(GetWord("\tKEY\tvalue x", 2), "value");
  EXPECT_EQ(GetWord("K " + std::string(100, 'a'), 2), std::string(80, 'a'));
  // A path is taken whole, also beyond the 254 characters of a line.
  EXPECT_EQ(GetPathWord("K\t" + std::string(300, 'a') + "\tnext", 2), std::string(300, 'a'));
  EXPECT_EQ(GetPathWord("K\t" + std::string(300, 'a') + "\tnext", 3), "next");
  // Only the first 254 characters count.
  const std::string long_line = std::string(250, 'x') + " abcdef";
  // 250 letters and one blank use up 251 of the 254 characters, which leaves three for the second
  // word.
  EXPECT_EQ(GetWord(long_line, 2), "abc");
  EXPECT_EQ(DeleteWord("REDIRECT  2:1/2  a@b  Joe Bloggs", 1), "  2:1/2  a@b  Joe Bloggs");
  EXPECT_EQ(StripLeadingBlanks("  \tx "), "x ");
}

TEST(Words, Numbers) {
  // The smallest value is written as -2147483647 - 1 because 2147483648 does not fit an int.
  // Hexadecimal words use the full 32 bits, so $FFFFFFFF is -1, although the same amount in
  // decimal would be out of range.
  struct Case {
    const char* word;
    std::int32_t value;
  } good[] = {{"0", 0}, {"+17", 17}, {"-1", -1}, {"$FF", 255}, {"$ff", 255}, {"2147483647", 2147483647},
              {"-2147483648", -2147483647 - 1}, {"$FFFFFFFF", -1}};
  for (const Case& c : good) EXPECT_EQ(ParseConfigNumber(c.word), c.value) << c.word;
  // Nine hexadecimal digits are too many, a lone $ has none, and blanks or tabs inside or after
  // the number are not skipped. The prefix 0x is not known here; $ is the one for hexadecimal.
  for (const char* bad : {"", "12a", "2147483648", "-2147483649", "$", "$123456789", "1 2", "5\t", "0x10"}) {
    try {
      ParseConfigNumber(bad);
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const BraxolinError& error) {
      EXPECT_EQ(error.what(), "'" + std::string(bad) + "' is not a valid integer value");
    }
  }
}

// One file exercises the key forms together: "=" or a tab in place of the blank, keys in lower
// case, and switches that need no value or ignore it. Since a key may appear twice, the order of
// the lines matters.
TEST(ReadConfiguration, KeysAndTheirStorage) {
  ProgramDirFixture fx;
  fx.WriteConfig({
      "; a comment",
      " ; not a comment, matches nothing",
      "",
      "outbound=d:\\fido\\out\\",
      "NETMAIL d:\\fido\\net",
      "FROM  Joe  Sysop ",
      "FROMEMAIL joe@example.org trailing words",
      "SUBJECT File $FILENAME$ = $FILESIZE$",
      "HOST mail.example.org",
      "AUTODIAL 2",
      "CONNECTTIME $10",
      "NETTIMEOUT 30",
      "BUSYTRIES 300",
      "BUSYPAUSE -1",
      "CONNECTTXT \"Verbunden mit \" rest",
      "FLOWREMAP e:\\ /srv/fido/",
      "MINIMUMFILES 2",
      "MINIMUMBYTES 5000",
      "PKT2TXT",
      "MSG2PKT anything",
      "MAILPAUSE 0",
      "UNKNOWNKEY 12",
      "NETTIMEOUT\t99",
      "charset=cp866",
  });
  fx.Run();
  const TConfiguration& f = fx.form->Config();
  EXPECT_EQ(f.OutboundDir, "D:\\FIDO\\OUT");
  // A slash is added to the netmail directory even when the name uses backslashes, while the
  // outbound above loses its trailing separator. Code that joins file names to these two must
  // treat them differently.
  EXPECT_EQ(f.NetmailDir, "D:\\FIDO\\NET/");
  // The name is the rest of the line: blanks before it are dropped, those inside and after it are
  // kept. The e-mail address below is a single word, so the text after it is ignored.
  EXPECT_EQ(f.FromName, "Joe  Sysop ");
  EXPECT_EQ(f.FromEMail, "joe@example.org");
  // An equals sign counts as a blank wherever it stands in the line, so " = " turns into three
  // blanks.
  EXPECT_EQ(f.MailSubject, "File $FILENAME$   $FILESIZE$");
  EXPECT_EQ(f.SmtpHost, "mail.example.org");
  EXPECT_EQ(f.AutoDial, 2);
  EXPECT_EQ(f.ConnectTime, 16);
  // The file sets NETTIMEOUT twice, first to 30; the later line wins.
  EXPECT_EQ(f.NetTimeout, 99) << "a tab separates the key from its value";
  // The value is kept in eight bits: 300 - 256 = 44. The pause below has sixteen, where -1 becomes
  // 65535. Neither is reported as an error.
  EXPECT_EQ(f.BusyTries, 44);
  EXPECT_EQ(f.BusyPause, 65535);
  EXPECT_EQ(f.ConnectText, "Verbunden mit ");
  EXPECT_EQ(f.FlowRemapFrom, "E:\\");
  EXPECT_EQ(f.FlowRemapTo, "/SRV/FIDO/");
  EXPECT_EQ(f.MinimumFiles, 2);
  EXPECT_EQ(f.MinimumBytes, 5000);
  EXPECT_TRUE(f.PktToText);
  EXPECT_TRUE(f.MsgToPkt);
  EXPECT_EQ(f.MailPause, 0);
  EXPECT_EQ(f.Charset, "cp866");
  // A configuration without the key starts with CP437. The value read above keeps the letter case
  // of the file.
  EXPECT_EQ(TConfiguration().Charset, "CP437");
}

TEST(ReadConfiguration, DirectoryValues) {
  struct Case {
    const char* line;
    const char* outbound;
    const char* netmail;
  } cases[] = {
      {"OUTBOUND D:\\", "D:\\", ""},
      {"NETMAIL D:\\", "", "D:\\/"},
      {"OUTBOUND /home/fido/out/", "/HOME/FIDO/OUT", ""},
      {"OUTBOUND /", "/", ""},
      {"NETMAIL /var/spool/fido/netmail", "", "/VAR/SPOOL/FIDO/NETMAIL/"},
      {"OUTBOUND /path with/blank", "/PATH", ""},
  };
  for (const Case& c : cases) {
    ProgramDirFixture fx;
    fx.WriteConfig({c.line});
    fx.Run();
    EXPECT_EQ(fx.form->Config().OutboundDir, c.outbound) << c.line;
    EXPECT_EQ(fx.form->Config().NetmailDir, c.netmail) << c.line;
  }
}

// An editor that aligns values with tabs: every key is read as with blanks.
TEST(ReadConfiguration, TabSeparatedLines) {
  ProgramDirFixture fx;
  // Longer than the 80 characters of an ordinary word, so the test fails if a directory or log
  // file is read with the short limit.
  const std::string deep = "/" + std::string(120, 'd') + "/" + std::string(80, 'o');  // 202 characters
  fx.WriteConfig({
      "OURZONE\t2",
      "OUTBOUND\t\t" + deep,
      "REDIRECT\t2:236/100\tsysop@example.org\tJoe Sysop",
      "FROM\tJoe Sysop",
      "SMTPPASSWORD\tsecret\t",
      "FLOWREMAP\te:\\\t/srv/files/",
      "BUSYMAXAGE\t90",
      "LOGFILE\t" + deep + "/log.txt",
  });
  fx.Run();
  const TConfiguration& f = fx.form->Config();
  EXPECT_EQ(f.OurZone, 2);
  EXPECT_EQ(f.OutboundDir, UpperCase(deep));
  ASSERT_EQ(f.RedirectCount(), 1);
  EXPECT_EQ(f.Redirect(1).Address, "2:236/100.0");
  EXPECT_EQ(f.Redirect(1).EMail, "sysop@example.org");
  EXPECT_EQ(f.Redirect(1).Name, "Joe Sysop");
  EXPECT_EQ(f.FromName, "Joe Sysop");
  // The tab after the password is a separator and must not become part of it.
  EXPECT_EQ(f.SmtpPassword, "secret");
  EXPECT_EQ(f.FlowRemapFrom, "E:\\");
  EXPECT_EQ(f.FlowRemapTo, "/SRV/FILES/");
  EXPECT_EQ(f.BusyMaxAge, 90);
  ASSERT_EQ(f.LogFiles.size(), 1u);
  // The log file's name keeps its letter case, unlike the outbound directory, which is compared in
  // upper case above.
  EXPECT_EQ(f.LogFiles[0], deep + "/log.txt");
}

// Relative names are taken from the configuration file's directory; the
// letter case is kept.
TEST(ReadConfiguration, ReceivingDirectories) {
  ProgramDirFixture fx;
  fx.WriteConfig({"OUTBOUND out", "INBOUND fido/In", "REFUSEDMAIL /var/spool/Refused"});
  fx.Run();
  EXPECT_EQ(fx.form->Config().InboundDir, fx.dir.path() + "fido/In");
  EXPECT_EQ(fx.form->Config().RefusedMailDir, "/var/spool/Refused");

  ProgramDirFixture unset;
  // INBOUND is absent and REFUSEDMAIL has no value. Both must stay empty: joined to the
  // configuration's directory, an empty name would stand for that directory itself and switch the
  // feature on.
  unset.WriteConfig({"OUTBOUND out", "REFUSEDMAIL"});
  unset.Run();
  EXPECT_EQ(unset.form->Config().InboundDir, "");
  EXPECT_EQ(unset.form->Config().RefusedMailDir, "");
}

// Read from elsewhere, a configuration's relative names still point beside
// it, in the directory's name as the system gives it: through a symbolic
// link, a ".." or another letter case, the same full names.
TEST(ReadConfiguration, RelativeNamesAreTakenFromTheFilesDirectoryWhereverTheProcessRuns) {
  TempDir node;
  node.Write("etc/BRAXOLIN.INI",
             "OUTBOUND out\r\nHEADERFILE header.txt\r\nSMTPPASSWORDFILE secret/pw\r\nSMTPCAFILE ca.pem\r\n"
             "INBOUND fido/In\r\nREFUSEDMAIL refused\r\nSEGMENTDIR ../segments\r\n");
  ASSERT_EQ(symlink((node / "etc").c_str(), (node / "link").c_str()), 0);
  TempDir elsewhere;
  // Keeps the process in another directory while the files are read, so a name resolved against
  // the working directory would show up as a wrong path.
  const ScopedWorkingDirectory away(elsewhere.path());
  // Four spellings of one file: direct, through the link, with "..", and in other letter case.
  // They must give the same names, since one node may be started in different ways.
  for (const std::string& file : {node / "etc/BRAXOLIN.INI", node / "link/BRAXOLIN.INI",
                                  node / "etc/../etc/braxolin.ini", node / "ETC/braxolin.ini"}) {
    SCOPED_TRACE(file);
    const TConfiguration c = ReadConfigurationFile(file).Config;
    const std::string beside = node / "etc/";
    EXPECT_EQ(c.HeaderFile, beside + "header.txt");
    EXPECT_EQ(c.SmtpPasswordFile, beside + "secret/pw");
    EXPECT_EQ(c.SmtpCaFile, beside + "ca.pem");
    EXPECT_EQ(c.InboundDir, beside + "fido/In");
    EXPECT_EQ(c.RefusedMailDir, beside + "refused");
    // A ".." in the value itself is kept as written; only the directory placed before it is
    // resolved.
    EXPECT_EQ(c.SegmentDir, beside + "../segments");
    EXPECT_EQ(c.OutboundDir, "OUT") << "the outbound stays as written";
  }
}

// The value is what stands between the quotes, or after the first one if the second is missing.
// Without quotes the whole line is taken, key included. An equals sign inside the quotes survives,
// unlike in other values, and the text is cut after 30 characters.
TEST(ReadConfiguration, ConnectTextForms) {
  struct Case {
    const char* line;
    const char* value;
  } cases[] = {
      {"CONNECTTXT \"Connected to \"", "Connected to "},
      {"CONNECTTXT \"only one quote", "only one quote"},
      {"CONNECTTXT no quotes", "CONNECTTXT no quotes"},
      {"CONNECTTXT=\"a=b\"", "a=b"},
      {"CONNECTTXT \"0123456789012345678901234567890123\"", "012345678901234567890123456789"},
  };
  for (const Case& c : cases) {
    ProgramDirFixture fx;
    fx.WriteConfig({c.line, "OUTBOUND out"});
    fx.Run();
    EXPECT_EQ(fx.form->Config().ConnectText, c.value) << c.line;
  }
}

TEST(ReadConfiguration, RedirectRows) {
  ProgramDirFixture fx;
  std::vector<std::string> lines = {
      "OUTBOUND out",
      "REDIRECT 100/200 early@example.org Early Bird",
      "OURZONE 2",
      "REDIRECT 236/100 sysop@example.org  Joe  Sysop",
      "REDIRECT 2:236/100.5 point@example.org",
      "REDIRECT 1:105/42@fidonet",
  };
  // With the four rows above this makes 264, more than the table takes. Reading stops counting at
  // 250, and the row without an address uses up one of these places, which leaves 249.
  for (int i = 0; i < 260; ++i) lines.push_back("REDIRECT 3:" + std::to_string(i) + "/1 x@y");
  fx.WriteConfig(lines);
  fx.Run();
  const TConfiguration& f = fx.form->Config();
  // The row without an e-mail address is read, counted and left out.
  ASSERT_EQ(f.RedirectCount(), 249);
  EXPECT_TRUE(fx.front.HasLine("** REDIRECT 1:105/42@fidonet.0: no e-mail address; not used")) << fx.front.Joined();
  // This row stands before OURZONE in the file, so its missing zone is filled with 0; the next one
  // comes after it and gets zone 2. A missing point becomes .0 in both.
  EXPECT_EQ(f.Redirect(1).Address, "0:100/200.0");
  EXPECT_EQ(f.Redirect(1).Name, "Early Bird");
  EXPECT_EQ(f.Redirect(2).Address, "2:236/100.0");
  EXPECT_EQ(f.Redirect(2).EMail, "sysop@example.org");
  EXPECT_EQ(f.Redirect(2).Name, "Joe  Sysop");
  EXPECT_EQ(f.Redirect(3).Address, "2:236/100.5");
  EXPECT_EQ(f.Redirect(3).EMail, "point@example.org");
  EXPECT_EQ(f.Redirect(3).Name, "");
  EXPECT_EQ(f.Redirect(4).Address, "3:0/1.0");
  // Row 4 is the first of the generated ones, with i = 0, so row 249 has i = 245.
  EXPECT_EQ(f.Redirect(249).Address, "3:245/1.0");
}

// A configuration that cannot be read is reported, and the run then goes on to find nothing to
// send, without the complaint about directories. A file that is read but names neither directory
// makes the run fail.
TEST(ReadConfiguration, MissingFileAndMissingDirectories) {
  {
    ProgramDirFixture fx;
    fx.form->SetParameters({"other.ini"});
    fx.Run();
    EXPECT_TRUE(fx.front.HasLine("-- Error reading configuration other.ini")) << fx.front.Joined();
    EXPECT_FALSE(fx.front.HasLine("** No Outbound or Netmail directory specified"));
    EXPECT_TRUE(fx.front.HasLine("-- Nothing to send")) << fx.front.Joined();
  }
  {
    ProgramDirFixture fx;
    fx.WriteConfig({"LOGFILE run.log", "HOST x"});
    fx.Run();
    EXPECT_TRUE(fx.form->RunFailed());
    // Compared by its beginning, as the rest of the line varies. The log is opened before the
    // directories are checked, so that the complaint is written to it too.
    EXPECT_EQ(fx.front.lines[3].rfind("== Logfile opened", 0), 0u);
    EXPECT_EQ(fx.front.lines[4], "** No Outbound or Netmail directory specified");
    EXPECT_NE(fx.dir.Read("run.log").find("** No Outbound or Netmail directory specified\r\n== Logfile closed"),
              std::string::npos);
  }
}

// A key without a value gives an empty word, which is no number. The error leaves Run() as an
// exception, yet the form must no longer count as running, and settings from the lines before it
// remain while those after it are not read.
TEST(ReadConfiguration, BadNumberEndsTheRunWithTheMessage) {
  ProgramDirFixture fx;
  fx.WriteConfig({"OUTBOUND out", "FROM Before", "CONNECTTIME", "FROM After"});
  try {
    fx.Run();
    FAIL() << "no error";
  } catch (const BraxolinError& error) {
    EXPECT_STREQ(error.what(), "'' is not a valid integer value");
  }
  EXPECT_EQ(fx.form->Config().FromName, "Before");
  EXPECT_FALSE(fx.form->Running());
}

// The second run uses the same form with a file that lacks the earlier keys. Each run must start
// from defaults; values merely overwritten by the new file would leave the old name and redirect
// in force.
TEST(ReadConfiguration, NothingCarriesOverBetweenRuns) {
  ProgramDirFixture fx;
  fx.WriteConfig({"OUTBOUND out", "FROM Joe", "PKT2TXT", "REDIRECT 1:2/3 a@b"});
  fx.Run();
  EXPECT_EQ(fx.form->Config().FromName, "Joe");
  fx.WriteConfig({"OUTBOUND out", "ConfigFileInLowerCaseStillOk 1"});
  fx.form->RequestStop();  // a Stop pressed between runs does not affect the next run
  fx.Run();
  EXPECT_EQ(fx.form->Config().FromName, "");
  EXPECT_FALSE(fx.form->Config().PktToText);
  EXPECT_EQ(fx.form->Config().RedirectCount(), 0);
  EXPECT_FALSE(fx.form->StopRequested());
}

// Windows editors begin a UTF-8 file with a byte order mark: the first line
// still counts.
TEST(ReadConfiguration, ByteOrderMarkBeforeTheFirstKey) {
  const TConfigurationReading reading = ParseConfiguration("\xEF\xBB\xBFOURZONE 5\r\nOUTBOUND out\r\n");
  EXPECT_EQ(reading.Config.OurZone, 5);
  EXPECT_EQ(ParseConfiguration("\xEF\xBB\xBF;OURZONE 5\r\n").Config.OurZone, 0) << "a comment stays one";
}

// The file is found under its lower-case name although the form looks for BRAXOLIN.INI, and a line
// feed alone ends a line.
TEST(ReadConfiguration, LfLineEndsAndLowerCaseFileName) {
  ProgramDirFixture fx;
  fx.dir.Write("braxolin.ini", "OUTBOUND out\nFROM Unix Editor\n");
  fx.Run();
  EXPECT_EQ(fx.form->Config().FromName, "Unix Editor");
}

// A mistyped mode must not fall back to a default, since the mail might then go out unencrypted.
TEST(ReadConfiguration, MisspeltTlsModeStopsTheRun) {
  ProgramDirFixture fx;
  fx.WriteConfig({"OUTBOUND out", "SMTPTLS STARTLS"});
  fx.Run();
  EXPECT_TRUE(fx.form->RunFailed());
  EXPECT_TRUE(fx.front.HasLine("** SMTPTLS must be NONE, STARTTLS or TLS"));
}

// Parses text directly, so no files are needed. The value YES is accepted in lower case, the name
// is one word, and a wrong value is collected in Problems for the caller instead of being thrown.
TEST(ReadConfiguration, DialogueKeys) {
  const TConfiguration plain = ParseConfiguration("OUTBOUND out\n").Config;
  EXPECT_FALSE(plain.SmtpEhlo);
  EXPECT_EQ(plain.HeloName, "");
  const TConfigurationReading set = ParseConfiguration("OUTBOUND out\nsmtpehlo=yes\nHELONAME fido.example.org extra\n");
  EXPECT_TRUE(set.Config.SmtpEhlo);
  EXPECT_EQ(set.Config.HeloName, "fido.example.org");
  EXPECT_TRUE(set.Problems.empty());
  const TConfigurationReading misspelt = ParseConfiguration("OUTBOUND out\nSMTPEHLO JA\n");
  EXPECT_EQ(misspelt.Problems, std::vector<std::string>{"** SMTPEHLO must be YES or NO"});
}

}  // namespace

namespace {

TEST(ReadConfiguration, AwkwardFiles) {
  {
    ProgramDirFixture fx;  // a directory where the file should be
    // Writing a file below this name creates BRAXOLIN.INI as a directory, so the name exists but
    // cannot be read as a file.
    fx.dir.Write("BRAXOLIN.INI/x", "");
    fx.Run();
    EXPECT_TRUE(fx.front.HasLine("-- Error reading configuration BRAXOLIN.INI")) << fx.front.Joined();
  }
  {
    ProgramDirFixture fx;  // CR-only line ends, binary bytes, no final line end
    const char text[] = "OUTBOUND out\rFROM A\x01\xff\0B\rSUBJECT last";
    // The size comes from the array, less its closing zero, because the text holds a zero byte in
    // the middle and would otherwise end there.
    fx.dir.Write("BRAXOLIN.INI", std::string(text, sizeof text - 1));
    fx.Run();
    EXPECT_EQ(fx.form->Config().OutboundDir, "OUT");
    // Control characters never reach a header.
    EXPECT_EQ(fx.form->Config().FromName, "A\xff" "B");
    EXPECT_EQ(fx.form->Config().MailSubject, "last");
  }
  {
    ProgramDirFixture fx;  // words come from the first 254 characters only
    fx.WriteConfig({"OUTBOUND out", "HOST " + std::string(245, ' ') + "abcdefgh", "FROM " + std::string(300, 'x')});
    fx.Run();
    // The key, its blank and 245 more blanks fill 250 characters, so four of the 254 are left for
    // the host name. The sender's name in the next check is limited by its own length of 79.
    EXPECT_EQ(fx.form->Config().SmtpHost, "abcd");
    EXPECT_EQ(fx.form->Config().FromName, std::string(79, 'x'));
  }
}

}  // namespace
