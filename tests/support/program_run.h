// A program (the real one, or a copy of it) making one console run, with extra environment variables
// (NAME=value, replacing the inherited ones of that name) and its standard
// output and error collected. Every run is bounded: a program still running
// after `seconds` is killed.
#pragma once

#include <string>
#include <vector>

struct ProgramRun {
  int status = -1;  // exit status; -1 when it was killed or could not run
  std::string output;
};

ProgramRun RunBraxolinConsole(const std::string& program, const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment = {}, int seconds = 120);
