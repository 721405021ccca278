// Appending to the send list and the grouping rule that decides which entries
// travel in one e-mail.
#pragma once

#include <cstdint>
#include <string>

#include "outbound/send_list.h"

class TBraxolin;

// The largest byte count the run's totals can hold.
constexpr std::int64_t kMaxRunBytes = 2147483647;

enum class AddResult { kAdded, kListFull, kTooLarge };

// Appends the entry as number SendCount + 1 while the list has room, and adds
// the size to TotalBytes and, unless `test_duplicate` finds an earlier entry
// with exactly the same FileName, to TransferBytes. An entry that would take
// TotalBytes past kMaxRunBytes (a file of 2 GiB or more, or the run's sum) is
// not made: its file stays queued for a later run.
AddResult AddSendEntry(TBraxolin& run, const TSendEntry& entry, std::int64_t size, bool test_duplicate);

// The log line for an entry passed over as kTooLarge.
std::string TooLargeLine(const std::string& name, std::int64_t size);

// True when an entry numbered below `before` has exactly this FileName
// (same length, characters and letter case).
bool HasEarlierEntry(TBraxolin& run, int before, const std::string& file_name);

// The grouping rule: the first waiting entry leads, and every entry with
// exactly its FileName (the lead included) becomes ssInMessage. Entries
// before the lead are never waiting, so only the rest is looked at. Returns the
// lead's number, or 0 when no entry is waiting.
int GroupNextMessage(TBraxolin& run);
