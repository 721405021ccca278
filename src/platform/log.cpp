#include "platform/log.h"

#include <cerrno>
#include <cstring>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/log_text.h"

void Log::Line(const std::string& raw) {
  const std::string text = convert_ ? convert_(raw) : raw;
  front_end_.AddLogLine(text);
  if (!file_on_) return;
  file_ << text << "\r\n";
  if (!file_) throw BraxolinError("I/O error writing the log file");
}

void Log::OpenFile(const std::string& name, const std::string& directory, const LocalDateTime& now) {
  if (name.empty() || file_.is_open()) return;
  const std::string path = PathOnDisk(directory, name);
  errno = 0;
  file_.open(path, std::ios::out | std::ios::app | std::ios::binary);
  if (!file_.is_open()) {
    const int reason = errno;
    file_.clear();
    file_failed_ = true;
    Line("** Could not open the log file " + path + ": " +
         (reason != 0 ? std::strerror(reason) : "it cannot be written"));
    return;
  }
  file_on_ = true;
  Line("== Logfile opened " + DateText(now) + " " + TimeText(now) + " (" + name + ")");
}

void Log::CloseFile(const LocalDateTime& now) {
  if (!file_.is_open()) return;
  Line("== Logfile closed " + DateText(now) + " " + TimeText(now));
  Line("");
  file_on_ = false;
  file_failed_ = false;
  file_.close();
  if (file_.fail()) {
    file_.clear();
    throw BraxolinError("I/O error writing the log file");
  }
}

void Log::DropFile() {
  if (file_.is_open()) file_.close();
  file_.clear();
  file_on_ = false;
  file_failed_ = false;
}
