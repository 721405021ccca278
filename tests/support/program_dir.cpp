#include "support/program_dir.h"

#include "platform/clock.h"
#include "platform/files.h"

ProgramDirFixture::ProgramDirFixture() : form(std::make_unique<TBraxolin>(front)) {
  SetProgramDirectory(dir.path());
  AutoMode = false;
}

ProgramDirFixture::~ProgramDirFixture() {
  SetProgramDirectory("");
  SetClockSource(nullptr);
}

void ProgramDirFixture::WriteConfig(const std::vector<std::string>& lines) const {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  dir.Write("BRAXOLIN.INI", text);
}

void ProgramDirFixture::Run() { form->RunClick(); }
