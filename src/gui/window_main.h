// The program with its window: creates the application, the main window and
// the About box, and runs the event loop until the main window closes.
#pragma once

#include "app/command_line.h"

// Whether the window system that Qt would use can be reached. When it cannot,
// says so in one line on standard error and returns false, so that the
// program makes its run on the console instead.
bool DisplayOpens();

int RunWindow(int argc, char** argv, const CommandLine& command_line);
