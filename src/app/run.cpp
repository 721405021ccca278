#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/braxolin.h"
#include "platform/error.h"
#include "platform/stopwatch.h"

bool AutoMode = false;

TBraxolin::TBraxolin(FrontEnd& front_end, std::vector<std::string> parameters, Env* env, DialUpBackend* dial_up)
    : front_end_(front_end),
      parameters_(std::move(parameters)),
      env_(env != nullptr ? *env : SystemEnvironment()),
      dial_up_(dial_up),
      log_(front_end) {}

void TBraxolin::RunClick() {
  if (running_) return;
  running_ = true;
  try {
    failed_ = !RunMail();
  } catch (...) {
    // The run ends where the error happened; the log file is closed without
    // its framing line so that the next run can open it again.
    log_.DropFile();
    running_ = false;
    failed_ = true;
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

bool TBraxolin::RunMail() {
  while (front_end_.LogLineCount() > 0) front_end_.DeleteLastLine();
  bool done = ReadConfiguration() && !AbortRun;
  if (done) {
    BuildList();
    done = !AbortRun && StartSending();
  }
  log_.CloseFile(env_.Now());
  return done && !AbortRun;
}

bool TBraxolin::ReadConfiguration() {
  const std::string program_directory = env_.ProgramDirectory();
  if (chdir(program_directory.c_str()) != 0) {
    throw BraxolinError("Cannot change to the program directory " + program_directory);
  }
  log_.DropFile();
  log_.Line("");
  log_.Line("");
  log_.Line("-- Reading configuration...");
  AbortRun = false;
  list_ = TSendList();

  const std::string file_name = ConfigurationFileName(parameters_);
  TConfigurationReading reading = ReadConfigurationFile(file_name);
  config_ = std::move(reading.Config);
  if (reading.Unreadable) {
    log_.Line("-- Error reading configuration " + file_name);
    return true;
  }
  // A dry run leaves the node's files as they are, its log file included.
  if (dry_run_directory_.empty()) {
    for (const std::string& name : config_.LogFiles) log_.OpenFile(name, env_.Now());
  }
  if (reading.Error) throw BraxolinError(*reading.Error);
  for (const std::string& problem : reading.Problems) log_.Line(problem);
  return reading.Problems.empty();
}

// Two seconds with the window frozen, then the window closes. Sleeping in
// short steps keeps the wait from spinning.
void TBraxolin::AutomaticShutdown() {
  front_end_.AddLogLine("-- Automatic shutdown");
  Stopwatches timers(env_);
  while (timers.Elapsed(1) < 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  front_end_.Close();
}
