#include "support/fuzz_support.h"

#include <stdlib.h>

const std::string& ScratchDirectory() {
  static const std::string directory = [] {
    char pattern[] = "/tmp/braxolin-fuzz-XXXXXX";
    std::string made = std::string(mkdtemp(pattern)) + "/";
    return made;
  }();
  return directory;
}
