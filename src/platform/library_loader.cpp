#include "platform/library_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#ifndef BRAXOLIN_WINDOW_LIBRARY_DIR
#define BRAXOLIN_WINDOW_LIBRARY_DIR "/usr/lib/braxolin"
#endif

std::string FindProgramLibrary(const std::string& name, const std::string& program_directory) {
  for (std::string directory : {program_directory, std::string(BRAXOLIN_WINDOW_LIBRARY_DIR)}) {
    if (directory.empty()) continue;
    if (directory.back() != '/') directory += '/';
    const std::string path = directory + name;
    if (access(path.c_str(), F_OK) == 0) return path;
  }
  return "";
}

void* LoadProgramFunction(const std::string& path, const char* function, std::string* why) {
  // Never unloaded: Qt leaves handlers behind that run at the program's exit.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  void* found = library != nullptr ? dlsym(library, function) : nullptr;
  if (found == nullptr) {
    const char* problem = dlerror();
    *why = problem != nullptr ? problem : path;
  }
  return found;
}
