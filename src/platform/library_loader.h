// The program's own libraries, braxolin-window.so, braxolin-receive.so and
// braxolin-tls.so, loaded only when their part is used: looked for beside
// the program (a build tree, a program unpacked into a directory of its
// own), then in the directory where the package installs them. They run on
// the program's own core (the program exports it).
#pragma once

#include <string>

// The first place that holds the library; empty: none.
std::string FindProgramLibrary(const std::string& name, const std::string& program_directory);

// Loads the library (never unloaded) and returns the function's address;
// nullptr, with the reason in `why`, when either cannot be had.
void* LoadProgramFunction(const std::string& path, const char* function, std::string* why);
