#include "app/console_frontend.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace {

// A signal handler reaches only what is global: the token it stops.
std::atomic<StopToken*> signal_stop{nullptr};

extern "C" void StopOnSignal(int) {
  if (StopToken* stop = signal_stop.load()) stop->Request();
}

// A line wider than the terminal wraps, and the "\r" that redraws it goes
// back only to the start of its last row: the status line is cut to one
// row less one column (at a character, not inside one).
void FitTerminalRow(int fd, std::string* line) {
  struct winsize size {};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return;
  const std::size_t room = size.ws_col - 1u;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < line->size(); ++i) {
    if ((static_cast<unsigned char>((*line)[i]) & 0xC0) == 0x80) continue;
    if (characters++ == room) {
      line->resize(i);
      return;
    }
  }
}

}  // namespace

const char* StatusLabel(Field field) {
  switch (field) {
    case Field::kFilesSent: return "FilesSent";
    case Field::kTotalFiles: return "TotalFiles";
    case Field::kTotalPercent: return "TotalPercent";
    case Field::kTotalBytesSent: return "TotalProgress";
    case Field::kTotalBytes: return "TotalFileSize";
    case Field::kTotalSecondsLeft: return "TotalSecondsLeft";
    case Field::kTotalSpeed: return "TotalCPS";
    case Field::kFileName: return "CurrentFilename";
    case Field::kFilePercent: return "CurrentPercent";
    case Field::kFileBytesSent: return "CurrentProgress";
    case Field::kFileSize: return "CurrentFileSize";
    case Field::kFileSecondsLeft: return "SecondsLeftofFile";
    case Field::kFileSpeed: return "CurrentCPS";
    case Field::kTimeout: return "Timeout";
  }
  return "";
}

ConsoleFrontEnd::ConsoleFrontEnd(bool quiet)
    : quiet_(quiet), status_on_terminal_(!quiet && isatty(STDERR_FILENO) != 0) {}

ConsoleFrontEnd::~ConsoleFrontEnd() { ClearStatusLine(); }

void ConsoleFrontEnd::RouteStopSignals(StopToken* stop) {
  signal_stop.store(stop);
  struct sigaction action {};
  action.sa_handler = StopOnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool ConsoleFrontEnd::ReportsProblem(const std::string& text) {
  static const char* const kProblemStarts[] = {
      "** ",
      "<- Error",
      "-- Error",
      "-- Could not",
      "-- Unable",
      "-- Cannot",
      "-- Server refused",
      "-- Server closed",
      "-- Login refused",
      "-- Password error",
      "-- No answer",
      "-- No reply",
      "-- Outbound not available",
      "-- Netmail directory not found",
  };
  for (const char* start : kProblemStarts) {
    if (text.rfind(start, 0) == 0) return true;
  }
  // A session or hand-over given up, a mail left queued.
  return text.ends_with(", aborting") || text.ends_with(", the mail stays queued");
}

void ConsoleFrontEnd::AddLogLine(const std::string& text) {
  ClearStatusLine();
  if (!quiet_ || ReportsProblem(text)) {
    std::FILE* out = quiet_ ? stderr : stdout;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
  }
  ++line_count_;
  DrawStatusLine();
}

// Lines already written to standard output stay there; only the count goes.
void ConsoleFrontEnd::DeleteLastLine() {
  if (line_count_ > 0) --line_count_;
}

void ConsoleFrontEnd::SetField(Field field, const std::string& text) {
  std::string& slot = fields_[static_cast<size_t>(field)];
  if (slot == text) return;
  slot = text;
  ClearStatusLine();
  DrawStatusLine();
}

void ConsoleFrontEnd::ClearStatusLine() {
  if (!status_shown_) return;
  std::fputs("\r\033[K", stderr);
  status_shown_ = false;
}

void ConsoleFrontEnd::DrawStatusLine() {
  if (!status_on_terminal_) return;
  std::string line;
  for (int i = 0; i < kFieldCount; ++i) {
    if (fields_[static_cast<size_t>(i)].empty()) continue;
    if (!line.empty()) line += "  ";
    line += StatusLabel(static_cast<Field>(i));
    line += "=" + fields_[static_cast<size_t>(i)];
  }
  if (line.empty()) return;
  FitTerminalRow(STDERR_FILENO, &line);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  status_shown_ = true;
}
