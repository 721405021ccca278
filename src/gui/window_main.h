// The program with its window: creates the application, the main window and
// the About box, and runs the event loop until the main window closes.
#pragma once

#include "app/command_line.h"

int RunWindow(int argc, char** argv, const CommandLine& command_line);
