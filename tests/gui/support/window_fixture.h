// A program directory with a BRAXOLIN.INI and the real operator window on it,
// plus helpers to let the event loop run while a test waits.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/braxolin_window.h"
#include "support/temp_dir.h"

class WindowTest : public ::testing::Test {
 protected:
  WindowTest();
  ~WindowTest() override;

  // Writes BRAXOLIN.INI (lines joined with "\r\n").
  void WriteConfig(const std::vector<std::string>& lines) const;
  // The log pane's lines.
  QStringList PaneLines() const;

  TempDir dir;
  std::unique_ptr<TBraxolinWindow> window;
};

// Lets the event loop run until the condition holds or the time is up;
// returns whether it holds.
bool WaitFor(const std::function<bool()>& condition, int milliseconds);

// Runs the action from the event loop once the delay has passed.
void After(int milliseconds, std::function<void()> action);

struct SeenMessageBox {
  bool seen = false;
  QString title;
  QString text;
};
// Watches for the next message box, records it and closes it.
void CloseNextMessageBox(SeenMessageBox* box);
