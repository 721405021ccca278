/*
 * Sets up a small mail node in its own directory and runs the external crashmail and crashwrite
 * programs on it. The constructor lays out the directories and the configuration that a toss
 * reads; WritePacket then produces a packet, Toss processes a directory of them, and the listing
 * methods show what came out. Both programs run through RunProgram, which waits for them to end,
 * so results can be listed as soon as a call returns.
 */
#include "support/crashmail_node.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

extern char** environ;

int RunProgram(const std::vector<std::string>& arguments, const std::string& output_file) {
  std::vector<char*> argv;
  // The pointers refer to the strings in arguments, which must stay unchanged until the spawn; the
  // cast only satisfies the signature.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // File actions run in order, so descriptor 1 must be opened first for errors to land in the same
  // file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  // A program killed by a signal has no exit code and gives -1, as does one that could not be
  // started.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

namespace {

std::vector<std::string> FilesIn(const std::string& directory, const std::string& extension) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.path().extension() == extension) files.push_back(entry.path().string());
  }
  // Directory order is unspecified; sorting makes the list repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

CrashmailNode::CrashmailNode(const std::string& aka) {
  for (const char* sub : {"in", "out", "tmp", "packets", "netmail", "bad"}) {
    std::filesystem::create_directories(dir / sub);
  }
  // Names are appended to d directly, so the path has to end with a slash to match the directories
  // created above.
  const std::string d = dir.path();
  dir.Write("crashmail.prefs",
            "SYSOP \"Test Sysop\"\n"
            "LOGFILE \"" + d + "crashmail.log\"\n"
            "LOGLEVEL 6\n"
            "DEFAULTZONE 2\n"
            "INBOUND \"" + d + "in\"\n"
            "OUTBOUND \"" + d + "out\"\n"
            "TEMPDIR \"" + d + "tmp\"\n"
            "CREATEPKTDIR \"" + d + "tmp\"\n"
            "PACKETDIR \"" + d + "packets\"\n"
            "STATSFILE \"" + d + "crashmail.stats\"\n"
            "DUPEFILE \"" + d + "crashmail.dupes\" 200\n"
            "DUPEMODE IGNORE\n"
            "AKA " + aka + "\n"
            "DOMAIN \"FidoNet\"\n"
            "NODE 2:236/200.0 \"\" \"\" PACKNETMAIL\n"
            "ROUTE \"2:236/200.0\" \"2:236/200.0\" " + aka + "\n"
            "NETMAIL \"NETMAIL\" " + aka + " MSG \"" + d + "netmail\"\n"
            "AREA \"BAD\" " + aka + " MSG \"" + d + "bad\"\n");
}

std::string CrashmailNode::WritePacket(const CrashMessage& message) {
  // A new directory for each packet, starting at written1, means that one .pkt file there must be
  // this call's.
  const std::string out = dir / ("written" + std::to_string(++packets_written_));
  std::filesystem::create_directories(out);
  dir.Write("text.txt", message.text);
  const int status = RunProgram({"crashwrite", "DIR", out, "FROMNAME", message.from_name, "FROMADDR",
                                 message.from_address, "TONAME", message.to_name, "TOADDR", message.to_address,
                                 "SUBJECT", message.subject, "TEXT", dir / "text.txt"},
                                dir / "crashwrite.out");
  const std::vector<std::string> packets = FilesIn(out, ".pkt");
  // An empty string reports failure, also when the program succeeded but left no packet or
  // several.
  return status == 0 && packets.size() == 1 ? packets.front() : std::string();
}

bool CrashmailNode::Toss(const std::string& directory) {
  return RunProgram({"crashmail", "SETTINGS", dir / "crashmail.prefs", "TOSSDIR", directory, "NOSECURITY"},
                    dir / "crashmail.out") == 0;
}

std::vector<std::string> CrashmailNode::NetmailFiles() const { return FilesIn(dir / "netmail", ".msg"); }

std::vector<std::string> CrashmailNode::RoutedPackets() const { return FilesIn(dir / "packets", ".pkt"); }
