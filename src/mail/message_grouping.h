// Which send-list entries travel together in one mail, whatever carries it:
// the lead is the first entry still waiting, and every entry that names
// exactly its file (same characters, letter case counts) goes along, in list
// order, each as one recipient.
#pragma once

#include <cstdint>
#include <vector>

#include "mail/mail_context.h"

// The lowest index whose entry still waits; 0 when none does.
std::uint16_t FirstWaitingEntry(const TSendList& list);

// Marks every entry naming the lead's file as in the message (Status
// ssInMessage), counts each as a recipient in FilesSent, and returns their
// indices in list order (the lead among them).
std::vector<int> TakeMessageEntries(TMailContext& context, std::uint16_t lead);

// The entries of a message that did not go out: they leave this run
// (Status ssDone) without any change to the outbound, so the next run
// finds them queued again.
void LeaveMessageQueued(TMailContext& context);
