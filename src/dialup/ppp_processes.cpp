#include "dialup/ppp_processes.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "platform/files.h"

namespace {

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::optional<pid_t> ParsePid(const std::string& text) {
  std::size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  if (digits == 0 || digits > 9) return std::nullopt;
  const long value = std::stol(text.substr(0, digits));
  if (value <= 0) return std::nullopt;
  return static_cast<pid_t>(value);
}

std::vector<std::string> CommandLine(const std::string& proc_dir, pid_t pid) {
  const std::string raw = ReadWholeFile(proc_dir + "/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    arguments.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

bool CallsPeer(const std::vector<std::string>& arguments, const std::string& peer) {
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == "call" && arguments[i + 1] == peer) return true;
  }
  return false;
}

}  // namespace

bool IsPppdProcess(const std::string& proc_dir, pid_t pid) {
  std::string comm = ReadWholeFile(proc_dir + "/" + std::to_string(pid) + "/comm");
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r')) comm.pop_back();
  return comm == "pppd";
}

std::optional<pid_t> PppdFromPidFile(const std::string& path, const std::string& proc_dir) {
  const std::optional<pid_t> pid = ParsePid(ReadWholeFile(path));
  if (!pid || !IsPppdProcess(proc_dir, *pid)) return std::nullopt;
  return pid;
}

std::vector<pid_t> PppdsOfPeer(const std::string& proc_dir, const std::string& peer) {
  std::vector<pid_t> found;
  for (const std::string& name : EntryNames(proc_dir)) {
    const std::optional<pid_t> pid = ParsePid(name);
    if (!pid || std::to_string(*pid) != name) continue;
    if (IsPppdProcess(proc_dir, *pid) && CallsPeer(CommandLine(proc_dir, *pid), peer)) found.push_back(*pid);
  }
  return found;
}

std::optional<std::string> PeerLinkName(const std::string& peer_file) {
  std::ifstream in(peer_file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string option;
    std::string value;
    if (!(words >> option) || option != "linkname") continue;
    if (words >> value) return value;
  }
  return std::nullopt;
}
