#include "app/braxolin.h"
#include "app/log_text.h"
#include "platform/error.h"
#include "platform/files.h"

void TBraxolin::LogLine(const std::string& text) {
  front_end_.AddLogLine(text);
  if (!LogFileOpen) return;
  LogFile << text << "\r\n";
  if (!LogFile) throw BraxolinError("I/O error writing the log file");
}

// Opens the log file for appending (creating it when it is missing). A file
// that cannot be opened is silently not used. While one log file is open a
// further LOGFILE line is ignored: the run keeps the file it framed.
void TBraxolin::OpenLogFile(const std::string& name) {
  if (name.empty() || LogFile.is_open()) return;
  LogFileOpen = true;
  LogFile.open(ResolvePath(ExpandPath(name)), std::ios::out | std::ios::app | std::ios::binary);
  if (!LogFile.is_open()) {
    LogFileOpen = false;
    return;
  }
  LogLine("== Logfile opened " + DateText() + " " + TimeText() + " (" + name + ")");
}

void TBraxolin::CloseLogFile() {
  LogLine("== Logfile closed " + DateText() + " " + TimeText());
  LogLine("");
  LogFileOpen = false;
  LogFile.close();
  if (LogFile.fail()) {
    LogFile.clear();
    throw BraxolinError("I/O error writing the log file");
  }
}
