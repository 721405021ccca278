#include "config/config_location.h"

#include <limits.h>
#include <stdlib.h>

#include "platform/files.h"

namespace {

std::string WithSlash(std::string directory) {
  if (!directory.empty() && directory.back() != '/') directory += '/';
  return directory;
}

std::string UserConfigDirectory(const TConfigSearch& search) {
  if (!search.xdg_config_home.empty() && search.xdg_config_home.front() == '/') return WithSlash(search.xdg_config_home);
  if (!search.home.empty()) return WithSlash(search.home) + ".config/";
  return "";
}

}  // namespace

std::string NamedConfiguration(const std::vector<std::string>& parameters) {
  if (!parameters.empty() && UpperCase(parameters[0]) != "/AUTO") return parameters[0];
  return "";
}

std::string LocateConfiguration(const std::vector<std::string>& parameters, const TConfigSearch& search) {
  const std::string program_directory = WithSlash(search.program_directory);
  const std::string named = NamedConfiguration(parameters);
  if (!named.empty()) {
    if (named.front() == '/') return named;
    const std::string working_directory = WithSlash(search.working_directory);
    if (!working_directory.empty() && PlainFileExists(working_directory, named)) return working_directory + named;
    return program_directory + named;
  }

  const std::string beside_program = program_directory + "BRAXOLIN.INI";
  if (PlainFileExists(program_directory, "BRAXOLIN.INI")) return beside_program;
  const std::string user_directory = UserConfigDirectory(search);
  if (!user_directory.empty()) {
    const std::string user_file = user_directory + "braxolin/braxolin.ini";
    if (PlainFileExists(user_directory, "braxolin/braxolin.ini")) return user_file;
  }
  const std::string system_file = WithSlash(search.system_directory) + "braxolin.ini";
  if (PlainFileExists(WithSlash(search.system_directory), "braxolin.ini")) return system_file;
  return beside_program;
}

std::string ConfigurationDirectory(const std::string& configuration_file) {
  const std::string directory = DirectoryPart(ResolvePath(kAbsoluteName, configuration_file));
  return directory.empty() ? "./" : directory;
}

std::string NamesDirectory(const std::string& configuration_file) {
  const std::string directory = ConfigurationDirectory(configuration_file);
  char resolved[PATH_MAX];
  if (realpath(directory.c_str(), resolved) == nullptr) return directory;
  return WithSlash(resolved);
}
