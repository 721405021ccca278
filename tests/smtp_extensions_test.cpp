// The pieces of the extended dialogue that need no server: what EHLO
// announces, the AUTH lines and their echo, the password file, and the
// message size estimate that holds oversized files back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mime/base64.h"
#include "delivery/message_size.h"
#include "smtp/server_extensions.h"
#include "smtp/smtp_login.h"
#include "support/program_dir.h"
#include "support/working_directory.h"

namespace {

TEST(EhloReply, AnnouncedExtensions) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    bool starttls, plain, login, size_announced;
    std::uint64_t size;
  };
  const Case cases[] = {
      {"typical submission port",
       {"250-mail.example.org Hello", "250-PIPELINING", "250-SIZE 35882577", "250-STARTTLS",
        "250-AUTH LOGIN PLAIN XOAUTH2", "250 HELP"},
       true, true, true, true, 35882577},
      {"lower case and the old AUTH= form",
       {"250-host", "250-starttls", "250-auth=login", "250 size"},
       true, false, true, true, 0},
      {"AUTH= with further mechanisms", {"250-host", "250 AUTH=PLAIN LOGIN"}, false, true, true, false, 0},
      {"the greeting line announces nothing", {"250 STARTTLS"}, false, false, false, false, 0},
      {"a refusal announces nothing", {"502 5.5.2 EHLO not implemented"}, false, false, false, false, 0},
      {"a refusal after continuation lines", {"250-host", "250-STARTTLS", "554 go away"}, false, false, false, false, 0},
      {"SIZE with garbage counts as no limit", {"250-host", "250 SIZE 12abc"}, false, false, false, true, 0},
      {"keywords only match whole words", {"250-host", "250-STARTTLSX", "250 AUTH CRAM-MD5 PLAINX"},
       false, false, false, false, 0},
      {"no extensions at all", {"250 host"}, false, false, false, false, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const TServerExtensions found = ParseEhloReply(MakeReply(test.lines));
    EXPECT_EQ(found.StartTls, test.starttls);
    EXPECT_EQ(found.AuthPlain, test.plain);
    EXPECT_EQ(found.AuthLogin, test.login);
    EXPECT_EQ(found.SizeAnnounced, test.size_announced);
    EXPECT_EQ(found.SizeLimit, test.size);
  }
}

TEST(Base64Text, StandardVectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {std::string("\0\xff\xfe", 3), "AP/+"},
  };
  for (const auto& [bytes, text] : vectors) EXPECT_EQ(EncodeBase64(bytes), text);
}

TEST(SmtpLogin, CommandsAndTheirEcho) {
  // RFC 4616: NUL, user, NUL, password.
  EXPECT_EQ(AuthPlainCommand("sysop", "Pa55:w0rd!"), "AUTH PLAIN " + EncodeBase64(std::string("\0sysop\0Pa55:w0rd!", 17)));
  EXPECT_EQ(AuthPlainCommand("tim", "tanstaaftanstaaf"), "AUTH PLAIN AHRpbQB0YW5zdGFhZnRhbnN0YWFm");
  EXPECT_EQ(AuthPlainEcho(), "AUTH PLAIN ****");
  EXPECT_EQ(AuthLoginAnswer("sysop"), "c3lzb3A=");

  TServerExtensions offered;
  EXPECT_EQ(ChooseAuthMechanism(offered, SmtpAuthMode::kAutomatic), TAuthMechanism::kNone);
  offered.AuthLogin = true;
  EXPECT_EQ(ChooseAuthMechanism(offered, SmtpAuthMode::kAutomatic), TAuthMechanism::kLogin);
  offered.AuthPlain = true;
  EXPECT_EQ(ChooseAuthMechanism(offered, SmtpAuthMode::kAutomatic), TAuthMechanism::kPlain);
}

// SMTPAUTH names the one mechanism to use: never another in its place, and
// the token mechanisms never by themselves.
TEST(SmtpLogin, NamedMechanismOnlyWhenOffered) {
  const TServerExtensions all = ParseEhloReply(
      MakeReply({"250-braxolin-test", "250-AUTH LOGIN xoauth2", "250 AUTH=PLAIN OAUTHBEARER"}));
  TServerExtensions tokens_only;
  tokens_only.AuthXOAuth2 = tokens_only.AuthOAuthBearer = true;
  const struct {
    SmtpAuthMode wanted;
    TAuthMechanism with_all;
    TAuthMechanism with_tokens_only;
  } cases[] = {
      {SmtpAuthMode::kAutomatic, TAuthMechanism::kPlain, TAuthMechanism::kNone},
      {SmtpAuthMode::kPlain, TAuthMechanism::kPlain, TAuthMechanism::kNone},
      {SmtpAuthMode::kLogin, TAuthMechanism::kLogin, TAuthMechanism::kNone},
      {SmtpAuthMode::kXOAuth2, TAuthMechanism::kXOAuth2, TAuthMechanism::kXOAuth2},
      {SmtpAuthMode::kOAuthBearer, TAuthMechanism::kOAuthBearer, TAuthMechanism::kOAuthBearer},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(AuthModeName(test.wanted));
    EXPECT_EQ(ChooseAuthMechanism(all, test.wanted), test.with_all);
    EXPECT_EQ(ChooseAuthMechanism(tokens_only, test.wanted), test.with_tokens_only);
  }
}

class PasswordSource : public ::testing::Test, public ProgramDirFixture {
 protected:
  TConfiguration config;
  std::string Find(bool expect_found) {
    std::string password = "stale";
    StopToken stop;
    EXPECT_EQ(FindSmtpPassword(config, form->RunLog(), EventWait{env, stop}, password), expect_found)
        << front.Joined();
    return password;
  }
  bool LogMentions(const std::string& text) const { return front.Joined().find(text) != std::string::npos; }
};

TEST_F(PasswordSource, FileHoldsOnlyThePasswordWithoutItsLineEnd) {
  const char* contents[] = {"Pa55 w0rd\n", "Pa55 w0rd\r\n", "Pa55 w0rd", "Pa55 w0rd\n\n"};
  for (const char* content : contents) {
    dir.Write("secret", content);
    chmod((dir / "secret").c_str(), 0600);
    config.SmtpPasswordFile = dir / "secret";
    config.SmtpPassword = "from-the-ini";  // the file wins
    EXPECT_EQ(Find(true), "Pa55 w0rd");
  }
  EXPECT_TRUE(front.lines.empty()) << front.Joined();
}

TEST_F(PasswordSource, FileReadableByOthersIsWarnedAbout) {
  for (const mode_t mode : {0640, 0604}) {
    front.lines.clear();
    dir.Write("secret", "hunter2\n");
    chmod((dir / "secret").c_str(), mode);
    config.SmtpPasswordFile = dir / "secret";
    EXPECT_EQ(Find(true), "hunter2");
    ASSERT_EQ(front.lines.size(), 1u);
    EXPECT_EQ(front.lines[0], "** SMTPPASSWORDFILE " + (dir / "secret") +
                                  " can be read by other users; make it private (chmod 600)");
  }
  EXPECT_FALSE(LogMentions("hunter2"));
}

TEST_F(PasswordSource, MissingOrEmptyPasswordIsAConfigurationProblem) {
  config.SmtpPasswordFile = dir / "nonexistent";
  Find(false);
  EXPECT_TRUE(front.HasLine("** Cannot read SMTPPASSWORDFILE " + (dir / "nonexistent") + ": No such file or directory"))
      << front.Joined();

  front.lines.clear();
  dir.Write("empty", "\n");
  chmod((dir / "empty").c_str(), 0600);
  config.SmtpPasswordFile = dir / "empty";
  EXPECT_EQ(Find(false), "");
  EXPECT_TRUE(front.HasLine("** SMTPUSER needs a password (SMTPPASSWORD, SMTPPASSWORDFILE or SMTPPASSWORDCOMMAND)")) << front.Joined();

  front.lines.clear();
  config.SmtpPasswordFile.clear();
  config.SmtpPassword = "inline";
  EXPECT_EQ(Find(true), "inline");
  config.SmtpPassword.clear();
  Find(false);
}

TEST_F(PasswordSource, CommandGivesTheFirstLineOfItsOutput) {
  dir.Write("helper", "#!/bin/sh\necho \"tok-$1-$2\"; echo second line; echo said nothing >&2\n");
  chmod((dir / "helper").c_str(), 0755);
  std::string quoted_dir = "'" + dir / "" + "'";
  config.SmtpPasswordCommand = quoted_dir + "helper \"a b\"   c";
  config.SmtpPasswordFile = dir / "nonexistent";  // the command wins
  config.SmtpPassword = "from-the-ini";
  EXPECT_EQ(Find(true), "tok-a b-c");
  EXPECT_TRUE(front.lines.empty()) << front.Joined();
}

// The command runs in the run's directory, wherever the process is: a
// relative command and the relative names it uses are found there.
TEST_F(PasswordSource, CommandRunsInTheRunsDirectory) {
  dir.Write("bin/helper", "#!/bin/sh\necho \"$(cat token)@$(pwd -P)\"\n");
  chmod((dir / "bin/helper").c_str(), 0755);
  dir.Write("token", "tok\n");
  config.RunDirectory = dir.path();
  config.SmtpPasswordCommand = "bin/helper";
  TempDir elsewhere;
  const ScopedWorkingDirectory away(elsewhere.path());
  EXPECT_EQ(Find(true), "tok@" + std::filesystem::canonical(dir.path()).string());
  EXPECT_TRUE(front.lines.empty()) << front.Joined();
}

// A command that cannot give a secret ends the search with its reason; the
// reason names the status and the first line it wrote on standard error.
TEST_F(PasswordSource, CommandThatGivesNoSecret) {
  const struct {
    const char* name;
    const char* script;
    std::string line;
  } cases[] = {
      {"fails", "echo partial-s3cr3t; echo refresh token expired >&2; echo more >&2; exit 3",
       "** SMTPPASSWORDCOMMAND failed (exit status 3: refresh token expired)"},
      {"killed", "kill -9 $$", "** SMTPPASSWORDCOMMAND failed (ended by signal 9)"},
      {"prints nothing", "exit 0", "** SMTPPASSWORDCOMMAND printed no secret on its first line"},
      {"prints an empty first line", "echo; echo s3cr3t-on-line-two",
       "** SMTPPASSWORDCOMMAND printed no secret on its first line"},
      {"hangs", "echo early-s3cr3t; exec sleep 30", "** SMTPPASSWORDCOMMAND gave no answer within 1 s and was ended"},
  };
  config.NetTimeout = 1;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    front.lines.clear();
    dir.Write("helper", std::string("#!/bin/sh\n") + test.script + "\n");
    chmod((dir / "helper").c_str(), 0755);
    config.SmtpPasswordCommand = dir / "helper";
    EXPECT_EQ(Find(false), "");
    EXPECT_EQ(front.lines, std::vector<std::string>{test.line});
    EXPECT_FALSE(LogMentions("s3cr3t")) << front.Joined();
  }

  front.lines.clear();
  config.SmtpPasswordCommand = dir / "nonexistent";
  Find(false);
  EXPECT_EQ(front.lines, std::vector<std::string>{"** SMTPPASSWORDCOMMAND cannot start " + (dir / "nonexistent") +
                                                  ": No such file or directory"});
  // A stop ends the wait at once and says nothing.
  front.lines.clear();
  config.SmtpPasswordCommand = dir / "helper";
  dir.Write("helper", "#!/bin/sh\nexec sleep 30\n");
  config.NetTimeout = 60;
  std::string password;
  StopToken stop;
  stop.Request();
  EXPECT_FALSE(FindSmtpPassword(config, form->RunLog(), EventWait{env, stop}, password));
  EXPECT_TRUE(front.lines.empty()) << front.Joined();

  front.lines.clear();
  config.SmtpPasswordCommand = "\"unclosed";
  Find(false);
  EXPECT_EQ(front.lines, std::vector<std::string>{
                             "** SMTPPASSWORDCOMMAND is not a command (an empty line or an unclosed quote)"});
}

class MessageSize : public ::testing::Test, public ProgramDirFixture {
 protected:
  TConfiguration config;
  TSendEntry Entry(TSendKind kind, std::size_t bytes) {
    dir.Write("file", std::string(bytes, 'x'));
    TSendEntry entry;
    entry.Kind = kind;
    entry.FileName = dir / "file";
    return entry;
  }
};

TEST_F(MessageSize, EstimateIsNeverBelowTheEncodedBody) {
  for (const std::size_t bytes : {0, 1, 56, 57, 58, 100000}) {
    SCOPED_TRACE(bytes);
    // 76 characters and CR LF per 57 bytes, one more (shorter or empty) line.
    const std::int64_t base64 = static_cast<std::int64_t>(bytes / 57 + 1) * 78;
    EXPECT_GE(EstimateMessageSize(config, Entry(TSendKind::kFlowFile, bytes)), base64);
    EXPECT_GE(EstimateMessageSize(config, Entry(TSendKind::kMsgPacket, bytes)), base64);
    EXPECT_GE(EstimateMessageSize(config, Entry(TSendKind::kMsgText, bytes)), static_cast<std::int64_t>(2 * bytes));
  }
}

TEST_F(MessageSize, TextFormsAndTheHeaderFileCount) {
  const std::int64_t as_file = EstimateMessageSize(config, Entry(TSendKind::kPacket, 300000));
  config.PktToText = true;
  EXPECT_GT(EstimateMessageSize(config, Entry(TSendKind::kPacket, 300000)), as_file);

  const std::int64_t without_header = EstimateMessageSize(config, Entry(TSendKind::kFlowFile, 1000));
  dir.Write("HEADER.TXT", std::string(5000, 'h'));
  config.HeaderFile = dir / "HEADER.TXT";
  EXPECT_GE(EstimateMessageSize(config, Entry(TSendKind::kFlowFile, 1000)), without_header + 5000);

  TSendEntry gone;
  gone.Kind = TSendKind::kFlowFile;
  gone.FileName = dir / "missing";
  EXPECT_GT(EstimateMessageSize(config, gone), 0);
}

}  // namespace
