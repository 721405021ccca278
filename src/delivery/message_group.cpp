#include "delivery/message_group.h"

#include "delivery/progress.h"

std::uint16_t FirstWaitingEntry(const TSendList& list) {
  for (int k = 1; k <= list.Count(); ++k) {
    if (list.Entry(k).Status == TSendStatus::kWaiting) return static_cast<std::uint16_t>(k);
  }
  return 0;
}

std::vector<int> GroupMessage(TDelivery& delivery) {
  std::vector<int> entries;
  const std::string lead_file = delivery.Lead().FileName;
  for (int k = 1; k <= delivery.List.Count(); ++k) {
    TSendEntry& entry = delivery.List.Entry(k);
    if (entry.Status != TSendStatus::kWaiting || entry.FileName != lead_file) continue;
    entry.Status = TSendStatus::kInMessage;
    entries.push_back(k);
  }
  return entries;
}

std::vector<int> TakeMessageEntries(TDelivery& delivery, std::uint16_t lead) {
  delivery.LeadEntry = lead;
  const std::vector<int> entries = GroupMessage(delivery);
  CountRecipients(delivery.Progress, entries.size());
  return entries;
}

bool AnyInMessage(const TSendList& list) {
  for (int k = 1; k <= list.Count(); ++k) {
    if (list.Entry(k).Status == TSendStatus::kInMessage) return true;
  }
  return false;
}

bool AnyLeftQueued(const TSendList& list, const std::string& file_name) {
  for (int k = 1; k <= list.Count(); ++k) {
    if (list.Entry(k).Status == TSendStatus::kLeftQueued && list.Entry(k).FileName == file_name) return true;
  }
  return false;
}

void LeaveRecipientQueued(const TConfiguration& config, Log& log, TSendEntry& entry, const std::string& reply) {
  entry.Status = TSendStatus::kLeftQueued;
  log.Line("-- " + config.Redirect(entry.RedirectIndex).EMail + " refused: " + reply + "; " + MailedFileOf(entry) +
           " left queued for it");
}

void LeaveMessageQueued(TSendList& list, Log& log, const std::string& why) {
  const std::string name = list.SetMessageStatus(TSendStatus::kLeftQueued);
  log.Line("-- " + why + "; " + name + " left queued");
}

void SetMessageAside(TSendList& list) { list.SetMessageStatus(TSendStatus::kLeftQueued); }

void LeaveFileQueued(TSendList& list, std::uint16_t lead) {
  const std::string file = list.Entry(lead).FileName;
  for (int k = 1; k <= list.Count(); ++k) {
    TSendEntry& entry = list.Entry(k);
    if (entry.Status == TSendStatus::kWaiting && entry.FileName == file) entry.Status = TSendStatus::kLeftQueued;
  }
}
