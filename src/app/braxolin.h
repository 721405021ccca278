// TBraxolin: the run state and its run methods. The window (or the console)
// owns one and implements the FrontEnd through which the run reports.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "app/fixed_text.h"
#include "config/redirect.h"
#include "outbound/send_list.h"
#include "platform/frontend.h"

// Set to end the current run as soon as possible; cleared only by
// ReadConfiguration. Atomic because the console's signal handler sets it.
extern std::atomic<bool> AbortRun;
// The program was started with "/AUTO".
extern bool AutoMode;

enum class SmtpTlsMode : std::uint8_t { kNone, kStartTls, kImplicitTls };

class DialUpBackend;

class TBraxolin {
 public:
  explicit TBraxolin(FrontEnd& front_end, std::vector<std::string> parameters = {});

  // --- Button handlers -------------------------------------------------
  // One run, then under AutoMode the automatic shutdown. A request while a
  // run is in progress is ignored: the run state exists once.
  void RunClick();
  void StopClick();
  void ExitButtonClick();
  bool Running() const { return running_; }

  // --- The steps of a run ---------------------------------------------
  void RunMail();
  void ReadConfiguration();
  // Processes the lines of a configuration file's text on top of the
  // current state; ReadConfiguration calls it after resetting the state.
  void ApplyConfiguration(const std::string& text);
  std::string NodeToFileName(const std::string& address) const;
  void BuildList();
  void ScanOutbound();
  void ScanNetmail();
  void StartSending();

  // --- Log ---------------------------------------------------------------
  // Appends the line to the log pane and, while LogFileOpen, to the log file.
  void LogLine(const std::string& text);
  void OpenLogFile(const std::string& name);
  void CloseLogFile();

  // --- Front end ---------------------------------------------------------
  FrontEnd& Front() { return front_end_; }
  void SetField(Field field, const std::string& text) { front_end_.SetField(field, text); }
  void ProcessEvents() { front_end_.ProcessEvents(); }

  // The command-line parameters after the front end's own options.
  const std::vector<std::string>& Parameters() const { return parameters_; }
  void SetParameters(std::vector<std::string> parameters) { parameters_ = std::move(parameters); }

  // 1-based access to the send list and the redirect table.
  TSendEntry& Entry(int number) { return SendList[number - 1]; }
  TRedirectEntry& Redirect(int number) { return Redirects[number - 1]; }

  // --- Run state, reset by ReadConfiguration ---------------------------
  std::uint8_t AutoDial = 0;
  std::uint16_t ConnectTime = 60;
  std::uint16_t NetTimeout = 60;
  std::uint8_t BusyTries = 3;
  std::uint16_t BusyPause = 30;
  FixedText<79> FromName;
  FixedText<128> FromEMail;
  FixedText<128> MailSubject;
  FixedText<30> ConnectText = "Connected to ";
  std::int32_t TotalBytes = 0;
  std::int32_t TransferBytes = 0;
  bool PktToText = false;
  bool MsgToPkt = false;
  std::uint16_t OurZone = 0;
  std::uint16_t RedirectCount = 0;
  std::array<TRedirectEntry, kMaxRedirects> Redirects;
  FixedText<79> OutboundDir;
  FixedText<79> NetmailDir;
  std::uint16_t SendCount = 0;
  std::array<TSendEntry, kMaxSendEntries> SendList;
  FixedText<79> HeaderFile;
  FixedText<79> SmtpHost;
  bool LogFileOpen = false;
  std::ofstream LogFile;
  FixedText<79> FlowRemapFrom;
  FixedText<79> FlowRemapTo;
  std::uint16_t MinimumFiles = 0;
  std::int32_t MinimumBytes = 0;

  // Milliseconds to pause after each accepted message (MAILPAUSE).
  std::int32_t MailPause = 1000;
  // Encryption and login towards the SMTP server.
  SmtpTlsMode SmtpTls = SmtpTlsMode::kNone;
  std::string SmtpUser;
  std::string SmtpPassword;
  std::string SmtpPasswordFile;
  std::string SmtpCaFile;

  // The dial-up implementation the session uses; nullptr: the system's.
  DialUpBackend* DialUp = nullptr;

 private:
  void AutomaticShutdown();
  void ResetRunState();
  void AddRedirect(const std::string& line);

  FrontEnd& front_end_;
  std::vector<std::string> parameters_;
  bool running_ = false;
};
