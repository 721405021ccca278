// Which configuration a run reads when none is named, and that its directory
// becomes the run's directory: the rules on a table of directories, then the
// real program copied into a directory of its own ("installed") and started
// from elsewhere, once with the configuration under $XDG_CONFIG_HOME and once
// under /etc/braxolin (inside a private mount namespace, so the machine's /etc
// stays untouched).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "config/config_location.h"
#include "support/temp_dir.h"

namespace {

TEST(LocateConfiguration, NamedThenBesideTheProgramThenUserThenSystem) {
  TempDir dir;
  TConfigSearch search;
  search.program_directory = dir / "bin";
  search.xdg_config_home = dir / "xdg";
  search.home = dir.path() + "home";
  search.system_directory = dir / "etc/braxolin";
  dir.Write("bin/tool", "");
  const std::string system_file = dir / "etc/braxolin/braxolin.ini";
  const std::string user_file = dir / "xdg/braxolin/braxolin.ini";
  const std::string home_file = dir / "home/.config/braxolin/braxolin.ini";

  EXPECT_EQ(LocateConfiguration({}, search), dir / "bin/BRAXOLIN.INI") << "nothing there: the old default";
  dir.Write("etc/braxolin/braxolin.ini", "");
  EXPECT_EQ(LocateConfiguration({}, search), system_file);
  dir.Write("home/.config/braxolin/braxolin.ini", "");
  EXPECT_EQ(LocateConfiguration({"/AUTO"}, search), system_file) << "$HOME counts only without XDG_CONFIG_HOME";
  search.xdg_config_home.clear();
  EXPECT_EQ(LocateConfiguration({"/auto"}, search), home_file);
  search.xdg_config_home = dir / "xdg";
  dir.Write("xdg/braxolin/braxolin.ini", "");
  EXPECT_EQ(LocateConfiguration({}, search), user_file);
  dir.Write("bin/braxolin.ini", "");
  EXPECT_EQ(LocateConfiguration({}, search), dir / "bin/BRAXOLIN.INI") << "beside the program wins, any case";
  EXPECT_EQ(LocateConfiguration({"node.ini", "/AUTO"}, search), dir / "bin/node.ini");
  EXPECT_EQ(LocateConfiguration({"/srv/fido/node.ini"}, search), "/srv/fido/node.ini");
  search.xdg_config_home = "relative/xdg";  // not absolute: ignored, as the XDG rules say
  std::filesystem::remove(dir / "bin/braxolin.ini");
  EXPECT_EQ(LocateConfiguration({}, search), home_file);
}

// The program copied into <dir>/usr/bin and a node whose configuration uses
// relative names only, placed in `config_dir`.
class InstalledProgram : public ::testing::Test {
 protected:
  InstalledProgram() {
    std::filesystem::create_directories(dir / "usr/bin");
    std::filesystem::copy_file(BRAXOLIN_BINARY, dir / "usr/bin/braxolin");
    std::filesystem::create_directories(dir / "elsewhere");
  }

  static std::string NodeConfiguration() {
    return "OURZONE 2\r\nOUTBOUND out\r\nLOGFILE braxolin.log\r\n"
           "REDIRECT 2:236/100 node@example.org Node\r\n";
  }

  // Runs `command` from the directory "elsewhere" (bounded by timeout);
  // returns its exit status and keeps its output.
  int Run(const std::string& command) {
    const std::string line = "cd '" + (dir / "elsewhere") + "' && timeout 60 " + command + " > '" +
                             (dir / "output.txt") + "' 2>&1";
    const int status = std::system(line.c_str());
    output = dir.Read("output.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TempDir dir;
  std::string output;
};

TEST_F(InstalledProgram, FindsTheConfigurationUnderXdgConfigHome) {
  dir.Write("xdg/braxolin/braxolin.ini", NodeConfiguration());
  dir.Write("xdg/braxolin/out/00EC0064.OUT", "packet");
  EXPECT_EQ(Run("env -u HOME XDG_CONFIG_HOME='" + (dir / "xdg") + "' '" + (dir / "usr/bin/braxolin") +
                "' --console --help"),
            0);
  EXPECT_NE(output.find("Configuration: " + (dir / "xdg/braxolin/braxolin.ini")), std::string::npos) << output;
  // MINIMUMFILES keeps the run from connecting anywhere.
  dir.Write("xdg/braxolin/braxolin.ini", NodeConfiguration() + "MINIMUMFILES 5\r\n");
  EXPECT_EQ(Run("env -u HOME XDG_CONFIG_HOME='" + (dir / "xdg") + "' '" + (dir / "usr/bin/braxolin") + "' --console"),
            0)
      << output;
  EXPECT_NE(output.find("out/00EC0064.OUT 6b"), std::string::npos) << "relative names from its directory\n" << output;
  EXPECT_NE(output.find("-- To few files to send"), std::string::npos) << output;
  EXPECT_TRUE(dir.Exists("xdg/braxolin/braxolin.log")) << "the log beside the configuration";
  EXPECT_FALSE(dir.Exists("elsewhere/braxolin.log"));
}

TEST_F(InstalledProgram, FindsTheConfigurationInEtcBraxolin) {
  // /etc is overlaid in a mount namespace of the run's own: what the run
  // writes there lands in the upper directory, the real /etc stays as it is.
  std::filesystem::create_directories(dir / "overlay/upper/braxolin");
  std::filesystem::create_directories(dir / "overlay/work");
  dir.Write("overlay/upper/braxolin/braxolin.ini",
            "OURZONE 2\r\nOUTBOUND " + (dir / "spool/out") + "\r\nLOGFILE braxolin.log\r\nMINIMUMFILES 5\r\n" +
                "REDIRECT 2:236/100 node@example.org Node\r\n");
  dir.Write("spool/out/00EC0064.OUT", "packet");
  const bool had_etc_braxolin = std::filesystem::exists("/etc/braxolin/braxolin.ini");
  const std::string mount = "mount -t overlay overlay -o lowerdir=/etc,upperdir='" + (dir / "overlay/upper") +
                            "',workdir='" + (dir / "overlay/work") + "' /etc";
  if (Run("unshare -m sh -c \"" + mount + "\"") != 0) {
    GTEST_SKIP() << "no private mount namespace with an overlay here: " << output;
  }
  ASSERT_FALSE(had_etc_braxolin) << "a real /etc/braxolin/braxolin.ini would hide the overlay's";
  EXPECT_EQ(Run("unshare -m sh -c \"" + mount + " && exec env -u HOME -u XDG_CONFIG_HOME '" +
                (dir / "usr/bin/braxolin") + "' --console\""),
            0)
      << output;
  EXPECT_NE(output.find("out/00EC0064.OUT 6b"), std::string::npos) << output;
  EXPECT_TRUE(dir.Exists("overlay/upper/braxolin/braxolin.log")) << output;
  EXPECT_FALSE(std::filesystem::exists("/etc/braxolin/braxolin.log"));
}

}  // namespace
