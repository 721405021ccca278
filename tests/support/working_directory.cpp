#include "support/working_directory.h"

#include <limits.h>
#include <unistd.h>

#include <stdexcept>

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::string& directory) {
  char previous[PATH_MAX];
  if (getcwd(previous, sizeof previous) == nullptr) throw std::runtime_error("getcwd failed");
  previous_ = previous;
  if (chdir(directory.c_str()) != 0) throw std::runtime_error("cannot change to " + directory);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
  if (chdir(previous_.c_str()) != 0) {
    // The previous directory is gone: stay where we are.
  }
}
