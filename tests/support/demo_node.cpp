#include "support/demo_node.h"

#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

DemoNode::DemoNode() {
  const fs::path demo = fs::path(BRAXOLIN_TEST_SOURCE_DIR) / ".." / "demo";
  for (const char* name : {"BRAXOLIN.INI", "HEADER.TXT", "fido"}) {
    fs::copy(demo / name, fs::path(dir.path()) / name, fs::copy_options::recursive);
  }
  fs::copy_file(BRAXOLIN_BINARY, fs::path(dir.path()) / "braxolin");
  // The libraries that the program loads as it needs them go along.
  for (const char* library : {"braxolin-tls.so", "braxolin-receive.so"}) {
    fs::create_symlink(fs::path(BRAXOLIN_BINARY).parent_path() / library, fs::path(dir.path()) / library);
  }
  Set("MAILPAUSE", "0");
}

ProgramRun DemoNode::Run(std::vector<std::string> options, const std::vector<std::string>& environment,
                         int seconds) const {
  options.push_back(ConfigPath());
  return RunBraxolinConsole(dir / "braxolin", options, environment, seconds);
}

void DemoNode::Set(const std::string& key, const std::string& value) const {
  std::istringstream lines(dir.Read("BRAXOLIN.INI"));
  std::string line;
  std::string text;
  bool done = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string bare = line.rfind(';', 0) == 0 ? line.substr(1) : line;
    if (!done && (bare == key || bare.rfind(key + " ", 0) == 0)) {
      line = value.empty() ? key : key + " " + value;
      done = true;
    }
    text += line + "\n";
  }
  if (!done) text += key + " " + value + "\n";
  dir.Write("BRAXOLIN.INI", text);
}

std::map<std::string, std::string> DemoNode::Files() const {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file()) continue;
    files[fs::relative(entry.path(), dir.path()).string()] = ReadFileBytes(entry.path().string());
  }
  return files;
}
