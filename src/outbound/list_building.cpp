/*
 * Fills the send list, reports its totals, and opens a mail session when there is enough to send.
 * StartSending relies on the count and byte totals that BuildList's scans leave behind.
 */
#include <memory>

#include "app/braxolin.h"
#include "mail/session.h"
#include "platform/files.h"

void TBraxolin::BuildList() {
  TotalBytes = 0;
  TransferBytes = 0;
  {
    // The scans only read: each directory is listed once, however many
    // rows and flow-file lines look into it.
    DirectoryListingCache listings;
    ScanOutbound();
    ScanNetmail();
  }
  LogLine("-- " + std::to_string(SendCount) + " file(s) to be sent " + std::to_string(TotalBytes) + " bytes.");
  if (TotalBytes <= 0) return;
  if (TotalBytes > TransferBytes) {
    // 64-bit product: TransferBytes * 100 must not overflow.
    const std::int64_t percentage = 100 - static_cast<std::int64_t>(TransferBytes) * 100 / TotalBytes;
    // With 300 bytes in total and 100 to transfer, 10000 / 300 is cut to 33 and 67% is shown.
    LogLine("-- Multiple files found, total savings " + std::to_string(TotalBytes - TransferBytes) + " bytes (" +
            std::to_string(percentage) + "%)");
    LogLine("-- " + std::to_string(TransferBytes) + " bytes to be transfered");
  } else {
    LogLine("-- No files to multiple addresses");
  }
}

void TBraxolin::StartSending() {
  if (MinimumFiles > SendCount) {
    LogLine("-- To few files to send, minimum " + std::to_string(MinimumFiles) + " files before sending");
    return;
  }
  if (MinimumBytes > TransferBytes) {
    LogLine("-- To few bytes to send, minimum " + std::to_string(MinimumBytes) + " bytes before sending");
    return;
  }
  // An empty list gets here only when MinimumFiles is not above 0; a minimum of 1 has already
  // returned.
  if (SendCount == 0) {
    LogLine("-- Nothing to send");
    return;
  }
  auto session = std::make_unique<TMailSession>(*this);
  CurrentSession = session.get();
  // Declared after the session and so destroyed before it: CurrentSession is null again before the
  // session goes, also when an exception leaves this function.
  struct ClearCurrent {
    ~ClearCurrent() { CurrentSession = nullptr; }
  } clear_current;
  RunMailSession(*session);
}
