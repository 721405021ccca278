// Program entry: opens the window (a library loaded only then) when a display
// is available, otherwise makes the run on the console; or receives mail as a
// delivery program.
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>

#include "app/braxolin.h"
#include "app/command_line.h"
#include "app/console_frontend.h"
#include "app/window_loader.h"
#include "config/config_location.h"
#include "platform/files.h"
#include "receive/receive.h"
#include "receive/stop_signals.h"

namespace {

const char kUsageLines[] =
    "Usage: braxolin [CONFIGFILE] [/AUTO] [--console] [--quiet] [--dry-run DIR] [--help] [--version]\n"
    "       braxolin [CONFIGFILE] --receive [--sender ADDR]\n"
    "       braxolin [CONFIGFILE] --receive-maildir DIR\n";

const char kUsageDetails[] =
    "\n"
    "Mails what a FidoNet node has queued for the addresses that the\n"
    "configuration redirects to e-mail. A relative CONFIGFILE is taken from\n"
    "the working directory when it is there, else from the program's\n"
    "directory. Without CONFIGFILE the first of BRAXOLIN.INI beside the\n"
    "program, $XDG_CONFIG_HOME/braxolin/braxolin.ini and\n"
    "/etc/braxolin/braxolin.ini that exists is read; its directory is the\n"
    "run's directory. /AUTO makes an unattended run. Without a display, or with\n"
    "--console, the run writes its log to standard output and exits with\n"
    "0 (done), 1 (stopped, failed or timed out) or 2 (an error ended it, or\n"
    "the configuration file could not be read). --quiet writes the log only\n"
    "into LOGFILE and shows problems and errors on standard error (for cron).\n"
    "\n"
    "--dry-run DIR makes one console run that sends nothing and changes\n"
    "nothing: each mail is written as a file into DIR (into DIR/new when DIR\n"
    "is a Maildir).\n"
    "\n"
    "--receive takes one e-mail on standard input (as a mail delivery program),\n"
    "--receive-maildir every mail in DIR/new (moved to DIR/cur once handled):\n"
    "the files of mails from redirected e-mail addresses go into the INBOUND\n"
    "directory. --sender gives the envelope sender, which From: must name.\n"
    "Both log as a run does and exit with 0 (handled), 65 (not a mail, or a\n"
    "damaged one that cannot be kept) or 75 (to be tried again later, also\n"
    "after SIGTERM or SIGINT).\n";

bool DisplayAvailable() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

int RunConsole(const CommandLine& command_line) {
  ConsoleFrontEnd console(command_line.quiet);
  TBraxolin braxolin(console, command_line.parameters);
  braxolin.SetUnattended(command_line.auto_mode);
  ConsoleFrontEnd::RouteStopSignals(&braxolin.Stop());
  struct Unroute {
    ~Unroute() { ConsoleFrontEnd::RouteStopSignals(nullptr); }
  } unroute;
  // A relative DIR is taken from where the program was started.
  if (!command_line.dry_run_directory.empty()) {
    braxolin.SetDryRunDirectory(AnchoredPath(SystemEnvironment().StartDirectory(), command_line.dry_run_directory));
  }
  try {
    braxolin.RunOnce();
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::cerr << error.what() << "." << std::endl;
    return 2;
  }
  if (braxolin.ConfigurationUnreadable()) {
    std::cerr << "braxolin: cannot read the configuration " << braxolin.ConfigurationPath() << ": "
              << braxolin.ConfigurationUnreadableReason();
    // Without a name, a missing file is the last place looked in: say where
    // else none was found.
    if (NamedConfiguration(command_line.parameters).empty() &&
        braxolin.ConfigurationUnreadableReason() == std::strerror(ENOENT)) {
      std::cerr << " (none named on the command line, and no braxolin.ini in $XDG_CONFIG_HOME/braxolin/, "
                   "~/.config/braxolin/ or /etc/braxolin/)";
    }
    std::cerr << std::endl;
    return 2;
  }
  return braxolin.RunFailed() || braxolin.StopRequested() ? 1 : 0;
}

// Always on the console: a mail server or fetcher that runs the program has
// no use for a window. An error that ends the run leaves the mail with the
// caller for a later try. The command line holds exactly one of --receive
// and --receive-maildir DIR.
int RunReceiving(const CommandLine& command_line) {
  ConsoleFrontEnd console(command_line.quiet);
  TBraxolin braxolin(console, command_line.parameters);
  // A mail server ends a delivery that runs too long with SIGTERM: the
  // receive stops cleanly and the mail stays with it.
  const ReceiveStopSignals stop_signals;
  const int status = [&] {
    try {
      return command_line.receive ? braxolin.ReceiveMail(STDIN_FILENO, command_line.envelope_sender)
                                  : braxolin.ReceiveMaildir(*command_line.receive_maildir);
    } catch (const std::exception& error) {
      std::fflush(stdout);
      std::cerr << error.what() << "." << std::endl;
      return kReceiveTryLater;
    }
  }();
  // The answer is given: a stop that comes while the program ends must not
  // turn it into a death by the signal.
  HoldStopSignalsUntilExit();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLine command_line = ParseCommandLine(argc, argv);
  if (command_line.help) {
    std::fputs(kUsageLines, stdout);
    std::fputs(kUsageDetails, stdout);
    const std::string configuration = ConfigurationPathFor(command_line.parameters, SystemEnvironment());
    std::printf("\nConfiguration: %s%s\n", configuration.c_str(),
                access(configuration.c_str(), F_OK) == 0 ? "" : " (not found)");
    return 0;
  }
  if (!command_line.error.empty()) {
    std::cerr << "braxolin: " << command_line.error << "\n" << kUsageLines;
    return 2;
  }
  if (command_line.version) {
    std::puts("Braxolin 1.00");
    return 0;
  }
  if (command_line.receive || command_line.receive_maildir) return RunReceiving(command_line);
  const bool console = command_line.console || !command_line.dry_run_directory.empty();
  if (!console && DisplayAvailable()) {
    if (const auto status = RunWindowLibrary(argc, argv, command_line, SystemEnvironment().ProgramDirectory())) {
      return *status;
    }
  }
  return RunConsole(command_line);
}
