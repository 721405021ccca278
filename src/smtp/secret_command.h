// A login secret from a command (SMTPPASSWORDCOMMAND): the first line that
// the command writes on standard output is the password or the access token.
// The command runs without a shell, afresh for every session (access tokens
// expire), and within a time limit; nothing of its output is ever logged.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/event_wait.h"

// The words of a command line: blanks and tabs separate them; a double- or
// single-quoted stretch belongs to one word, without its quotes. An empty
// vector when nothing is left or a quote is not closed.
std::vector<std::string> SplitCommandWords(const std::string& command_line);

struct TSecretCommandResult {
  bool Ok = false;
  bool Stopped = false;  // the run was stopped meanwhile: nothing to say
  std::string Secret;  // the first line of standard output, line end removed
  // Why there is no secret, for a "** " line: the command's status and the
  // first line it wrote on standard error.
  std::string Problem;
};

// Runs the command in `directory` (the run's) and waits at most `limit` for
// its end, or until the run is stopped.
TSecretCommandResult RunSecretCommand(const std::string& command_line, const std::string& directory,
                                      std::chrono::seconds limit, const EventWait& waits);
