// The run's log: every line goes to the front end's log pane and, while a
// log file is open and not paused, to the log file (CR LF line ends).
#pragma once

#include <functional>
#include <string>

#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/frontend.h"

class Log {
 public:
  explicit Log(FrontEnd& front_end) : front_end_(front_end) {}

  // Appends the line; a failed write to the log file throws BraxolinError.
  void Line(const std::string& text);

  // Opens the log file for appending (creating it when it is missing) and
  // writes the opening line. An empty name, or a file already open, changes
  // nothing; a file that cannot be opened is not used, and a "** " line
  // names it and the reason. A relative name is taken from `directory`,
  // whatever the process's working directory; the opening line shows the
  // name as given.
  void OpenFile(const std::string& name, const std::string& directory, const LocalDateTime& now);
  // Writes the closing line and an empty one, then closes the file.
  void CloseFile(const LocalDateTime& now);
  // Closes the file without its closing line (after an error ended a run).
  void DropFile();
  // Appends the line to the log file alone, while one takes the lines: for
  // the error that ends a run, whose message standard error or the window's
  // error box already shows. Best effort, so that a failed write does not
  // hide that error.
  void FileLine(const std::string& text);

  // Every line goes through this conversion first: names from a FidoNet
  // system in its own character set reach the pane and the file as UTF-8.
  // None set: lines go as they are.
  void SetTextConversion(std::function<std::string(const std::string&)> convert) { convert_ = std::move(convert); }

  // Whether the lines sent to the server are echoed: while a log file
  // takes the lines, and also when the configured one could not be opened,
  // so that the console does not lose them for that; never while paused.
  bool EchoesSentLines() const { return file_on_ || (file_failed_ && !paused_); }

  // While paused, lines reach the pane only: the message data of a mail is
  // never written to the log file, and neither is what is logged meanwhile.
  class FilePause {
   public:
    explicit FilePause(Log& log) : log_(log), was_on_(log.file_on_), was_paused_(log.paused_) {
      log_.file_on_ = false;
      log_.paused_ = true;
    }
    ~FilePause() {
      log_.file_on_ = was_on_;
      log_.paused_ = was_paused_;
    }
    FilePause(const FilePause&) = delete;
    FilePause& operator=(const FilePause&) = delete;

   private:
    Log& log_;
    bool was_on_;
    bool was_paused_;
  };

 private:
  // One write of the line and its CR LF, straight to the kernel: false
  // when it failed.
  bool AppendToFile(const std::string& converted);

  FrontEnd& front_end_;
  std::function<std::string(const std::string&)> convert_;
  FileDescriptor file_;
  bool file_on_ = false;
  bool file_failed_ = false;  // a LOGFILE was given but could not be opened
  bool paused_ = false;
};
