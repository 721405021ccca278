// Whether the SENDMAIL command can work where this run is: a process that
// may not gain privileges (no_new_privs, as under the service's
// NoNewPrivileges=) cannot run a set-user-id or set-group-id command, nor
// Postfix's, whose helper postdrop is set-group-id; and Postfix's helper
// cannot queue a mail on a read-only file system (ProtectSystem=strict).
#pragma once

#include <string>

struct SendmailSurroundings {
  bool no_new_privileges = false;
  std::string path;              // $PATH, for a command named without "/"
  std::string postfix_maildrop;  // the queue that Postfix's helper writes to
  std::string working_directory; // where the command runs (the run's directory)
};

// This process's surroundings, for a command that runs in `working_directory`.
SendmailSurroundings CurrentSendmailSurroundings(const std::string& working_directory);

// Why the command cannot work here, in one sentence ("" when nothing is
// known against it).
std::string SendmailProblem(const std::string& command, const SendmailSurroundings& surroundings);
