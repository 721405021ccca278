// The netmail scan: local, unsent stored messages to a redirected address
// queue their attached files and their own text.
#include <vector>

#include "app/braxolin.h"
#include "config/words.h"
#include "outbound/message_kludges.h"
#include "outbound/send_entries.h"
#include "outbound/stored_message.h"
#include "platform/files.h"

namespace {

constexpr std::size_t kTextReadLimit = 10000;
constexpr std::size_t kAddressCapacity = 30;

bool AnyRedirectContains(TBraxolin& run, const std::string& address) {
  for (int row = 1; row <= run.RedirectCount; ++row) {
    if (run.Redirect(row).Address.str().find(address) != std::string::npos) return true;
  }
  return false;
}

int RedirectRowOf(TBraxolin& run, const std::string& address) {
  for (int row = 1; row <= run.RedirectCount; ++row) {
    if (run.Redirect(row).Address == address) return row;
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

void ExamineText(const std::string& text, TextFindings* findings) {
  const auto keep = [](std::string address) { return address.substr(0, kAddressCapacity); };
  if (auto flags = FlagsKludge(text)) findings->kill_file_sent = UpperCase(*flags).find("KFS") != std::string::npos;
  if (auto point = ToptKludge(text); point && !point->empty()) findings->address = keep(findings->address + "." + *point);
  if (auto zone = IntlZone(text); zone && !zone->empty()) findings->address = keep(*zone + ":" + findings->address);
  findings->has_text = HasOwnText(text);
}

void CompleteAddress(std::string& address, std::uint16_t our_zone) {
  if (address.find(':') == std::string::npos) address = (std::to_string(our_zone) + ":" + address).substr(0, kAddressCapacity);
  if (address.find('.') == std::string::npos) address = (address + ".0").substr(0, kAddressCapacity);
}

void AddMessageText(TBraxolin& run, int row, const std::string& message_path, std::int64_t size, bool kill_sent) {
  TSendEntry entry;
  entry.Kind = run.MsgToPkt ? skMsgPacket : skMsgText;
  entry.FileName = message_path;
  entry.RedirectIndex = static_cast<std::uint16_t>(row);
  entry.DeleteAfter = kill_sent;
  switch (AddSendEntry(run, entry, size, /*test_duplicate=*/false)) {
    case AddResult::kAdded:
      run.LogLine("--   Message text " + std::to_string(size) + "b");
      break;
    case AddResult::kTooLarge:
      run.LogLine(TooLargeLine(entry.FileName, size));
      break;
    case AddResult::kListFull:
      break;
  }
}

void AddAttachedFiles(TBraxolin& run, int row, const std::string& message_path, const std::string& subject,
                      bool kill_file_sent) {
  for (int n = 1;; ++n) {
    const std::string word = GetWord(subject, n);
    if (word.empty()) break;
    if (run.SendCount >= kMaxSendEntries) continue;
    const std::optional<std::int64_t> size = FindFileSize(word);
    if (!size) {
      run.LogLine("--   " + word + " not found");
      continue;
    }
    TSendEntry entry;
    entry.Kind = skAttach;
    entry.FileName = word;
    entry.SourceFile = message_path;
    entry.RedirectIndex = static_cast<std::uint16_t>(row);
    entry.DeleteAfter = kill_file_sent;
    if (AddSendEntry(run, entry, *size, /*test_duplicate=*/true) == AddResult::kTooLarge) {
      run.LogLine(TooLargeLine(word, *size));
    } else {
      run.LogLine("--   " + word + " " + std::to_string(*size) + "b");
    }
  }
}

void ScanMessage(TBraxolin& run, const FoundFile& file) {
  const std::string message_path = run.NetmailDir + file.name;
  TStoredMessage message;
  TMsgHeader header;
  if (!message.Open(message_path) || !message.ReadHeader(&header)) return;

  TextFindings findings;
  findings.address = std::to_string(header.DestNet()) + "/" + std::to_string(header.DestNode());
  const std::uint16_t attribute = header.Attribute();
  if (!AnyRedirectContains(run, findings.address) || (attribute & kAttributeSent) || !(attribute & kAttributeLocal)) return;

  std::string text;
  if (message.ReadText(kTextReadLimit, &text) && text.size() > 5) ExamineText(text, &findings);
  message.Close();
  CompleteAddress(findings.address, run.OurZone);
  const int row = RedirectRowOf(run, findings.address);
  if (row == 0) return;

  run.LogLine("--   " + file.name + " -> " + run.Redirect(row).EMail);
  if (attribute & kAttributeFileAttached) {
    const std::string subject = header.Subject();
    if (subject.empty()) {
      run.LogLine("--   No files in message");
      return;
    }
    AddAttachedFiles(run, row, message_path, subject, findings.kill_file_sent);
    if (findings.has_text) AddMessageText(run, row, message_path, file.size, attribute & kAttributeKillSent);
  } else {
    AddMessageText(run, row, message_path, file.size, attribute & kAttributeKillSent);
  }
}

}  // namespace

void TBraxolin::ScanNetmail() {
  if (NetmailDir.empty()) return;
  LogLine("-- Scanning netmail....");
  std::vector<FoundFile> files;
  if (FindFiles(NetmailDir + "*.MSG", &files) == SearchStatus::kNoDirectory) {
    LogLine("-- Netmail directory not found");
    return;
  }
  for (const FoundFile& file : files) {
    if (AbortRun) break;
    ScanMessage(*this, file);
  }
}
