// A copy of the bundled demonstration node (demo/: BRAXOLIN.INI, HEADER.TXT
// and the fido/ tree) in a temporary directory, with a copy of the program
// beside it (as demo/run does: the relative paths of BRAXOLIN.INI are taken
// from the program's directory). MAILPAUSE is 0 so that runs do not wait
// between mails.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/temp_dir.h"

class DemoNode {
 public:
  DemoNode();

  // Sets a key of BRAXOLIN.INI: its line (also a commented-out ";KEY" line)
  // is replaced, or the line is added at the end.
  void Set(const std::string& key, const std::string& value) const;
  std::string ConfigPath() const { return dir / "BRAXOLIN.INI"; }

  // One console run of the node's program: the options, then BRAXOLIN.INI.
  ProgramRun Run(std::vector<std::string> options = {}, const std::vector<std::string>& environment = {},
                 int seconds = 120) const;

  // Every file of the node (relative path and bytes).
  std::map<std::string, std::string> Files() const;

  TempDir dir;
};
