// Runs driven through the real window: the Run button, the error box, the
// buttons during a run, the unattended mode and the file buttons.
#include <unistd.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdlib>
#include <string>

#include "gui/about_form.h"
#include "gui/support/window_fixture.h"
#include "support/loopback.h"

namespace {

bool HasLine(const QStringList& lines, const QString& text) { return lines.contains(text); }

bool HasLineStarting(const QStringList& lines, const QString& start) {
  for (const QString& line : lines) {
    if (line.startsWith(start)) return true;
  }
  return false;
}

int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A mail server that takes connections (the kernel completes them from the
// listen queue) and never says a word, so a run waits for its greeting.
class SilentServer {
 public:
  SilentServer() { fd_ = ListenOnLoopback(8, &port_); }
  ~SilentServer() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class RunTest : public WindowTest {
 protected:
  RunTest() {
    dir.Write("OUT/.keep", "");
    window->show();
  }

  // A configuration with one packet queued for a node whose mail goes to a
  // server that never answers.
  void WriteWaitingConfig(const SilentServer& server) {
    dir.Write("OUT/00EC0064.OUT", std::string(100, 'P'));
    WriteConfig({"OURZONE 2", "OUTBOUND OUT", "REDIRECT 2:236/100 sysop@example.org Sysop",
                 "HOST 127.0.0.1:" + std::to_string(server.port()), "FROM Braxolin Test",
                 "FROMEMAIL test@example.org", "NETTIMEOUT 60", "LOGFILE LOG.TXT"});
  }

  // Presses the button after a short while, when the run should be waiting;
  // the flag tells whether a run was in progress then.
  void PressDuringRun(QPushButton* button, int milliseconds, bool* during_run) {
    After(window.get(), milliseconds, [this, button, during_run] {
      *during_run = window->Form().Running();
      button->click();
    });
  }
};

TEST_F(RunTest, RunClickShowsTheRunInThePaneAndTheLogFile) {
  WriteConfig({"OUTBOUND OUT", "LOGFILE LOG.TXT"});
  window->AddLogLine("-- a line from before");
  RunToTheEnd();

  const QStringList lines = PaneLines();
  ASSERT_GE(lines.size(), 6) << lines.join('\n').toStdString();
  EXPECT_EQ(lines.mid(0, 3), QStringList({"", "", "-- Reading configuration..."}));
  EXPECT_TRUE(lines[3].startsWith("== Logfile opened ")) << lines[3].toStdString();
  EXPECT_TRUE(HasLine(lines, "-- Nothing to send"));
  EXPECT_TRUE(lines[lines.size() - 2].startsWith("== Logfile closed "));
  EXPECT_EQ(lines.last(), "");
  EXPECT_FALSE(HasLine(lines, "-- a line from before"));
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->Form().StopRequested());
  EXPECT_EQ(CountOf(dir.Read("LOG.TXT"), "-- Nothing to send\r\n"), 1);

  RunToTheEnd();
  EXPECT_EQ(PaneLines().count("-- Reading configuration..."), 1);
  EXPECT_EQ(CountOf(dir.Read("LOG.TXT"), "-- Nothing to send\r\n"), 2);

  // The look after a run, for the operator's eye (not compared).
  window->SetField(Field::kTotalFiles, "3");
  window->SetField(Field::kFileName, "00EC0064.OUT");
  window->SetField(Field::kTimeout, "59");
  window->grab().save(BRAXOLIN_ARTIFACT_DIR "/braxolin_window.png");
  window->AboutForm()->grab().save(BRAXOLIN_ARTIFACT_DIR "/braxolin_about.png");
}

TEST_F(RunTest, UnhandledErrorShowsTheErrorBoxAndTheWindowStaysOpen) {
  WriteConfig({"OUTBOUND OUT", "CONNECTTIME x"});
  SeenMessageBox box;
  CloseNextMessageBox(&box);
  RunToTheEnd();

  EXPECT_TRUE(box.seen);
  EXPECT_EQ(box.title, "Braxolin");
  EXPECT_EQ(box.text, "'x' is not a valid integer value.");
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->Form().Running());

  WriteConfig({"OUTBOUND OUT"});
  RunToTheEnd();
  EXPECT_TRUE(HasLine(PaneLines(), "-- Nothing to send"));
}

TEST_F(RunTest, StopDuringAWaitEndsTheRunWithItsCleanUp) {
  SilentServer server;
  WriteWaitingConfig(server);
  bool during_run = false;
  PressDuringRun(window->Stop, 300, &during_run);
  QElapsedTimer clock;
  clock.start();
  RunToTheEnd();
  ASSERT_TRUE(during_run) << "the press came after the run";

  EXPECT_TRUE(window->Form().StopRequested());
  EXPECT_LT(clock.elapsed(), 30000) << "the run waited for its time-out";
  EXPECT_TRUE(HasLineStarting(PaneLines(), "== Logfile closed "));
  EXPECT_TRUE(window->isVisible());
}

TEST_F(RunTest, RunRequestDuringARunIsIgnored) {
  SilentServer server;
  WriteWaitingConfig(server);
  bool run_during_run = false;
  bool stop_during_run = false;
  PressDuringRun(window->Run, 300, &run_during_run);
  PressDuringRun(window->Stop, 600, &stop_during_run);
  RunToTheEnd();
  ASSERT_TRUE(run_during_run) << "the press came after the run";

  EXPECT_TRUE(stop_during_run);
  EXPECT_EQ(PaneLines().count("-- Reading configuration..."), 1);
  EXPECT_EQ(CountOf(dir.Read("LOG.TXT"), "== Logfile opened "), 1);
  EXPECT_EQ(CountOf(dir.Read("LOG.TXT"), "== Logfile closed "), 1);
}

TEST_F(RunTest, ExitDuringARunFinishesTheCleanUpAndClosesTheWindow) {
  SilentServer server;
  WriteWaitingConfig(server);
  bool during_run = false;
  PressDuringRun(window->ExitButton, 300, &during_run);
  RunToTheEnd();
  ASSERT_TRUE(during_run) << "the press came after the run";

  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(HasLine(PaneLines(), "-- Aborted"));
  EXPECT_TRUE(HasLineStarting(PaneLines(), "== Logfile closed "));
  EXPECT_EQ(CountOf(dir.Read("LOG.TXT"), "== Logfile closed "), 1);
}

TEST_F(RunTest, ClosingTheWindowDuringARunStopsTheRun) {
  SilentServer server;
  WriteWaitingConfig(server);
  bool during_run = false;
  After(window.get(), 300, [this, &during_run] {
    during_run = window->Form().Running();
    window->close();
  });
  RunToTheEnd();
  ASSERT_TRUE(during_run) << "the press came after the run";

  EXPECT_TRUE(window->Form().StopRequested());
  EXPECT_FALSE(HasLine(PaneLines(), "-- Aborted"));
  EXPECT_EQ(CountOf(dir.Read("LOG.TXT"), "== Logfile closed "), 1);
}

TEST_F(RunTest, ExitWhileIdleShowsAbortedAndCloses) {
  window->ExitButton->click();
  EXPECT_EQ(PaneLines(), QStringList({"-- Aborted"}));
  EXPECT_FALSE(window->isVisible());
}

TEST_F(RunTest, FileButtonsOpenTheConfigurationAndTheFixedFilesOfItsDirectory) {
  dir.Write("header.txt", "Hello\r\n");
  dir.Write("conf/OTHER.INI", "OUTBOUND OUT\r\nLOGFILE OTHER.LOG\r\nHEADERFILE OTHER.TXT\r\n");
  TBraxolinWindow other_config({"conf/OTHER.INI"}, &env);
  OpenedFiles opened;
  other_config.Button1->click();
  other_config.Button2->click();
  other_config.LogfileButton->click();
  EXPECT_EQ(opened.paths, QStringList({QString::fromStdString(dir / "conf/OTHER.INI"),
                                       QString::fromStdString(dir / "conf/HEADER.TXT"),
                                       QString::fromStdString(dir / "conf/LOG.TXT")}));

  // The program in its own directory: its own three files.
  opened.paths.clear();
  WriteConfig({"OUTBOUND OUT"});
  window->Button1->click();
  window->Button2->click();
  window->LogfileButton->click();
  EXPECT_EQ(opened.paths, QStringList({QString::fromStdString(dir / "BRAXOLIN.INI"),
                                       QString::fromStdString(dir / "header.txt"),
                                       QString::fromStdString(dir / "LOG.TXT")}));
}

class AutoModeTest : public RunTest {
 protected:
  AutoModeTest() {
    window->hide();
    window->RunUnattended();
  }
};

TEST_F(AutoModeTest, ShowingStartsTheRunAndTheWindowClosesTwoSecondsAfter) {
  WriteConfig({"OUTBOUND OUT"});
  QElapsedTimer clock;
  clock.start();
  window->show();
  ASSERT_TRUE(WaitFor([this] { return !window->isVisible(); }, 15000));

  EXPECT_GE(clock.elapsed(), 1900);
  const QStringList lines = PaneLines();
  EXPECT_TRUE(HasLine(lines, "-- Nothing to send"));
  EXPECT_EQ(lines.last(), "-- Automatic shutdown");
}

TEST_F(AutoModeTest, AfterAnErrorTheAboutBoxStartsTheNextRunButTheErrorBoxDoesNot) {
  WriteConfig({"OUTBOUND OUT", "CONNECTTIME x"});
  SeenMessageBox box;
  CloseNextMessageBox(&box);
  window->show();
  ASSERT_TRUE(WaitFor([&box] { return box.seen; }, 5000));
  EXPECT_EQ(box.text, "'x' is not a valid integer value.");

  window->AddLogLine("-- marker");
  WaitFor([] { return false; }, 300);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(HasLine(PaneLines(), "-- marker")) << "closing the error box started a run";

  WriteConfig({"OUTBOUND OUT"});
  window->AboutButton->click();
  WaitFor([] { return false; }, 100);
  EXPECT_TRUE(HasLine(PaneLines(), "-- marker")) << "showing the About box started a run";
  window->AboutForm()->AboutClose->click();
  ASSERT_TRUE(WaitFor([this] { return !window->isVisible(); }, 15000));
  EXPECT_FALSE(HasLine(PaneLines(), "-- marker"));
  EXPECT_EQ(PaneLines().last(), "-- Automatic shutdown");
}

// The program itself: with a display and "/AUTO" it opens the window, runs
// at once and ends after the automatic shutdown.
TEST(ProgramTest, UnattendedWindowRunEndsTheProgram) {
  TempDir dir;
  dir.Write("OUT/.keep", "");
  dir.Write("AUTO.INI", "OUTBOUND " + (dir / "OUT") + "\r\nLOGFILE " + (dir / "LOG.TXT") + "\r\n");
  const std::string command = "QT_QPA_PLATFORM=offscreen DISPLAY=:0 timeout 60 " BRAXOLIN_BINARY " " +
                              (dir / "AUTO.INI") + " /auto >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  const std::string log = dir.Read("LOG.TXT");
  EXPECT_EQ(CountOf(log, "-- Nothing to send\r\n"), 1) << log;
  EXPECT_EQ(CountOf(log, "== Logfile closed "), 1) << log;
}

}  // namespace
