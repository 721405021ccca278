#include "app/braxolin.h"

#include <ctime>

#include "composition/composition.h"
#include "delivery/sent_segments.h"
#include "dialup/dialup.h"
#include "transports/dry_run.h"
#include "transports/sendmail_transport.h"
#include "smtp/smtp_client.h"
#include "smtp/socket_client.h"
#include "outbound/scans.h"
#include "platform/files.h"
#include "platform/openssl_loader.h"
#include "platform/stopwatch.h"

namespace {

// What of braxolin-tls.so the session uses: the digest that makes a file
// mail's Message-ID and, in the own SMTP session, TLS (an OAuth login, whose
// challenge is decoded there too, happens only over TLS).
bool SessionNeedsOpenSsl(const TConfiguration& config, const TSendList& list, bool own_smtp_session) {
  if (own_smtp_session && config.SmtpTls != SmtpTlsMode::kNone) return true;
  for (int number = 1; number <= list.Count(); ++number) {
    if (IsFileMail(config, list.Entry(number))) return true;
  }
  return false;
}

}  // namespace

void TBraxolin::BuildList() {
  list_.TotalBytes = 0;
  list_.TransferBytes = 0;
  {
    // The scans only read: each directory is listed once, however many
    // rows and flow-file lines look into it.
    DirectoryListings listings;
    ScanOutbound(config_, list_, log_, flags_, listings);
    ScanNetmail(config_, list_, log_, stop_, listings);
  }
  // A node with nothing to send is not held any longer.
  flags_.ReleaseFinished(list_);
  // Records of segments sent for files that are no longer queued go (a dry
  // run changes nothing).
  if (dry_run_directory_.empty()) {
    TSentSegments(config_.RunDirectory)
        .ForgetStale({config_.FlowRemapFrom, config_.FlowRemapTo}, config_.SegmentMaxAge, std::time(nullptr), log_);
  }
  const std::int32_t total = list_.TotalBytes;
  const std::int32_t transfer = list_.TransferBytes;
  log_.Line("-- " + std::to_string(list_.Count()) + " file(s) to be sent " + std::to_string(total) + " bytes.");
  if (total <= 0) return;
  if (total > transfer) {
    // 64-bit product: TransferBytes * 100 must not overflow.
    const std::int64_t percentage = 100 - static_cast<std::int64_t>(transfer) * 100 / total;
    log_.Line("-- Multiple files found, total savings " + std::to_string(total - transfer) + " bytes (" +
              std::to_string(percentage) + "%)");
    log_.Line("-- " + std::to_string(transfer) + " bytes to be transfered");
  } else {
    log_.Line("-- No files to multiple addresses");
  }
}

bool TBraxolin::StartSending() {
  if (config_.MinimumFiles > list_.Count()) {
    log_.Line("-- To few files to send, minimum " + std::to_string(config_.MinimumFiles) + " files before sending");
    return true;
  }
  if (config_.MinimumBytes > list_.TransferBytes) {
    log_.Line("-- To few bytes to send, minimum " + std::to_string(config_.MinimumBytes) + " bytes before sending");
    return true;
  }
  if (list_.Count() == 0) {
    log_.Line("-- Nothing to send");
    return true;
  }
  // Without a sender the mails would go out with the null sender, which
  // servers and receivers take for a bounce, and the outbound would be
  // cleaned up for mails the other side refuses. The dry run stops too, so
  // that the sysop sees it before the real run.
  if (config_.FromEMail.empty()) {
    log_.Line("** No FROMEMAIL given: the mails need the sender's e-mail address");
    return false;
  }
  return RunMailSession();
}

// One whole session: dial, connect, deliver, tear down, hang up. An error
// that ends the run still hangs up the line this session dialled. A dry run
// only writes the mails into its directory.
bool TBraxolin::RunMailSession() {
  // Loaded before a line is dialled or anything goes to a server, a sendmail
  // command or the dry run's directory: without the library the run ends
  // here with the error that names it, not inside a mail.
  const bool own_smtp_session = dry_run_directory_.empty() && config_.Sendmail.empty();
  if (SessionNeedsOpenSsl(config_, list_, own_smtp_session)) {
    try {
      OpenSsl();
    } catch (const std::runtime_error& missing) {
      log_.FileLine(std::string("** ") + missing.what());
      throw;
    }
  }
  if (!dry_run_directory_.empty()) {
    return WriteMailsToDirectory(config_, list_, log_, front_end_, env_, stop_, dry_run_directory_);
  }
  TMailSession session(config_, list_, log_, front_end_, env_, stop_);
  session.Flags = &flags_;
  TDialSession dial(config_, log_, front_end_, session.Timers, dial_up_ != nullptr ? *dial_up_ : SystemDialUp(),
                    session.Waits());
  const bool dialling = config_.AutoDial != 0;
  bool going = !dialling || DialNetwork(dial);
  // The own SMTP session, or the hand-over to the local mail server.
  const bool handing_over = !config_.Sendmail.empty();
  if (handing_over) {
    log_.Line("-- Handing the mails to " + config_.Sendmail);
  } else {
    log_.Line("-- " + SocketLayerDescription());
    log_.Line("-- " + SocketLayerStatus());
  }
  try {
    going = going && (handing_over ? DeliverThroughSendmail(session) : RunSmtpSession(session));
  } catch (...) {
    if (dialling && dial.HangUpAfter) {
      try {
        HangUp(dial);
      } catch (...) {
      }
    }
    throw;
  }
  if (dialling && dial.HangUpAfter) HangUp(dial);
  return going;
}
