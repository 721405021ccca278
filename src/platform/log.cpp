#include "platform/log.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/log_text.h"

void Log::Line(const std::string& raw) {
  const std::string text = convert_ ? convert_(raw) : raw;
  front_end_.AddLogLine(text);
  if (file_on_ && !AppendToFile(text)) throw BraxolinError("I/O error writing the log file");
}

void Log::FileLine(const std::string& raw) {
  if (file_on_) AppendToFile(convert_ ? convert_(raw) : raw);
}

// One write per line: a process killed later leaves every line logged
// before in the file, and receives appending to the same file at once
// interleave whole lines only.
bool Log::AppendToFile(const std::string& converted) { return WriteAll(file_.get(), converted + "\r\n"); }

void Log::OpenFile(const std::string& name, const std::string& directory, const LocalDateTime& now) {
  if (name.empty() || file_.open()) return;
  const std::string path = PathOnDisk(directory, name);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int reason = errno;
    file_failed_ = true;
    Line("** Could not open the log file " + path + ": " + std::strerror(reason));
    return;
  }
  file_ = FileDescriptor(fd);
  file_on_ = true;
  Line("== Logfile opened " + DateText(now) + " " + TimeText(now) + " (" + name + ")");
}

void Log::CloseFile(const LocalDateTime& now) {
  if (!file_.open()) return;
  Line("== Logfile closed " + DateText(now) + " " + TimeText(now));
  Line("");
  file_on_ = false;
  file_failed_ = false;
  if (file_.Close() != 0) throw BraxolinError("I/O error writing the log file");
}

void Log::DropFile() {
  file_.Close();
  file_on_ = false;
  file_failed_ = false;
}
