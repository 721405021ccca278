#include "app/command_line.h"

#include "platform/files.h"

namespace {

void NoteProblem(CommandLine& result, const std::string& problem) {
  if (result.error.empty()) result.error = problem;
}

bool LooksLikeOption(const std::string& argument) { return argument.size() > 1 && argument.front() == '-'; }

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine result;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help") {
      result.help = true;
    } else if (argument == "--version") {
      result.version = true;
    } else if (argument == "--console") {
      result.console = true;
    } else if (argument == "--quiet") {
      result.quiet = true;
    } else if (argument == "--dry-run") {
      if (i + 1 < argc) {
        result.dry_run_directory = argv[++i];
      } else {
        NoteProblem(result, "--dry-run needs a directory");
      }
    } else if (argument.rfind("--dry-run=", 0) == 0) {
      result.dry_run_directory = argument.substr(10);
      if (result.dry_run_directory.empty()) NoteProblem(result, "--dry-run needs a directory");
    } else if (argument == "--receive") {
      result.receive = true;
    } else if (argument == "--receive-maildir") {
      result.receive_maildir = i + 1 < argc ? argv[++i] : "";
    } else if (argument == "--sender") {
      // The mail server's ${sender}: empty for a bounce.
      if (i + 1 < argc) {
        result.envelope_sender = argv[++i];
      } else {
        NoteProblem(result, "--sender needs an address");
      }
    } else if (LooksLikeOption(argument)) {
      NoteProblem(result, "unknown option " + argument);
    } else {
      result.parameters.push_back(argument);
    }
  }
  for (size_t i = 0; i < 2 && i < result.parameters.size(); ++i) {
    if (UpperCase(result.parameters[i]) == "/AUTO") result.auto_mode = true;
  }
  // Options of one mode given to another would be passed over unseen.
  if (result.receive_maildir && result.receive_maildir->empty()) NoteProblem(result, "--receive-maildir needs a directory");
  if (result.receive && result.receive_maildir) NoteProblem(result, "give either --receive or --receive-maildir DIR");
  if (result.envelope_sender && !result.receive) NoteProblem(result, "--sender goes with --receive");
  if (!result.dry_run_directory.empty() && (result.receive || result.receive_maildir)) {
    NoteProblem(result, "--dry-run does not go with --receive or --receive-maildir");
  }
  return result;
}
