// The command line: the front end's own options anywhere, then the
// positional parameters (a configuration file and "/AUTO").
#pragma once

#include <optional>
#include <string>
#include <vector>

struct CommandLine {
  bool help = false;
  bool version = false;
  bool console = false;
  bool receive = false;                         // "--receive": one mail on standard input
  std::optional<std::string> receive_maildir;  // "--receive-maildir DIR" ("" without DIR)
  std::vector<std::string> parameters;  // positional, in order
  bool auto_mode = false;               // "/AUTO" as parameter 1 or 2, any case
};

CommandLine ParseCommandLine(int argc, char** argv);
