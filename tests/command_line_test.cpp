#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>

#include "app/command_line.h"
#include "support/temp_dir.h"

namespace {

CommandLine Parse(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "braxolin");
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLine, AutoSwitchAndFrontEndOptions) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> parameters;
    bool auto_mode;
    bool console;
  } cases[] = {
      {{}, {}, false, false},
      {{"/auto"}, {"/auto"}, true, false},
      {{"my.ini", "/Auto"}, {"my.ini", "/Auto"}, true, false},
      {{"/AUTO", "my.ini"}, {"/AUTO", "my.ini"}, true, false},
      {{"my.ini", "other", "/AUTO"}, {"my.ini", "other", "/AUTO"}, false, false},
      {{"--console", "my.ini", "--console", "/AUTO"}, {"my.ini", "/AUTO"}, true, true},
  };
  for (const Case& c : cases) {
    const CommandLine parsed = Parse(c.arguments);
    EXPECT_EQ(parsed.parameters, c.parameters);
    EXPECT_EQ(parsed.auto_mode, c.auto_mode);
    EXPECT_EQ(parsed.console, c.console);
  }
  EXPECT_TRUE(Parse({"x", "--help"}).help);
  EXPECT_TRUE(Parse({"--version"}).version);
}

TEST(CommandLine, ReceivingOptions) {
  const CommandLine one = Parse({"node.ini", "--receive"});
  EXPECT_TRUE(one.receive);
  EXPECT_FALSE(one.receive_maildir.has_value());
  EXPECT_EQ(one.parameters, std::vector<std::string>{"node.ini"});

  const CommandLine maildir = Parse({"--receive-maildir", "/AUTO", "node.ini"});
  EXPECT_EQ(maildir.receive_maildir, "/AUTO") << "the option's value is not a parameter";
  EXPECT_EQ(maildir.parameters, std::vector<std::string>{"node.ini"});
  EXPECT_FALSE(maildir.auto_mode);

  EXPECT_EQ(Parse({"node.ini", "--receive-maildir"}).receive_maildir, "");
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the real program on the console with the configuration file.
Outcome RunConsole(const TempDir& dir, const std::string& config, const std::string& extra = "") {
  const std::string command = std::string(BRAXOLIN_BINARY) + " --console " + dir.path() + config + " " + extra +
                              " >" + dir.path() + "out.txt 2>" + dir.path() + "err.txt </dev/null";
  const int raw = std::system(command.c_str());
  Outcome outcome;
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  outcome.out = dir.Read("out.txt");
  outcome.err = dir.Read("err.txt");
  return outcome;
}

TEST(ConsoleProgram, ExitStatusTellsHowTheRunEnded) {
  TempDir dir;
  dir.Write("nothing.ini", "NETMAIL " + dir.path() + "netmail\n");
  dir.Write("netmail/readme.txt", "x");
  dir.Write("nodirs.ini", "FROM nobody\n");
  dir.Write("badnumber.ini", "OUTBOUND out\nNETTIMEOUT 1x\n");

  const Outcome nothing = RunConsole(dir, "nothing.ini");
  EXPECT_EQ(nothing.status, 0) << nothing.out << nothing.err;
  EXPECT_EQ(nothing.out.rfind("\n\n-- Reading configuration...\n", 0), 0u) << nothing.out;
  EXPECT_NE(nothing.out.find("-- Nothing to send\n"), std::string::npos) << nothing.out;

  const Outcome nodirs = RunConsole(dir, "nodirs.ini");
  EXPECT_EQ(nodirs.status, 1);
  EXPECT_NE(nodirs.out.find("** No Outbound or Netmail directory specified\n"), std::string::npos);

  const Outcome bad = RunConsole(dir, "badnumber.ini");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "'1x' is not a valid integer value.\n");

  const Outcome missing = RunConsole(dir, "absent.ini");
  EXPECT_EQ(missing.status, 0);
  EXPECT_NE(missing.out.find("-- Error reading configuration " + dir.path() + "absent.ini\n"), std::string::npos);
}

TEST(ConsoleProgram, AutoModeEndsWithTheShutdownLine) {
  TempDir dir;
  dir.Write("auto.ini", "NETMAIL " + dir.path() + "netmail\n");
  const Outcome outcome = RunConsole(dir, "auto.ini", "/auto");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(outcome.out.find("-- Nothing to send\n-- Automatic shutdown\n"), std::string::npos) << outcome.out;
}

}  // namespace
