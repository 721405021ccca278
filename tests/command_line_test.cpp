/*
 * Checks how the program reads its command line and how it behaves when started with one, from two
 * sides. Parse hands argument lists to ParseCommandLine inside the test process and compares the
 * fields of the result. RunConsole and RunIn start the built binary through the shell, with
 * configuration files written to a temporary directory, and bring its exit status, standard output
 * and standard error back in an Outcome. Two tests use neither path: one asks the console front
 * end which log lines count as problems, the other drives a run inside the test process on a
 * made-up clock.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>

#include "app/command_line.h"
#include "app/console_frontend.h"
#include "support/program_dir.h"
#include "support/smtp_server.h"
#include "support/temp_dir.h"

namespace {

// The list is taken by value because the parser gets writable char pointers into these very
// strings. The program name has to be inserted before the pointers are collected, since an
// insertion can move the strings. The pointers die with this call, so the result must own its
// text. There is no null pointer after the last argument: the parser has to go by the count.
CommandLine Parse(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "braxolin");
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// The switch counts in either letter case, but only as the first or second parameter: in third
// place it stays an ordinary parameter. Options are taken out before places are counted, so in the
// last case /AUTO is the fourth argument yet the second parameter, and the mode is on. The switch
// itself remains in the parameter list.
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

// The directory may follow as the next argument or after an equals sign. A separate value is
// consumed with its option, which leaves /AUTO as the second parameter here and so still
// effective. A missing value and an empty one give the same error.
TEST(CommandLine, DryRunTakesADirectory) {
  const CommandLine separate = Parse({"my.ini", "--dry-run", "/tmp/mails", "/AUTO"});
  EXPECT_EQ(separate.dry_run_directory, "/tmp/mails");
  EXPECT_EQ(separate.parameters, (std::vector<std::string>{"my.ini", "/AUTO"}));
  EXPECT_TRUE(separate.auto_mode);
  EXPECT_EQ(Parse({"--dry-run=mails"}).dry_run_directory, "mails");
  EXPECT_TRUE(Parse({"--dry-run=mails"}).error.empty());
  EXPECT_EQ(Parse({"my.ini", "--dry-run"}).error, "--dry-run needs a directory");
  EXPECT_EQ(Parse({"--dry-run="}).error, "--dry-run needs a directory");
}

TEST(CommandLine, UnknownOptionsAreNotFileNames) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
    std::vector<std::string> parameters;
  } cases[] = {
      {{"-h"}, "unknown option -h", {}},
      {{"node.ini", "--verbose", "-x"}, "unknown option --verbose", {"node.ini"}},
      {{"--quiet", "node.ini", "/AUTO"}, "", {"node.ini", "/AUTO"}},
      {{"-", "./-odd.ini"}, "", {"-", "./-odd.ini"}},
      {{"--dry-run", "-weird-dir"}, "", {}},
  };
  // The failure message reads the first argument, so a case added here needs at least one.
  for (const Case& c : cases) {
    const CommandLine parsed = Parse(c.arguments);
    EXPECT_EQ(parsed.error, c.error) << c.arguments[0];
    EXPECT_EQ(parsed.parameters, c.parameters) << c.arguments[0];
  }
  EXPECT_TRUE(Parse({"--quiet"}).quiet);
}

// The leading mark alone does not decide. Lines starting with "--" or "<-" appear in both lists,
// so the text after the mark has to be looked at: "<- Error 550 no" is shown, "<- 250 OK" is not.
TEST(QuietConsole, ProblemLinesAreTheOnesShown) {
  for (const char* shown : {"** No Outbound or Netmail directory specified", "-- Error reading configuration x.ini",
                            "-- Could not delete /x: Read-only file system", "<- Error 550 no",
                            "-- /usr/sbin/sendmail did not finish within 5 seconds, aborting",
                            "<- sendmail exit status 75, temporary failure, the mail stays queued"}) {
    EXPECT_TRUE(ConsoleFrontEnd::ReportsProblem(shown)) << shown;
  }
  for (const char* kept : {"-- Nothing to send", "-- Message sent!", "-> MAIL FROM:<a@b>", "<- 250 OK",
                           "== Logfile opened 01-Jan-27 10:00  (x.log)",
                           "-- Another run is in progress (PID 7), nothing done"}) {
    EXPECT_FALSE(ConsoleFrontEnd::ReportsProblem(kept)) << kept;
  }
}

// The maildir option has three states: no value when it was not given, an empty string when it was
// given last with nothing after it, and otherwise the directory. Keeping the first two apart is
// what lets a forgotten directory be told from an option that was not used.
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

// An option that the chosen mode would pass over is a usage error.
TEST(CommandLine, OptionsOfAnotherModeAreRefused) {
  // An empty --sender value is accepted together with --receive, as the last case shows, so the
  // check must go by whether the option was given and not by whether its text is empty. The loop
  // prints the second argument on failure, so a case needs two or more.
  const struct {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {{"node.ini", "--sender", "a@b.c"}, "--sender goes with --receive"},
      {{"node.ini", "--receive-maildir", "md", "--sender", "a@b.c"}, "--sender goes with --receive"},
      {{"node.ini", "--receive-maildir"}, "--receive-maildir needs a directory"},
      {{"--receive", "--receive-maildir", "md"}, "give either --receive or --receive-maildir DIR"},
      {{"--dry-run", "mails", "--receive"}, "--dry-run does not go with --receive or --receive-maildir"},
      {{"--receive-maildir", "md", "--dry-run=mails"}, "--dry-run does not go with --receive or --receive-maildir"},
      {{"node.ini", "--receive", "--sender", ""}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.arguments).error, c.error) << c.arguments[1];
}

// The status stays at -1 for a command that did not exit normally. No real exit status, 0 to 255,
// equals it, so such an end fails whichever status a test expects.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the real program on the console with the configuration file.
Outcome RunConsole(const TempDir& dir, const std::string& config, const std::string& extra = "") {
  // The file name is joined straight to the path, which relies on dir.path() ending in a slash.
  // The extra arguments come after the configuration, so "/auto" lands in second place and a
  // trailing --dry-run is left without a value. Both output files are overwritten by the next run
  // in the same directory, which is why their text is copied into the Outcome at once.
  const std::string command = std::string(BRAXOLIN_BINARY) + " --console " + dir.path() + config + " " + extra +
                              " >" + dir.path() + "out.txt 2>" + dir.path() + "err.txt </dev/null";
  // This is a wait status and not the exit code itself: on Linux an exit with 2 arrives as 512, so
  // it has to be unpacked with the macros.
  const int raw = std::system(command.c_str());
  Outcome outcome;
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  outcome.out = dir.Read("out.txt");
  outcome.err = dir.Read("err.txt");
  return outcome;
}

// The statuses form a scale that scripts can rely on: 0 when the run went through, even with
// nothing to send; 1 when the configuration was read but names no directory to work on; 2 when it
// could not be read or holds a value that cannot be used.
TEST(ConsoleProgram, ExitStatusTellsHowTheRunEnded) {
  TempDir dir;
  dir.Write("nothing.ini", "NETMAIL " + dir.path() + "netmail\n");
  // The file is there to make the netmail directory exist. The same directory serves further down
  // as a configuration path that cannot be read.
  dir.Write("netmail/readme.txt", "x");
  dir.Write("nodirs.ini", "FROM nobody\n");
  dir.Write("badnumber.ini", "OUTBOUND out\nNETTIMEOUT 1x\n");

  const Outcome nothing = RunConsole(dir, "nothing.ini");
  EXPECT_EQ(nothing.status, 0) << nothing.out << nothing.err;
  // Searching backwards from position 0 can match only at the very start, so this is a test for a
  // prefix. The same form is used below wherever the rest of the text is left open.
  EXPECT_EQ(nothing.out.rfind("\n\n-- Reading configuration...\n", 0), 0u) << nothing.out;
  EXPECT_NE(nothing.out.find("-- Nothing to send\n"), std::string::npos) << nothing.out;

  const Outcome nodirs = RunConsole(dir, "nodirs.ini");
  EXPECT_EQ(nodirs.status, 1);
  EXPECT_NE(nodirs.out.find("** No Outbound or Netmail directory specified\n"), std::string::npos);

  const Outcome bad = RunConsole(dir, "badnumber.ini");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "'1x' is not a valid integer value.\n");
  EXPECT_NE(bad.out.find("** NETTIMEOUT in line 2 of " + dir.path() + "badnumber.ini cannot be read as a number\n"),
            std::string::npos)
      << "the log names the key and the line\n"
      << bad.out;

  const Outcome missing = RunConsole(dir, "absent.ini");
  EXPECT_EQ(missing.status, 2) << "the run went on with the defaults, but nothing could be done";
  EXPECT_NE(missing.out.find("-- Error reading configuration " + dir.path() + "absent.ini\n"), std::string::npos);
  EXPECT_NE(missing.out.find("-- Nothing to send\n"), std::string::npos) << missing.out;
  EXPECT_EQ(missing.err,
            "braxolin: cannot read the configuration " + dir.path() + "absent.ini: No such file or directory\n");

  const Outcome directory = RunConsole(dir, "netmail");
  EXPECT_EQ(directory.status, 2);
  EXPECT_EQ(directory.err, "braxolin: cannot read the configuration " + dir.path() + "netmail: Is a directory\n");
}

// A new operator's first start: no configuration named and none anywhere.
// The message says where the program looked.
TEST(ConsoleProgram, WithoutAnyConfigurationSaysWhereItLooked) {
  // That file is the last place searched. If it exists the program finds a configuration, and the
  // message expected here does not appear.
  if (access("/etc/braxolin/braxolin.ini", F_OK) == 0) GTEST_SKIP() << "this machine has /etc/braxolin/braxolin.ini";
  TempDir dir;
  dir.Write("home/readme.txt", "");
  // A copy is run so that the program's own directory is the temporary one. A BRAXOLIN.INI lying
  // beside the built binary would otherwise be picked up.
  std::filesystem::copy_file(BRAXOLIN_BINARY, dir / "braxolin", std::filesystem::copy_options::overwrite_existing);
  // No --console is given, so the display variables are removed to leave the program no screen for
  // a window. HOME and XDG_CONFIG_HOME point into the temporary directory to keep the
  // configuration of whoever runs the tests out of the search. The slash binds tighter than the
  // plus, so each path is complete before it is joined to the text.
  const std::string command = "cd " + dir.path() + " && env -u DISPLAY -u WAYLAND_DISPLAY HOME=" + dir / "home" +
                              " XDG_CONFIG_HOME=" + dir / "home/xdg" + " " + dir / "braxolin" + " >out.txt 2>err.txt";
  const int raw = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 2) << dir.Read("out.txt");
  EXPECT_EQ(dir.Read("err.txt"), "braxolin: cannot read the configuration " + dir / "BRAXOLIN.INI" +
                                     ": No such file or directory (none named on the command line, and no "
                                     "braxolin.ini in $XDG_CONFIG_HOME/braxolin/, ~/.config/braxolin/ or "
                                     "/etc/braxolin/)\n");

  // Asking for help succeeds without a configuration and still names the path that would have been
  // used.
  const std::string help = "cd " + dir.path() + " && env HOME=" + dir / "home" + " XDG_CONFIG_HOME=" +
                           dir / "home/xdg" + " " + dir / "braxolin" + " --help >out.txt 2>&1";
  EXPECT_EQ(std::system(help.c_str()), 0);
  EXPECT_NE(dir.Read("out.txt").find("\nConfiguration: " + dir / "BRAXOLIN.INI (not found)\n"), std::string::npos)
      << dir.Read("out.txt");
}

TEST(ConsoleProgram, DryRunDirectoryIsTakenFromWhereTheProgramStarted) {
  TempDir dir;
  // The file name is the node's address in hexadecimal: 00EC is 236 and 0064 is 100. It therefore
  // belongs to 2:236/100, the node that the REDIRECT line gives a mail address.
  dir.Write("out/00EC0064.OUT", std::string(60, '\0'));
  dir.Write("node.ini", "OURZONE 2\nOUTBOUND " + dir.path() +
                            "out\nFROMEMAIL sysop@example.org\nREDIRECT 2:236/100 first@example.org First\n");
  // The run itself works in the program's directory.
  const std::string command = "cd " + dir.path() + " && " + BRAXOLIN_BINARY + " --dry-run mails " + dir.path() +
                              "node.ini >out.txt 2>&1 </dev/null";
  const int raw = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << dir.Read("out.txt");
  // The relative name "mails" must be resolved before the run changes its directory, or the mail
  // would land beside the binary. The packet has to survive, because a dry run delivers nothing.
  EXPECT_TRUE(dir.Exists("mails/0001.eml")) << dir.Read("out.txt");
  EXPECT_TRUE(dir.Exists("out/00EC0064.OUT"));

  // A regular file is given where a directory is needed, so creating the directory fails whatever
  // rights the tests run with.
  const Outcome unusable = RunConsole(dir, "node.ini", "--dry-run " + dir.path() + "out/00EC0064.OUT");
  EXPECT_EQ(unusable.status, 2);
  EXPECT_EQ(unusable.err.rfind("Cannot create the directory " + dir.path() + "out/00EC0064.OUT/", 0), 0u)
      << unusable.err;

  const Outcome missing = RunConsole(dir, "node.ini", "--dry-run");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err.rfind("braxolin: --dry-run needs a directory\n", 0), 0u) << missing.err;
}

// Runs the real program from `directory` with the arguments; standard output
// and standard error kept apart.
Outcome RunIn(const TempDir& dir, const std::string& directory, const std::string& arguments) {
  // Unlike RunConsole this adds no --console, so the caller passes it when it is wanted. The
  // output files go to the top of the temporary directory and not into the directory the program
  // starts in, which keeps that one as the test prepared it.
  const std::string command = "cd " + dir / directory + " && " + BRAXOLIN_BINARY + " " + arguments + " >" +
                              dir.path() + "out.txt 2>" + dir.path() + "err.txt </dev/null";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, dir.Read("out.txt"), dir.Read("err.txt")};
}

TEST(ConsoleProgram, AnUnknownOptionGivesTheUsageAndStatusTwo) {
  TempDir dir;
  dir.Write("here/readme.txt", "");
  const Outcome outcome = RunIn(dir, "here", "-h");
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err.rfind("braxolin: unknown option -h\nUsage: braxolin [CONFIGFILE]", 0), 0u) << outcome.err;
  // A lock file of this name would show that the option had been taken for a configuration file
  // after all.
  EXPECT_FALSE(dir.Exists("here/-h.LCK"));
}

TEST(ConsoleProgram, ARelativeConfigurationIsTakenFromTheWorkingDirectory) {
  TempDir dir;
  dir.Write("node/node.ini", "NETMAIL " + dir / "netmail" + "\nLOGFILE node.log\n");
  dir.Write("netmail/readme.txt", "");
  const Outcome found = RunIn(dir, "node", "--console node.ini");
  EXPECT_EQ(found.status, 0) << found.out << found.err;
  EXPECT_EQ(found.out.find("-- Error reading configuration"), std::string::npos) << found.out;
  EXPECT_TRUE(dir.Exists("node/node.log")) << "the run works in its configuration's directory";

  // Not in the working directory: looked for beside the program, as before.
  const Outcome absent = RunIn(dir, "netmail", "--console node.ini");
  EXPECT_EQ(absent.status, 2);
  // The message repeats the name as it was typed, without a directory in front.
  EXPECT_NE(absent.out.find("-- Error reading configuration node.ini\n"), std::string::npos) << absent.out;
}

// For cron: silent on success; what went wrong on standard error; the
// whole log in LOGFILE.
TEST(ConsoleProgram, QuietKeepsTheLogInItsFileAndShowsProblemsOnly) {
  TempDir dir;
  // The out directory is not created, which supplies exactly one problem. The run still ends with
  // 0, so with --quiet it is the line on standard error that tells of it.
  dir.Write("node.ini", "OURZONE 2\nOUTBOUND " + dir / "out" + "\nLOGFILE " + dir / "node.log" +
                            "\nREDIRECT 2:236/100 node@example.org Node\n");
  const Outcome outcome = RunConsole(dir, "node.ini", "--quiet");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err.rfind("-- Outbound not available for 2:236/100.0 (", 0), 0u) << outcome.err;
  EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
  const std::string log = dir.Read("node.log");
  EXPECT_NE(log.find("-- Outbound not available for 2:236/100"), std::string::npos) << log;
  // The log file keeps the ordinary lines that standard error leaves out, and ends them with a
  // carriage return and a line feed.
  EXPECT_NE(log.find("-- Nothing to send\r\n"), std::string::npos) << log;

  // Two problems at once: the log file's directory does not exist, and no mail directory is
  // configured. Comparing the whole text also fixes their order and rules out further lines.
  dir.Write("bad.ini", "LOGFILE " + dir / "nowhere/node.log" + "\n");
  const Outcome problems = RunConsole(dir, "bad.ini", "--quiet");
  EXPECT_EQ(problems.out, "");
  EXPECT_EQ(problems.err, "** Could not open the log file " + dir / "nowhere/node.log" +
                              ": No such file or directory\n** No Outbound or Netmail directory specified\n");
}

// On a terminal the transfer fields are one status line on standard error,
// redrawn with a carriage return: on a narrow terminal it must not wrap, or
// every redraw leaves a row behind. The terminal is script(1)'s, 30 columns.
TEST(ConsoleProgram, TheStatusLineFitsTheTerminal) {
  TestSmtpServer server;
  TempDir dir;
  dir.Write("out/00EC0064.OUT", std::string(5000, 'p'));
  dir.Write("node.ini", "OURZONE 2\nOUTBOUND out\nREDIRECT 2:236/100 node@example.org Node\nFROMEMAIL me@example.org\n"
                        "MAILPAUSE 0\nHOST " + server.HostText() + "\n");
  // The width is set inside the terminal that script opens, before the program starts. Standard
  // output goes to a file, so terminal.txt records what was written to standard error. The -e
  // option makes script pass on the exit status of the command; without it the check below would
  // see the status of script itself.
  const std::string command = "cd " + dir.path() + " && script -qec 'stty cols 30; " + BRAXOLIN_BINARY +
                              " --console node.ini >out.txt' terminal.txt >/dev/null 2>&1 </dev/null";
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << dir.Read("out.txt");
  ASSERT_EQ(server.Messages().size(), 1u);
  const std::string terminal = dir.Read("terminal.txt");
  const std::string redraw = "\r\033[K";
  ASSERT_NE(terminal.find(redraw + "FilesSent=1"), std::string::npos) << terminal;
  // A row runs from one redraw to the next redraw or line feed, whichever comes first. The
  // position moves on inside the body, so the last row is still measured when no further redraw
  // follows; substr then cuts the oversized length at the end of the text. The limit is 29 on 30
  // columns, which leaves the last column free so that the cursor does not wrap.
  for (std::size_t at = terminal.find(redraw); at != std::string::npos;) {
    const std::size_t from = at + redraw.size();
    at = terminal.find(redraw, from);
    const std::string row = terminal.substr(from, std::min(at, terminal.find('\n', from)) - from);
    EXPECT_LE(row.size(), 29u) << row;
  }
}

TEST(ConsoleProgram, AutoModeEndsWithTheShutdownLine) {
  TempDir dir;
  dir.Write("auto.ini", "NETMAIL " + dir.path() + "netmail\n");
  const Outcome outcome = RunConsole(dir, "auto.ini", "/auto");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(outcome.out.find("-- Nothing to send\n-- Automatic shutdown\n"), std::string::npos) << outcome.out;
}

// The window keeps the result in view for two seconds; the console (and
// every front end that does not pause) ends as soon as the run is over.
TEST(AutomaticShutdown, OnlyAFrontEndThatPausesWaits) {
  for (const bool pauses : {false, true}) {
    ProgramDirFixture fx;
    fx.WriteConfig({"NETMAIL " + fx.dir.path() + "netmail"});
    fx.front.pauses_before_shutdown = pauses;
    std::int64_t now_ms = 0;
    int reads_after_shutdown = 0;
    // The clock moves by 500 ms with every reading, so no real time is spent: a wait of two
    // seconds needs at least 2000 / 500 = 4 readings. They are counted only while the shutdown
    // line is the last one, which leaves out readings made earlier in the run.
    fx.env.steady_clock = [&] {
      if (!fx.front.lines.empty() && fx.front.lines.back() == "-- Automatic shutdown") ++reads_after_shutdown;
      return now_ms += 500;
    };
    fx.form->SetUnattended(true);
    fx.Run();
    EXPECT_EQ(fx.front.lines.back(), "-- Automatic shutdown");
    EXPECT_TRUE(fx.front.closed);
    if (pauses) {
      EXPECT_GE(reads_after_shutdown, 4);  // two seconds of the steady clock
    } else {
      EXPECT_EQ(reads_after_shutdown, 0);
    }
  }
}

}  // namespace
