/*
 * Appends found files to the run's numbered list, keeps two byte totals and picks the entries that
 * travel together. GroupNextMessage counts only ssWaiting entries, so those it has already marked
 * are not picked again by the next call.
 */
#include "outbound/send_entries.h"

#include "app/braxolin.h"

AddResult AddSendEntry(TBraxolin& run, const TSendEntry& entry, std::int64_t size, bool test_duplicate) {
  if (run.SendCount >= kMaxSendEntries) return AddResult::kListFull;
  // Subtracting first keeps both narrowing casts below exact: with 2147483000 bytes counted, 647
  // more fit and 648 do not.
  if (size < 0 || size > kMaxRunBytes - run.TotalBytes) return AddResult::kTooLarge;
  ++run.SendCount;
  run.Entry(run.SendCount) = entry;
  run.TotalBytes += static_cast<std::int32_t>(size);
  // The new entry's own number is the bound, so it is not compared with itself.
  if (!test_duplicate || !HasEarlierEntry(run, run.SendCount, entry.FileName)) {
    run.TransferBytes += static_cast<std::int32_t>(size);
  }
  return AddResult::kAdded;
}

std::string TooLargeLine(const std::string& name, std::int64_t size) {
  return "--   " + name + " " + std::to_string(size) + "b left queued, over " + std::to_string(kMaxRunBytes) +
         " bytes in one run";
}

bool HasEarlierEntry(TBraxolin& run, int before, const std::string& file_name) {
  for (int k = 1; k < before; ++k) {
    if (run.Entry(k).FileName == file_name) return true;
  }
  return false;
}

int GroupNextMessage(TBraxolin& run) {
  int lead = 0;
  for (int k = 1; k <= run.SendCount && lead == 0; ++k) {
    if (run.Entry(k).Status == ssWaiting) lead = k;
  }
  if (lead == 0) return 0;
  const std::string file_name = run.Entry(lead).FileName;
  for (int k = lead; k <= run.SendCount; ++k) {
    TSendEntry& entry = run.Entry(k);
    if (entry.Status == ssWaiting && entry.FileName == file_name) entry.Status = ssInMessage;
  }
  return lead;
}
