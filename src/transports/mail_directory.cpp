#include "transports/mail_directory.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/error.h"
#include "platform/files.h"

namespace {

// Maildir names hold the host's name with "/" and ":" written as octal
// escapes, since ":" starts a Maildir name's flags.
std::string MaildirHostName() {
  char buffer[256] = {};
  if (gethostname(buffer, sizeof buffer - 1) != 0) return "localhost";
  std::string name;
  for (const char* c = buffer; *c != '\0'; ++c) {
    if (*c == '/') {
      name += "\\057";
    } else if (*c == ':') {
      name += "\\072";
    } else {
      name += *c;
    }
  }
  return name;
}

std::string Numbered(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d", number);
  return text;
}

// Moves without replacing: EEXIST when the target is taken.
bool MoveWithoutReplacing(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL) return false;
  // A file system without that kind of rename: link and unlink.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

}  // namespace

MailDirectory::MailDirectory(std::string directory) : directory_(std::move(directory)) {
  if (directory_.empty()) throw BraxolinError("No directory given for the mails");
  if (directory_.back() != '/') directory_ += '/';
  if (!IsDirectory(directory_) && mkdir(directory_.c_str(), 0700) != 0) {
    throw BraxolinError("Cannot create the directory " + directory_ + ": " + std::strerror(errno));
  }
  maildir_ = IsDirectory(directory_ + "tmp") && IsDirectory(directory_ + "new") && IsDirectory(directory_ + "cur");
  if (access(DeliveryDirectory().c_str(), W_OK) != 0) {
    throw BraxolinError("Cannot write into " + DeliveryDirectory() + ": " + std::strerror(errno));
  }
}

std::string MailDirectory::DeliveryDirectory() const { return maildir_ ? directory_ + "new/" : directory_; }

std::string MailDirectory::NextTemporaryPath() {
  ++sequence_;
  const std::string pid = std::to_string(getpid());
  if (!maildir_) return directory_ + ".braxolin-" + pid + "-" + std::to_string(sequence_) + ".tmp";
  return directory_ + "tmp/" + std::to_string(std::time(nullptr)) + ".P" + pid + "Q" + Numbered(sequence_) + "." +
         MaildirHostName();
}

std::string MailDirectory::Deliver(const std::string& temporary_path) {
  if (maildir_) {
    const std::string target = directory_ + "new/" + FileNamePart(temporary_path);
    if (MoveWithoutReplacing(temporary_path, target)) return target;
  } else {
    // The next number after the highest taken, then onward while taken.
    for (int number = sequence_; number < sequence_ + 10000; ++number) {
      const std::string target = directory_ + Numbered(number) + ".eml";
      if (MoveWithoutReplacing(temporary_path, target)) {
        sequence_ = number;
        return target;
      }
      if (errno != EEXIST) break;
    }
  }
  unlink(temporary_path.c_str());
  return {};
}
