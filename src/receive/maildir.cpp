// The Maildir loop: every mail in new/, in name order, taken as one mail on
// its own and then moved to cur/ with the "seen" flag. A run holds a lock on
// new/ while it takes mails, so that two runs never take one mail twice.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "platform/file_io.h"
#include "platform/files.h"
#include "receive/receive.h"
#include "receive/receive_log.h"
#include "receive/staging.h"
#include "receive/stop_signals.h"

namespace {

// The plain files in the directory that are not hidden, in name order; empty
// with errno set when it cannot be read.
std::optional<std::vector<std::string>> MailNames(const std::string& directory) {
  int error = 0;
  std::vector<std::string> names;
  for (const std::string& name : EntryNames(directory, &error)) {
    struct stat info {};
    if (name[0] != '.' && stat((directory + name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.push_back(name);
  }
  if (error != 0) {
    errno = error;
    return std::nullopt;
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

int ReceiveMaildir(const std::string& maildir, const TReceiveSettings& settings, const TReceiveLog& log) {
  const std::string root = DirectoryPath(maildir);
  const std::string fresh = root + "new/";
  const std::string seen = root + "cur/";
  const FileDescriptor lock(open(fresh.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::optional<std::vector<std::string>> names;
  if (lock.open()) names = MailNames(fresh);
  if (!names) {
    log("-- Maildir " + root + " cannot be read: " + fresh + ": " + ErrorText(errno));
    return kReceiveTryLater;
  }
  if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    log("-- Maildir " + root + " is being received by another run, left to it");
    return kReceiveTryLater;
  }
  // Listed again under the lock: a run that just ended has moved its mails.
  names = MailNames(fresh);
  for (const std::string& name : names.value_or(std::vector<std::string>{})) {
    if (ReceiveStopRequested()) {
      log("-- Receive stopped, the other mails left for a later try");
      return kReceiveTryLater;
    }
    FileDescriptor mail(open((fresh + name).c_str(), O_RDONLY | O_CLOEXEC));
    // Gone meanwhile: another program of the Maildir took it.
    if (!mail.open() && errno == ENOENT) continue;
    log("-- Maildir mail " + Printable(name));
    if (!mail.open()) return TryLater(log, "Could not read the mail", errno);
    if (ReceiveMail(mail.get(), settings, log) == kReceiveTryLater) return kReceiveTryLater;
    // Handled (a mail that is not one stays in cur/ as well, where it can be
    // looked at): the Maildir way of saying so is its place in cur/ with the
    // "seen" flag.
    const std::string done = name.find(":2,") == std::string::npos ? name + ":2,S" : name;
    if (rename((fresh + name).c_str(), (seen + done).c_str()) != 0) {
      log("-- Could not move the mail to " + seen + ": " + ErrorText(errno));
      return kReceiveTryLater;
    }
  }
  return kReceiveHandled;
}
