#include "transports/sendmail_check.h"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/files.h"

namespace {

// The program file that runs for the command: searched on the path when
// its name holds no "/"; links followed; relative names anchored on the
// directory the command runs in. Empty when none is found.
std::string ProgramFile(const std::string& command, const std::string& path, const std::string& working_directory) {
  std::string candidate;
  if (command.find('/') != std::string::npos) {
    candidate = PathOnDisk(working_directory, command);
  } else {
    size_t start = 0;
    while (start <= path.size()) {
      const size_t end = std::min(path.find(':', start), path.size());
      const std::string directory = end > start ? path.substr(start, end - start) : ".";
      const std::string file = AnchoredPath(working_directory, directory + "/" + command);
      if (access(file.c_str(), X_OK) == 0) {
        candidate = file;
        break;
      }
      start = end + 1;
    }
  }
  if (candidate.empty()) return "";
  char real[PATH_MAX];
  return realpath(candidate.c_str(), real) != nullptr ? std::string(real) : "";
}

// "set-user-id", "set-group-id" or "" for the file.
std::string SetIdKind(const std::string& file) {
  struct stat info;
  if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return "";
  if (info.st_mode & S_ISUID) return "set-user-id";
  if (info.st_mode & S_ISGID) return "set-group-id";
  return "";
}

bool ReadOnlyFileSystem(const std::string& directory) {
  struct statvfs info;
  return statvfs(directory.c_str(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

}  // namespace

SendmailSurroundings CurrentSendmailSurroundings(const std::string& working_directory) {
  SendmailSurroundings surroundings;
  surroundings.working_directory = working_directory;
  surroundings.no_new_privileges = prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1;
  const char* path = std::getenv("PATH");
  surroundings.path = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  surroundings.postfix_maildrop = "/var/spool/postfix/maildrop";
  return surroundings;
}

std::string SendmailProblem(const std::string& command, const SendmailSurroundings& surroundings) {
  const std::string program = ProgramFile(command, surroundings.path, surroundings.working_directory);
  if (program.empty()) return "";
  const std::string intro = "SENDMAIL " + command + " cannot work here: ";
  const std::string no_new_privileges =
      ", and this run may not gain privileges (no_new_privs, as under NoNewPrivileges=)";
  if (surroundings.no_new_privileges) {
    if (const std::string kind = SetIdKind(program); !kind.empty()) {
      return intro + program + " is " + kind + no_new_privileges;
    }
  }
  // Postfix's sendmail queues through postdrop, which lies beside it.
  const std::string helper = DirectoryPart(program) + "postdrop";
  if (access(helper.c_str(), X_OK) != 0) return "";
  if (surroundings.no_new_privileges) {
    if (const std::string kind = SetIdKind(helper); !kind.empty()) {
      return intro + "its helper " + helper + " is " + kind + no_new_privileges;
    }
  }
  if (ReadOnlyFileSystem(surroundings.postfix_maildrop)) {
    return intro + "Postfix's queue " + surroundings.postfix_maildrop + " is on a read-only file system";
  }
  return "";
}
