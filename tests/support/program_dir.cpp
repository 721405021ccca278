#include "support/program_dir.h"

ProgramDirFixture::ProgramDirFixture() {
  env.program_directory = dir.path();
  form = std::make_unique<TBraxolin>(front, std::vector<std::string>{}, &env);
}

ProgramDirFixture::~ProgramDirFixture() = default;

void ProgramDirFixture::WriteConfig(const std::vector<std::string>& lines) const {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  dir.Write("BRAXOLIN.INI", text);
}

void ProgramDirFixture::Run() { form->RunOnce(); }
