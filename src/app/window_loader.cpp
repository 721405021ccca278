/*
 * Runs the window from its library and turns every way of having no window into nullopt.
 */
#include "app/window_loader.h"

#include <cstdio>

#include "platform/library_loader.h"

std::optional<int> RunWindowLibrary(int argc, char** argv, const CommandLine& command_line,
                                    const std::string& program_directory) {
  const std::string path = FindProgramLibrary(kWindowLibraryName, program_directory);
  // Passed over without a word, unlike a library that is found but fails to load.
  if (path.empty()) return std::nullopt;
  std::string why;
  const auto window_main = reinterpret_cast<WindowMainFunction>(LoadProgramFunction(path, "BraxolinWindowMain", &why));
  if (window_main == nullptr) {
    std::fprintf(stderr, "braxolin: cannot load the window (%s), running on the console\n", why.c_str());
    return std::nullopt;
  }
  const int status = window_main(argc, argv, &command_line);
  // So -1 never reaches the caller as an exit status, while 0 does.
  if (status == kNoWindow) return std::nullopt;
  return status;
}
