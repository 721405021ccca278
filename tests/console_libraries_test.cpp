// The console program loads no graphical library (only a receive loads the
// mail reader, GMime, and only a run that makes a mail loads OpenSSL):
// neither the program file
// (as ldd lists it) nor any console run, receiving, dry run or help, even
// with a display variable set; the dynamic linker's own record of the files
// it opened (LD_DEBUG=files) is checked. Only a start that opens the window
// loads the window library and Qt with it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "support/demo_node.h"
#include "support/smtp_server.h"
#include "support/temp_dir.h"

namespace {

const std::regex kGraphical("libQt|libX11|libxcb|libGL|libEGL|libOpenGL|libicu|libwayland|braxolin-window");

// Runs a shell command line, bounded by timeout(1); its exit status.
int Shell(const std::string& command) {
  const int raw = std::system(("timeout 60 " + command).c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Every file the dynamic linker wrote for the program's processes.
std::string LinkerRecords(const TempDir& dir) {
  std::string records;
  for (const std::string& name : EntryNames(dir.path()))
    if (name.rfind("ld.", 0) == 0) records += dir.Read(name);
  return records;
}

// The libraries loaded (a "file=" line for each), one per line.
std::string LoadedGraphical(const std::string& records) {
  static const std::regex kFile("file=([^ \\t]+)");
  std::string found;
  for (std::sregex_iterator line(records.begin(), records.end(), kFile), end; line != end; ++line) {
    const std::string file = (*line)[1];
    if (std::regex_search(file, kGraphical)) found += file + "\n";
  }
  return found;
}

struct Start {
  const char* what;
  std::string arguments;  // after the program, shell words
  std::string display;    // DISPLAY for the run, empty: none
  std::string input = "/dev/null";
  bool reads_mail = false;  // only then is GMime, in braxolin-receive.so, loaded
  bool makes_mail = false;  // a file is queued: only then is OpenSSL, in braxolin-tls.so, loaded
};

// Runs the program once under LD_DEBUG=files with the node of `dir`; returns
// the graphical libraries it loaded, one per line.
std::string GraphicalLibrariesOf(const Start& start, const TempDir& dir, int* status) {
  const std::string command = "env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                              (start.display.empty() ? std::string("-u DISPLAY") : "DISPLAY=" + start.display) +
                              " LD_DEBUG=files LD_DEBUG_OUTPUT=" + dir / "ld " + BRAXOLIN_BINARY + " " +
                              start.arguments + " <" + start.input + " >" + dir / "out.txt" + " 2>&1";
  *status = Shell(command);
  return LoadedGraphical(LinkerRecords(dir));
}

void WriteIdleNode(const TempDir& dir) {
  dir.Write("OUT/.keep", "");
  dir.Write("IN/.keep", "");
  dir.Write("braxolin.ini", "OUTBOUND " + (dir / "OUT") + "\r\nLOGFILE " + (dir / "LOG.TXT") + "\r\nINBOUND " +
                                (dir / "IN") +
                                "\r\nFROMEMAIL sysop@example.net\r\nREDIRECT 2:236/100 node@example.net Node\r\n");
  dir.Write("mail.eml", "From: someone@example.org\r\nTo: sysop@example.org\r\nSubject: hello\r\n\r\nHello.\r\n");
}

// A file queued for the node (whose zone, 2, has an outbound of its own):
// a run has a mail to make.
void QueueFile(const TempDir& dir) {
  dir.Write("FILE.TXT", "Hello.\r\n");
  dir.Write("OUT.002/00EC0064.FLO", dir / "FILE.TXT" + "\r\n");
}

TEST(ConsoleLibrariesTest, ProgramFileNeedsNoGraphicalLibrary) {
  TempDir dir;
  ASSERT_EQ(Shell(std::string("ldd ") + BRAXOLIN_BINARY + " >" + dir / "ldd.txt"), 0);
  const std::string listing = dir.Read("ldd.txt");
  EXPECT_NE(listing.find("libc.so"), std::string::npos) << listing;
  EXPECT_FALSE(std::regex_search(listing, kGraphical)) << listing;
}

TEST(ConsoleLibrariesTest, ConsoleStartsLoadNoGraphicalLibrary) {
  const std::vector<Start> starts = {
      {"help", "--help", ":987"},
      {"version", "--version", ":987"},
      {"run without a display", "@braxolin.ini /AUTO", ""},
      {"console run with a display", "--console @braxolin.ini /AUTO", ":987"},
      {"dry run", "--dry-run @dry @braxolin.ini", ":987"},
      {"receiving", "@braxolin.ini --receive", ":987", "@mail.eml", true},
      {"dry run of a queued file", "--dry-run @dry @braxolin.ini", ":987", "/dev/null", false, true},
  };
  for (const Start& start : starts) {
    SCOPED_TRACE(start.what);
    TempDir dir;
    WriteIdleNode(dir);
    if (start.makes_mail) QueueFile(dir);
    // "@name" is the node's file of that name.
    Start in_dir = start;
    in_dir.arguments = std::regex_replace(start.arguments, std::regex("@"), dir.path());
    in_dir.input = std::regex_replace(start.input, std::regex("@"), dir.path());
    int status = -1;
    EXPECT_EQ(GraphicalLibrariesOf(in_dir, dir, &status), "");
    EXPECT_NE(status, -1) << dir.Read("out.txt");
    EXPECT_NE(status, 124) << "timed out: " << dir.Read("out.txt");
    const std::string records = LinkerRecords(dir);
    EXPECT_NE(records.find("file="), std::string::npos) << "no record of the dynamic linker";
    EXPECT_EQ(records.find("file=libgmime") != std::string::npos, start.reads_mail);
    EXPECT_EQ(records.find("braxolin-receive.so") != std::string::npos, start.reads_mail);
    EXPECT_EQ(records.find("file=libssl") != std::string::npos, start.makes_mail);
    EXPECT_EQ(records.find("file=libcrypto") != std::string::npos, start.makes_mail);
    EXPECT_EQ(records.find("braxolin-tls.so") != std::string::npos, start.makes_mail);
  }
}

// A program without its receiving library (a copy on its own) leaves the
// mail with the mail server for a later try and says why.
TEST(ConsoleLibrariesTest, ReceivingWithoutItsLibraryLeavesTheMail) {
  if (access(BRAXOLIN_LIBRARY_DIR "/braxolin-receive.so", F_OK) == 0) {
    GTEST_SKIP() << "an installed receiving library would be found";
  }
  TempDir dir;
  WriteIdleNode(dir);
  ASSERT_EQ(Shell("cp " BRAXOLIN_BINARY " " + dir / "braxolin"), 0);
  const int status = Shell(dir / "braxolin" + " " + dir / "braxolin.ini" + " --receive <" + dir / "mail.eml" + " >" +
                           dir / "out.txt 2>&1");
  EXPECT_EQ(status, 75) << dir.Read("out.txt");
  EXPECT_NE(dir.Read("LOG.TXT").find("** Cannot load the receiving code (braxolin-receive.so is not installed), "
                                     "mail left for a later try"),
            std::string::npos)
      << dir.Read("LOG.TXT");
  EXPECT_EQ(Shell("test \"$(ls -A " + dir / "IN" + ")\" = .keep"), 0) << "something reached the inbound";
}

// Without its OpenSSL library a run that makes a mail ends with an error
// that names it, before anything is written.
TEST(ConsoleLibrariesTest, MailWithoutTheTlsLibraryEndsTheRunWithAnError) {
  if (access(BRAXOLIN_LIBRARY_DIR "/braxolin-tls.so", F_OK) == 0) {
    GTEST_SKIP() << "an installed TLS library would be found";
  }
  TempDir dir;
  WriteIdleNode(dir);
  QueueFile(dir);
  ASSERT_EQ(Shell("cp " BRAXOLIN_BINARY " " + dir / "braxolin"), 0);
  const int status = Shell(dir / "braxolin" + " --dry-run " + dir / "dry " + dir / "braxolin.ini >" +
                           dir / "out.txt 2>&1");
  EXPECT_EQ(status, 2) << dir.Read("out.txt");
  EXPECT_NE(dir.Read("out.txt").find("Cannot load the TLS and digest code (braxolin-tls.so is not installed)."),
            std::string::npos)
      << dir.Read("out.txt");
  EXPECT_EQ(Shell("test -z \"$(ls -A " + dir / "dry" + " 2>/dev/null)\""), 0) << "a mail was written";
}

// Without its OpenSSL library a run that will need it (a file mail's
// digest, or TLS) ends with the error before it hands anything over: the
// server sees no command, the sendmail command does not run, and the
// outbound stays as it was. A run that needs none of it still sends.
TEST(ConsoleLibrariesTest, SendingWithoutTheTlsLibraryEndsBeforeAnythingGoesOut) {
  if (access(BRAXOLIN_LIBRARY_DIR "/braxolin-tls.so", F_OK) == 0) {
    GTEST_SKIP() << "an installed TLS library would be found";
  }
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> settings;
    bool text_only;  // only 2.MSG, a stored message mailed as text, is queued
    bool needs_library;
  };
  const std::vector<Case> cases = {
      {"file mails over SMTP", {}, false, true},
      {"file mails to a sendmail command", {{"SENDMAIL", "@sendmail"}}, false, true},
      {"a text mail over STARTTLS", {{"SMTPTLS", "STARTTLS"}}, true, true},
      {"a text mail over SMTP", {}, true, false},
      {"a text mail to a sendmail command, SMTPTLS set", {{"SENDMAIL", "@sendmail"}, {"SMTPTLS", "TLS"}}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestSmtpServer server(TestSmtpServer::Mode::kPipelining);  // records every command
    DemoNode node;
    ASSERT_EQ(unlink((node.dir / "braxolin-tls.so").c_str()), 0);
    node.Set("HOST", server.HostText());
    node.dir.Write("sendmail", "#!/bin/sh\ncat >/dev/null && echo \"$@\" >\"$0.ran\"\n");
    ASSERT_EQ(chmod((node.dir / "sendmail").c_str(), 0755), 0);
    for (const auto& [key, value] : c.settings) {
      node.Set(key, std::regex_replace(value, std::regex("@"), node.dir.path() + "/"));
    }
    if (c.text_only) {
      for (const char* name : {"fido/netmail/1.MSG", "fido/outbound/00EC0064.FLO", "fido/outbound/00EC0064.OUT",
                               "fido/outbound/00EC00C8.CUT", "fido/outbound/00EC00C8.HLO"}) {
        ASSERT_EQ(unlink((node.dir / name).c_str()), 0) << name;
      }
    }
    std::map<std::string, std::string> before = node.Files();
    const ProgramRun run = node.Run();
    std::map<std::string, std::string> after = node.Files();
    const bool error = run.output.find("\nCannot load the TLS and digest code (braxolin-tls.so is not installed).\n") !=
                       std::string::npos;
    const bool handed_over = !server.Flights().empty() || after.count("sendmail.ran") != 0;
    if (c.needs_library) {
      EXPECT_EQ(run.status, 2) << run.output;
      EXPECT_TRUE(error) << run.output;
      EXPECT_EQ(run.output.find("Cannot load", run.output.find("Cannot load") + 1), std::string::npos)
          << "said twice: " << run.output;
      EXPECT_NE(after["LOG.TXT"].find("** Cannot load the TLS and digest code (braxolin-tls.so is not installed)\r\n"),
                std::string::npos)
          << after["LOG.TXT"];
      EXPECT_FALSE(handed_over) << run.output;
      EXPECT_TRUE(server.Messages().empty());
      for (auto* files : {&before, &after}) files->erase("LOG.TXT");
      EXPECT_EQ(after, before) << "the outbound changed";
    } else {
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_FALSE(error) << run.output;
      EXPECT_TRUE(handed_over) << run.output;
      EXPECT_NE(after["fido/netmail/2.MSG"], before["fido/netmail/2.MSG"]) << "the stored message is still queued";
    }
  }
}

#ifdef BRAXOLIN_HAS_WINDOW
// The check above sees a graphical library when one is loaded: a start that
// tries the window (a display variable naming no server) loads the window
// library and Qt, then runs on the console.
TEST(ConsoleLibrariesTest, WindowStartLoadsTheWindowLibrary) {
  TempDir dir;
  WriteIdleNode(dir);
  int status = -1;
  const std::string loaded = GraphicalLibrariesOf({"window", dir / "braxolin.ini", ":987"}, dir, &status);
  EXPECT_EQ(status, 0) << dir.Read("out.txt");
  EXPECT_NE(loaded.find("braxolin-window.so"), std::string::npos) << loaded;
  EXPECT_NE(loaded.find("libQt6Widgets"), std::string::npos) << loaded;
  EXPECT_NE(dir.Read("out.txt").find("-- Nothing to send"), std::string::npos) << dir.Read("out.txt");
}
#endif

}  // namespace
