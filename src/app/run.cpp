#include "app/braxolin.h"
#include "config/config_location.h"
#include "mime/charset.h"
#include "platform/files.h"
#include "platform/error.h"
#include "platform/event_wait.h"
#include "platform/stopwatch.h"

TBraxolin::TBraxolin(FrontEnd& front_end, std::vector<std::string> parameters, Env* env, DialUpBackend* dial_up)
    : front_end_(front_end),
      parameters_(std::move(parameters)),
      env_(env != nullptr ? *env : SystemEnvironment()),
      dial_up_(dial_up),
      log_(front_end) {}

void TBraxolin::RunOnce() {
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
  if (unattended_) AutomaticShutdown();
}

void TBraxolin::StopAndClose() {
  front_end_.AddLogLine("-- Aborted");
  stop_.Request();
  front_end_.Close();
}

namespace {

// The run's busy flags and its lock go on every way out of a run, an error
// included.
struct RunEnd {
  TBusyFlags& flags;
  TRunLock& lock;
  ~RunEnd() {
    flags.ReleaseAll();
    lock.Release();
  }
};

}  // namespace

bool TBraxolin::RunMail() {
  RunEnd run_end{flags_, lock_};
  while (front_end_.LogLineCount() > 0) front_end_.DeleteLastLine();
  bool done = ReadConfiguration() && !stop_.Requested() && LockRun();
  if (done) {
    BuildList();
    done = !stop_.Requested() && StartSending();
  }
  flags_.ReleaseAll();
  log_.CloseFile(env_.Now());
  return done && !stop_.Requested();
}

std::string ConfigurationPathFor(const std::vector<std::string>& parameters, Env& env) {
  TConfigSearch search;
  search.working_directory = env.StartDirectory();
  search.program_directory = env.ProgramDirectory();
  search.xdg_config_home = env.Variable("XDG_CONFIG_HOME");
  search.home = env.Variable("HOME");
  search.system_directory = env.SystemConfigDirectory();
  // A path from a relative HOME is anchored too, as the search meant it.
  return AnchoredPath(env.StartDirectory(), LocateConfiguration(parameters, search));
}

std::string TBraxolin::ConfigurationPath() { return ConfigurationPathFor(parameters_, env_); }

std::string TBraxolin::RunDirectory() { return ConfigurationDirectory(ConfigurationPath()); }

bool TBraxolin::LockRun() {
  pid_t holder = 0;
  std::string why;
  switch (lock_.Take(config_.RunDirectory, {config_.OutboundDir, config_.NetmailDir}, &holder, &why)) {
    case TRunLock::Result::kLocked:
      return true;
    case TRunLock::Result::kHeldElsewhere:
      log_.Line("-- Another run is in progress (PID " + std::to_string(holder) + "), nothing done");
      return false;
    case TRunLock::Result::kNotLockable:
      log_.Line("-- Could not lock " + why + ", runs are not kept apart");
      return true;
  }
  return true;
}

bool TBraxolin::ReadConfiguration(bool for_sending) {
  // Looked for once, so that the values, the run's directory and its lock
  // all belong to the same file.
  const std::string path = ConfigurationPath();
  const std::string run_directory = ConfigurationDirectory(path);
  log_.DropFile();
  log_.Line("");
  log_.Line("");
  log_.Line("-- Reading configuration...");
  stop_.Clear();
  list_ = TSendList();

  // The log names the file as the command line did, or BRAXOLIN.INI for the
  // one beside the program.
  std::string file_name = NamedConfiguration(parameters_);
  if (file_name.empty()) file_name = path == env_.ProgramDirectory() + "BRAXOLIN.INI" ? "BRAXOLIN.INI" : path;
  TConfigurationReading reading = ReadConfigurationFile(path);
  config_ = std::move(reading.Config);
  config_.ConfigurationFile = path;
  config_.RunDirectory = run_directory;
  // Names that are not UTF-8 are in the node's own character set.
  log_.SetTextConversion([charset = config_.Charset](const std::string& text) { return LocalTextToUtf8(text, charset); });
  configuration_unreadable_ = reading.Unreadable;
  if (reading.Unreadable) {
    configuration_unreadable_reason_ = reading.UnreadableReason;
    log_.Line("-- Error reading configuration " + file_name);
    return true;
  }
  // A dry run leaves the node's files as they are, its log file included.
  if (dry_run_directory_.empty()) {
    const std::string names_directory = NamesDirectory(path);
    for (const std::string& name : config_.LogFiles) log_.OpenFile(name, names_directory, env_.Now());
  }
  if (reading.Error) {
    log_.Line("** " + reading.ErrorPlace + " cannot be read as a number");
    throw BraxolinError(*reading.Error);
  }
  for (const std::string& warning : reading.Warnings) log_.Line(warning);
  if (for_sending) {
    for (const std::string& problem : reading.Problems) log_.Line(problem);
  }
  return reading.Problems.empty();
}

// A window stays two seconds, frozen, with the result in view, then closes;
// the console ends at once.
void TBraxolin::AutomaticShutdown() {
  front_end_.AddLogLine("-- Automatic shutdown");
  if (front_end_.PausesBeforeShutdown()) {
    Stopwatches timers(env_);
    const EventWait wait{env_, stop_};
    while (timers.Elapsed(kWaitSlot) < 2 && !wait.Stopped()) wait.Until(timers.MomentBeyond(kWaitSlot, 1));
  }
  front_end_.Close();
}
