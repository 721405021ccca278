// The operator window lives in a library of its own, braxolin-window.so,
// which the program loads only when it is to open the window. So a console
// run, --receive, --dry-run and --help never load Qt, X11 or GL, and a
// machine without a desktop needs none of them installed. The library runs
// on the program's own core (the program exports it).
#pragma once

#include <optional>
#include <string>

#include "app/command_line.h"

// The function the window library exports: opens the window and runs its
// event loop until the window closes; returns the program's exit status, or
// kNoWindow when the display cannot be opened (said in one line on standard
// error).
extern "C" int BraxolinWindowMain(int argc, char** argv, const CommandLine* command_line);
using WindowMainFunction = int (*)(int argc, char** argv, const CommandLine* command_line);
constexpr int kNoWindow = -1;

// The window library's file name (see platform/library_loader.h).
constexpr const char kWindowLibraryName[] = "braxolin-window.so";

// Loads the window library and runs the window. nullopt when there is no
// window: no library installed, or one that cannot be loaded (said on
// standard error), or a display that cannot be opened; the caller then runs
// on the console.
std::optional<int> RunWindowLibrary(int argc, char** argv, const CommandLine& command_line,
                                    const std::string& program_directory);
