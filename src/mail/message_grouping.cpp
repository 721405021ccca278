#include "mail/message_grouping.h"

std::uint16_t FirstWaitingEntry(const TSendList& list) {
  for (int k = 1; k <= list.Count(); ++k) {
    if (list.Entry(k).Status == ssWaiting) return static_cast<std::uint16_t>(k);
  }
  return 0;
}

std::vector<int> TakeMessageEntries(TMailContext& context, std::uint16_t lead) {
  TDeliveryState& delivery = context.Delivery;
  delivery.LeadEntry = lead;
  const std::string lead_file = context.Lead().FileName;
  std::vector<int> entries;
  for (int k = 1; k <= context.List.Count(); ++k) {
    TSendEntry& entry = context.List.Entry(k);
    if (entry.FileName != lead_file) continue;
    ++delivery.RecipientCount;
    context.SetField(Field::FilesSent, std::to_string(delivery.RecipientCount));
    entry.Status = ssInMessage;
    entries.push_back(k);
  }
  return entries;
}

void LeaveMessageQueued(TMailContext& context) {
  for (int k = 1; k <= context.List.Count(); ++k) {
    TSendEntry& entry = context.List.Entry(k);
    if (entry.Status == ssInMessage) entry.Status = ssDone;
  }
}
