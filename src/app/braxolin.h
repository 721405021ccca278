// TBraxolin: one program's runs. The window (or the console) owns one and
// implements the FrontEnd through which the run reports. A run reads the
// configuration into a value, builds the send list from the outbound and
// netmail scans, and hands both to the mail session.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "dialup/dialup_backend.h"
#include "outbound/busy_flag.h"
#include "outbound/send_list.h"
#include "platform/env.h"
#include "platform/frontend.h"
#include "platform/log.h"
#include "platform/stop_token.h"
#include "app/run_lock.h"

// The configuration file a run with these parameters reads.
std::string ConfigurationPathFor(const std::vector<std::string>& parameters, Env& env);

class TBraxolin {
 public:
  // `env` and `dial_up` stand in for the machine and its dial-up networking
  // (tests hand in their own); nullptr: the system's.
  explicit TBraxolin(FrontEnd& front_end, std::vector<std::string> parameters = {}, Env* env = nullptr,
                     DialUpBackend* dial_up = nullptr);

  // --- What the operator asks for --------------------------------------
  // One run, then, when unattended, the automatic shutdown. A request while a
  // run is in progress is ignored: the run state exists once.
  void RunOnce();
  // Stops the run in progress ("-- Aborted") and closes the front end.
  void StopAndClose();
  // An unattended run ("/AUTO"): the program ends once the run is over.
  void SetUnattended(bool unattended) { unattended_ = unattended; }
  bool Running() const { return running_; }
  // Asks the run in progress to stop at once (Stop, a signal on the console).
  void RequestStop() { stop_.Request(); }
  bool StopRequested() const { return stop_.Requested(); }
  // The run's stop token, for a signal handler to request.
  StopToken& Stop() { return stop_; }
  // The last run was stopped or failed (the console's exit status 1).
  bool RunFailed() const { return failed_; }
  // The last run found its configuration file missing or unreadable (it ran
  // on the defaults; the console's exit status 2).
  bool ConfigurationUnreadable() const { return configuration_unreadable_; }
  // Why it could not be read, in the system's words.
  const std::string& ConfigurationUnreadableReason() const { return configuration_unreadable_reason_; }

  // --- The steps of a run ---------------------------------------------
  // The whole run; false when it was stopped or failed, or another run was
  // in progress. An error that ends it (BraxolinError) is thrown after the
  // log file is closed. The busy flags it took are gone on every way out.
  bool RunMail();
  // Reads the configuration file into Config(); false when it is unusable.
  // A receive logs none of the problems that only stop a run from sending
  // (no outbound, a misspelt SMTPTLS).
  bool ReadConfiguration(bool for_sending = true);
  // Takes the run lock (one run at a time); false, with a log line, when
  // another run holds it.
  bool LockRun();
  // Scans the outbound and the netmail directory into SendList(), taking
  // the busy flags of the nodes collected from (BusyFlags()).
  void BuildList();
  // Sends the list unless it is too small or empty; false when the session
  // failed or was stopped, or when there is something to send and no
  // FROMEMAIL to send it from (nothing is sent then).
  bool StartSending();

  // --- Receiving, as a mail delivery program ---------------------------
  // Reads the configuration and the log file as a run does and takes one
  // mail from the descriptor (ReceiveMail), or every new mail of the Maildir
  // (ReceiveMaildir), into the inbound; sender addresses are the redirect
  // table's. Returns the delivery program's exit status (receive/receive.h).
  // An error that ends it (BraxolinError) is thrown after the log file is
  // closed.
  int ReceiveMail(int input_fd, const std::optional<std::string>& envelope_sender = std::nullopt);
  int ReceiveMaildir(const std::string& maildir);

  // The configuration file a run reads (see LocateConfiguration), and its
  // directory, where the run works.
  std::string ConfigurationPath();
  std::string RunDirectory();

  const TConfiguration& Config() const { return config_; }
  TSendList& SendList() { return list_; }
  TBusyFlags& BusyFlags() { return flags_; }
  Log& RunLog() { return log_; }
  Env& Environment() { return env_; }

  // The command-line parameters after the front end's own options.
  void SetParameters(std::vector<std::string> parameters) { parameters_ = std::move(parameters); }

  // Makes every run a dry run: the mails are written into `directory` (an
  // absolute path) instead of being sent, nothing in the outbound changes,
  // and no log file is written. Empty: runs send.
  void SetDryRunDirectory(std::string directory) { dry_run_directory_ = std::move(directory); }

 private:
  void AutomaticShutdown();
  bool RunMailSession();
  template <class Take>
  int Receive(const Take& take);

  FrontEnd& front_end_;
  std::vector<std::string> parameters_;
  Env& env_;
  DialUpBackend* dial_up_;
  Log log_;
  TConfiguration config_;
  TSendList list_;
  // Held from the scan until each node's entries are done, at the latest
  // until the run ends.
  TBusyFlags flags_;
  TRunLock lock_;
  std::string dry_run_directory_;
  // Cleared when a run reads its configuration.
  StopToken stop_;
  // Read by the window's thread while its run thread runs.
  std::atomic<bool> running_{false};
  bool unattended_ = false;
  bool failed_ = false;
  bool configuration_unreadable_ = false;
  std::string configuration_unreadable_reason_;
};
