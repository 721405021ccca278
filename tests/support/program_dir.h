// A temporary program directory with a BRAXOLIN.INI, and a run state whose
// front end records what the run shows and whose Env names that directory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/braxolin.h"
#include "support/recording_frontend.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

class ProgramDirFixture {
 public:
  ProgramDirFixture();
  ~ProgramDirFixture();

  // Writes BRAXOLIN.INI (lines joined with "\r\n").
  void WriteConfig(const std::vector<std::string>& lines) const;
  // One run as if Run were pressed.
  void Run();

  TempDir dir;
  RecordingFrontEnd front;
  TestEnv env;
  std::unique_ptr<TBraxolin> form;
};
