#include "delivery/message_group.h"

#include "delivery/progress.h"

std::uint16_t FirstWaitingEntry(const TSendList& list) {
  for (int k = 1; k <= list.Count(); ++k) {
    if (list.Entry(k).Status == TSendStatus::kWaiting) return static_cast<std::uint16_t>(k);
  }
  return 0;
}

std::vector<int> GroupMessage(TMailContext& context) {
  std::vector<int> entries;
  const std::string lead_file = context.Lead().FileName;
  for (int k = 1; k <= context.List.Count(); ++k) {
    TSendEntry& entry = context.List.Entry(k);
    if (entry.Status != TSendStatus::kWaiting || entry.FileName != lead_file) continue;
    entry.Status = TSendStatus::kInMessage;
    entries.push_back(k);
  }
  return entries;
}

std::vector<int> TakeMessageEntries(TMailContext& context, std::uint16_t lead) {
  TDeliveryState& delivery = context.Delivery;
  delivery.LeadEntry = lead;
  const std::vector<int> entries = GroupMessage(context);
  CountRecipients(context.Progress, entries.size());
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

void LeaveRecipientQueued(TMailContext& context, TSendEntry& entry, const std::string& reply) {
  entry.Status = TSendStatus::kLeftQueued;
  context.LogLine("-- " + context.Config.Redirect(entry.RedirectIndex).EMail + " refused: " + reply + "; " +
                  MailedFileOf(entry) + " left queued for it");
}

void LeaveMessageQueued(TMailContext& context, const std::string& why) {
  const std::string name = context.List.SetMessageStatus(TSendStatus::kLeftQueued);
  context.LogLine("-- " + why + "; " + name + " left queued");
}

void SetMessageAside(TMailContext& context) { context.List.SetMessageStatus(TSendStatus::kLeftQueued); }

void LeaveFileQueued(TMailContext& context, std::uint16_t lead) {
  const std::string file = context.List.Entry(lead).FileName;
  for (int k = 1; k <= context.List.Count(); ++k) {
    TSendEntry& entry = context.List.Entry(k);
    if (entry.Status == TSendStatus::kWaiting && entry.FileName == file) entry.Status = TSendStatus::kLeftQueued;
  }
}
