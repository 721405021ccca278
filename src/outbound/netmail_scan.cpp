// The netmail scan: local, unsent stored messages to a redirected address
// queue their attached files and their own text.
#include <cerrno>
#include <vector>

#include "config/words.h"
#include "outbound/message_kludges.h"
#include "outbound/scans.h"
#include "outbound/stored_message.h"
#include "platform/files.h"

namespace {

// Messages are taken one by one from the netmail directory, and each passes two address checks.
// The header gives net/node, which is enough to turn away most unrelated mail before its text is
// read. The text may then add a point and a zone, gaps are filled with defaults, and the full
// address must equal that of a redirect row. That row's number goes into every entry queued for
// the message. The list, log and directory listings are shared across the whole scan.
constexpr std::size_t kTextReadLimit = 10000;

// What one scan works with.
struct NetmailScan {
  const TConfiguration& config;
  TSendList& list;
  Log& log;
  DirectoryListings& listings;
};

// A coarse first test on net/node alone, as zone and point are not known yet. Being a substring
// search it also lets through near misses: 2/5 is found in 1:12/55.0. RedirectRowOf settles those
// later by exact comparison.
bool AnyRedirectContains(const TConfiguration& config, const std::string& address) {
  for (const TRedirectEntry& row : config.Redirects) {
    if (row.Address.find(address) != std::string::npos) return true;
  }
  return false;
}

// Rows count from 1, so 0 is free to mean that no row matches. When two rows have the same
// address, the first one wins.
int RedirectRowOf(const TConfiguration& config, const std::string& address) {
  for (int row = 1; row <= config.RedirectCount(); ++row) {
    if (config.Redirect(row).Address == address) return row;
  }
  return 0;
}

// What the message text tells: the destination's zone and point, the KFS
// flag, and whether there is text beyond the kludges.
struct TextFindings {
  std::string address;
  bool kill_file_sent = false;
  bool has_text = false;
};

// Builds on the net/node already in findings->address: 5030/100 with point 7 and zone 2 becomes
// 5030/100.7, then 2:5030/100.7. A missing or empty kludge leaves its part out, for
// CompleteAddress to fill in.
void ExamineText(const std::string& text, TextFindings* findings) {
  const auto keep = [](std::string address) { return address.substr(0, kAddressCapacity); };
  if (auto flags = FlagsKludge(text)) findings->kill_file_sent = UpperCase(*flags).find("KFS") != std::string::npos;
  if (auto point = ToptKludge(text); point && !point->empty()) findings->address = keep(findings->address + "." + *point);
  if (auto zone = IntlZone(text); zone && !zone->empty()) findings->address = keep(*zone + ":" + findings->address);
  findings->has_text = HasOwnText(text);
}

// Fills in our own zone and point 0 where the text named none, so 5030/100 with our zone 2 becomes
// 2:5030/100.0. This must run before RedirectRowOf, which compares whole strings.
void CompleteAddress(std::string& address, std::uint16_t our_zone) {
  if (address.find(':') == std::string::npos) address = (std::to_string(our_zone) + ":" + address).substr(0, kAddressCapacity);
  if (address.find('.') == std::string::npos) address = (address + ".0").substr(0, kAddressCapacity);
}

void AddMessageText(NetmailScan& scan, int row, const std::string& message_path, std::int64_t size, bool kill_sent) {
  TSendEntry entry;
  entry.Kind = scan.config.MsgToPkt ? TSendKind::kMsgPacket : TSendKind::kMsgText;
  entry.FileName = message_path;
  entry.RedirectIndex = static_cast<std::uint16_t>(row);
  entry.DeleteAfter = kill_sent;
  switch (scan.list.Add(entry, size, /*test_duplicate=*/false)) {
    case AddResult::kAdded:
      scan.log.Line("--   Message text " + std::to_string(size) + "b");
      break;
    case AddResult::kTooLarge:
      scan.log.Line(TooLargeLine(entry.FileName, size));
      break;
    case AddResult::kListFull:
      break;
  }
}

void AddAttachedFiles(NetmailScan& scan, int row, const std::string& message_path, const std::string& subject,
                      bool kill_file_sent) {
  for (int n = 1;; ++n) {
    const std::string word = GetWord(subject, n);
    if (word.empty()) break;
    // Once the list is full, the remaining words are passed over without a disk lookup or a log
    // line.
    if (scan.list.Full()) continue;
    const std::optional<std::int64_t> size = FindFileSize(scan.config.RunDirectory, word, &scan.listings);
    if (!size) {
      scan.log.Line("--   " + word + " not found");
      continue;
    }
    TSendEntry entry;
    entry.Kind = TSendKind::kAttach;
    // The path on disk, so that every entry naming this file names it alike.
    entry.FileName = ResolvePath(scan.config.RunDirectory, word, &scan.listings);
    entry.SourceFile = message_path;
    entry.RedirectIndex = static_cast<std::uint16_t>(row);
    entry.DeleteAfter = kill_file_sent;
    if (scan.list.Add(entry, *size, /*test_duplicate=*/true) == AddResult::kTooLarge) {
      scan.log.Line(TooLargeLine(word, *size));
    } else {
      scan.log.Line("--   " + word + " " + std::to_string(*size) + "b");
    }
  }
}

void ScanMessage(NetmailScan& scan, const FoundFile& file) {
  const std::string message_path = scan.config.NetmailDir + file.name;
  TStoredMessage message;
  TMsgHeader header;
  if (!message.Open(scan.config.RunDirectory, message_path, &scan.listings) || !message.ReadHeader(&header)) return;

  TextFindings findings;
  findings.address = std::to_string(header.DestNet()) + "/" + std::to_string(header.DestNode());
  const std::uint16_t attribute = header.Attribute();
  if (!AnyRedirectContains(scan.config, findings.address) || (attribute & kAttributeSent) || !(attribute & kAttributeLocal)) return;

  std::string text;
  if (message.ReadText(kTextReadLimit, &text) && text.size() > 5) ExamineText(text, &findings);
  message.Close();
  CompleteAddress(findings.address, scan.config.OurZone);
  const int row = RedirectRowOf(scan.config, findings.address);
  if (row == 0) return;

  scan.log.Line("--   " + file.name + " -> " + scan.config.Redirect(row).EMail);
  if (attribute & kAttributeFileAttached) {
    // The subject of a file-attach message holds the file names. When it is empty the message is
    // dropped here, even if it has text of its own.
    const std::string subject = header.Subject();
    if (subject.empty()) {
      scan.log.Line("--   No files in message");
      return;
    }
    AddAttachedFiles(scan, row, message_path, subject, findings.kill_file_sent);
    // Two separate settings decide deletion: the KFS flag in the text for the attached files, the
    // kill-sent attribute for the message itself. The size passed is that of the whole stored
    // message file.
    if (findings.has_text) AddMessageText(scan, row, message_path, file.size, attribute & kAttributeKillSent);
  } else {
    // Without attachments the message is queued even when has_text is false.
    AddMessageText(scan, row, message_path, file.size, attribute & kAttributeKillSent);
  }
}

}  // namespace

void ScanNetmail(const TConfiguration& config, TSendList& list, Log& log, const StopToken& stop,
                 DirectoryListings& listings) {
  if (config.NetmailDir.empty()) return;
  log.Line("-- Scanning netmail....");
  std::vector<FoundFile> files;
  // The pattern is appended directly, so NetmailDir must already end in a separator.
  if (FindFiles(config.RunDirectory, config.NetmailDir + "*.MSG", &files, &listings) == SearchStatus::kNoDirectory) {
    log.Line("-- Netmail directory not found" + SearchProblem(errno));
    return;
  }
  NetmailScan scan{config, list, log, listings};
  for (const FoundFile& file : files) {
    // A stop request takes effect between messages; entries queued so far stay in the list.
    if (stop.Requested()) break;
    ScanMessage(scan, file);
  }
}
