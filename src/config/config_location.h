// Which configuration file a run reads, and so which directory it runs in.
#pragma once

#include <string>
#include <vector>

// Where a configuration is looked for when the command line names none.
struct TConfigSearch {
  std::string working_directory;  // where the program was started; may be empty
  std::string program_directory;  // ending in "/"
  std::string xdg_config_home;    // $XDG_CONFIG_HOME, may be empty
  std::string home;               // $HOME, may be empty
  std::string system_directory = "/etc/braxolin/";
};

// The configuration file to read, as a path to open. A name on the command
// line (its first parameter unless that is "/AUTO") is taken from the
// working directory when it exists there, else relative to the program's
// directory. Without one: BRAXOLIN.INI in the program's directory
// when it exists (any letter case), else braxolin/braxolin.ini in
// $XDG_CONFIG_HOME (or ~/.config), else braxolin.ini in /etc/braxolin; when
// none exists, the program directory's BRAXOLIN.INI.
std::string LocateConfiguration(const std::vector<std::string>& parameters, const TConfigSearch& search);

// The configuration file a command line names: its first parameter unless
// that is "/AUTO"; empty when it names none.
std::string NamedConfiguration(const std::vector<std::string>& parameters);

// The run's directory: the configuration file's directory as found on disk,
// ending in "/" ("./" for a bare name).
std::string ConfigurationDirectory(const std::string& configuration_file);

// The directory that relative names in the configuration file are taken
// from: its directory as the system names it (symbolic links, "." and ".."
// resolved, as getcwd would give it there), ending in "/". These full names
// are what the log shows. When it cannot be resolved, the run's directory.
std::string NamesDirectory(const std::string& configuration_file);
