#include <chrono>
#include <thread>

#include "app/braxolin.h"
#include "app/log_text.h"
#include "app/stopwatch.h"

std::atomic<bool> AbortRun{false};
bool AutoMode = false;

TBraxolin::TBraxolin(FrontEnd& front_end, std::vector<std::string> parameters)
    : front_end_(front_end), parameters_(std::move(parameters)) {}

void TBraxolin::RunClick() {
  if (running_) return;
  running_ = true;
  try {
    RunMail();
  } catch (...) {
    // The run ends where the error happened; the log file is closed without
    // its framing line so that the next run can open it again.
    if (LogFile.is_open()) LogFile.close();
    LogFileOpen = false;
    running_ = false;
    throw;
  }
  running_ = false;
  if (AutoMode) AutomaticShutdown();
}

void TBraxolin::StopClick() { AbortRun = true; }

void TBraxolin::ExitButtonClick() {
  front_end_.AddLogLine("-- Aborted");
  AbortRun = true;
  front_end_.Close();
}

void TBraxolin::RunMail() {
  while (front_end_.LogLineCount() > 0) front_end_.DeleteLastLine();
  ReadConfiguration();
  if (!AbortRun) BuildList();
  if (!AbortRun) StartSending();
  if (LogFileOpen) CloseLogFile();
}

// Two seconds with the window frozen, then the window closes. Sleeping in
// short steps keeps the wait from spinning.
void TBraxolin::AutomaticShutdown() {
  front_end_.AddLogLine("-- Automatic shutdown");
  TimerStart(1);
  while (TimerElapsed(1) < 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  front_end_.Close();
}
