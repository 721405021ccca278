// The send-list side of one message, whatever carries it: which entry leads
// the next message, which entries the message takes (every entry naming the
// lead's file), and what becomes of entries that a server refuses. Refused
// entries stay queued in the outbound and are not tried again in the run;
// only the accepted ones are finished (FinishMessage).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "delivery/delivery.h"
#include "platform/log.h"

// The lowest index whose entry still waits; 0 when none does.
std::uint16_t FirstWaitingEntry(const TSendList& list);

// Marks every waiting entry that names the lead entry's file (the lead
// among them) TSendStatus::kInMessage and returns their indices, in list order.
std::vector<int> GroupMessage(TDelivery& delivery);

// Makes the entry the lead, groups its message (GroupMessage) and counts
// every entry as a recipient in FilesSent: for a carrier that takes or
// refuses all recipients together.
std::vector<int> TakeMessageEntries(TDelivery& delivery, std::uint16_t lead);

// Whether any entry is still part of the current message.
bool AnyInMessage(const TSendList& list);
// Whether an entry naming the file was left queued in this run.
bool AnyLeftQueued(const TSendList& list, const std::string& file_name);

// A recipient refused: the entry leaves the message and stays queued, with
// "-- <address> refused: <reply>; <file> left queued for it".
void LeaveRecipientQueued(const TConfiguration& config, Log& log, TSendEntry& entry, const std::string& reply);

// The message refused as a whole: every entry still in it stays queued, with
// "-- <why>; <file> left queued".
void LeaveMessageQueued(TSendList& list, Log& log, const std::string& why);

// The same without a log line, for a carrier that has said why itself (or
// sends nothing, as the dry run).
void SetMessageAside(TSendList& list);

// Every waiting entry naming the lead's file stays queued for a later run
// (the caller has logged why).
void LeaveFileQueued(TSendList& list, std::uint16_t lead);
