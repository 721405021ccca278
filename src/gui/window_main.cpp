#include "gui/window_main.h"

#include <QApplication>

#include "app/braxolin.h"
#include "gui/braxolin_window.h"

// The stopwatches are already running (the program's first step). Under
// AutoMode the window's activation starts the run, and the run closes the
// window when it ends.
int RunWindow(int argc, char** argv, const CommandLine& command_line) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("Braxolin");
  QApplication::setApplicationDisplayName("Braxolin");
  TBraxolinWindow window(command_line.parameters);
  if (AutoMode) window.HookRunToActivation();
  window.show();
  return QApplication::exec();
}
