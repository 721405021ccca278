// What a new operator reads and runs first agrees with the program: every
// key the configuration reader takes is described in the man page and the
// README and shown in the example configurations, and the demonstration
// script puts every library the program loads beside its copy of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

const std::string kSource = std::string(BRAXOLIN_TEST_SOURCE_DIR) + "/../";

std::string ReadText(const std::string& relative) {
  std::ifstream in(kSource + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The keys that the configuration reader compares a line's first word with.
std::set<std::string> KeysTheReaderTakes() {
  const std::string source = ReadText("src/config/read_configuration.cpp");
  const std::regex compare(R"re(key == "([A-Z0-9]+)")re");
  std::set<std::string> keys;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), compare); it != std::sregex_iterator(); ++it) {
    keys.insert((*it)[1]);
  }
  return keys;
}

bool HasLine(const std::string& text, const std::regex& line) { return std::regex_search(text, line); }

TEST(ShippedTexts, EveryConfigurationKeyIsDescribedAndShown) {
  const std::set<std::string> keys = KeysTheReaderTakes();
  ASSERT_GT(keys.size(), 30u) << "the reader's key comparisons are no longer found";
  const std::string man = ReadText("dist/braxolin.1");
  const std::string readme = ReadText("README.md");
  const std::string demo = ReadText("demo/BRAXOLIN.INI");
  const std::string installed = ReadText("dist/braxolin.ini.in");
  // Not offered in the installed example: a key with no effect on Linux, and
  // a password in a file that the group ftn can read.
  const std::set<std::string> not_in_installed_example = {"CONNECTTXT", "SMTPPASSWORD"};
  for (const std::string& key : keys) {
    const std::string word = "\\b" + key + "\\b";
    EXPECT_TRUE(HasLine(man, std::regex("(^|\\n)\\.(B|BI|BR|TP)\\b[^\\n]*" + word))) << key << " in the man page";
    EXPECT_TRUE(HasLine(readme, std::regex("(^|\\n)\\| [^|\\n]*" + word + "[^|\\n]*\\|"))) << key << " in the README";
    const std::regex example_line("(^|\\n);?" + key + "([ =\\r\\n]|$)");
    EXPECT_TRUE(HasLine(demo, example_line)) << key << " in demo/BRAXOLIN.INI";
    if (not_in_installed_example.count(key) == 0) {
      EXPECT_TRUE(HasLine(installed, example_line)) << key << " in dist/braxolin.ini.in";
    }
  }
}

// The demonstration runs a copy of the program, which loads its libraries
// from its own directory.
TEST(ShippedTexts, DemoCopiesTheLibrariesOfAConsoleRun) {
  const std::string demo = ReadText("demo/run");
  const std::filesystem::path build = std::filesystem::path(BRAXOLIN_BINARY).parent_path();
  int libraries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(build)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("braxolin-", 0) != 0 || entry.path().extension() != ".so") continue;
    // The window is not needed on the console.
    if (name == "braxolin-window.so") continue;
    ++libraries;
    EXPECT_NE(demo.find("build/" + name), std::string::npos) << name << " is not copied by demo/run";
  }
  EXPECT_GE(libraries, 2) << "no program libraries found in " << build;
}

}  // namespace
