// Receiving as a mail delivery program: the run's configuration and log
// around the receiving module, so that the operator finds received mails in
// the same log file as the runs.
#include <algorithm>

#include "app/braxolin.h"
#include "app/receive_loader.h"
#include "platform/files.h"
#include "receive/receive.h"

namespace {

TReceiveSettings ReceiveSettingsOf(const TConfiguration& config) {
  TReceiveSettings settings;
  settings.inbound_dir = config.InboundDir;
  settings.refused_dir = config.RefusedMailDir;
  settings.segment_dir = config.SegmentDir;
  settings.segment_max_age = config.SegmentMaxAge;
  settings.authserv_id = config.AuthServId;
  settings.refused_limit_bytes = std::max<std::int64_t>(config.RefusedMailMax, 0) * 1024 * 1024;
  settings.placed_memory_seconds = std::max<std::int64_t>(config.ReceivedIdDays, 0) * 24 * 3600;
  for (const TRedirectEntry& redirect : config.Redirects)
    if (!redirect.EMail.empty()) settings.sender_addresses.push_back(redirect.EMail);
  return settings;
}

}  // namespace

// Problems that stop a run from sending (no outbound, a misspelt SMTPTLS) do
// not concern receiving; only a missing inbound does. Without one the mail
// stays with the mail server for a later try, never dropped; so it does
// when the receiving code cannot be loaded.
template <class Take>
int TBraxolin::Receive(const Take& take) {
  try {
    ReadConfiguration(/*for_sending=*/false);
    int status = kReceiveTryLater;
    std::string why;
    std::optional<ReceiveEntries> receiving;
    if (configuration_unreadable_) {
      log_.Line("** Cannot read the configuration " + ConfigurationPath() + ": " + configuration_unreadable_reason_ +
                ", mail left for a later try");
    } else if (config_.InboundDir.empty()) {
      log_.Line("** No Inbound directory specified, mail left for a later try");
    } else if (!(receiving = LoadReceiving(env_.ProgramDirectory(), &why))) {
      log_.Line("** Cannot load the receiving code (" + why + "), mail left for a later try");
    } else {
      const TReceiveLog log = [this](const std::string& line) { log_.Line(line); };
      status = take(*receiving, ReceiveSettingsOf(config_), log);
    }
    log_.CloseFile(env_.Now());
    return status;
  } catch (...) {
    log_.DropFile();
    throw;
  }
}

int TBraxolin::ReceiveMail(int input_fd, const std::optional<std::string>& envelope_sender) {
  return Receive([input_fd, &envelope_sender](const ReceiveEntries& receiving, TReceiveSettings settings,
                                              const TReceiveLog& log) {
    settings.envelope_sender = envelope_sender;
    return receiving.mail(input_fd, &settings, &log);
  });
}

int TBraxolin::ReceiveMaildir(const std::string& maildir) {
  // Named from the directory the program was started in, whatever the
  // working directory is when the run takes it.
  const std::string full_path = AnchoredPath(env_.StartDirectory(), maildir);
  return Receive([&full_path](const ReceiveEntries& receiving, const TReceiveSettings& settings,
                              const TReceiveLog& log) {
    return receiving.maildir(full_path.c_str(), &settings, &log);
  });
}
