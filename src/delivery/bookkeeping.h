// What a FidoNet mailer does after a successful session, done after the
// server has accepted an e-mail: the file's line leaves its flow file, the
// file's name leaves the subject of the stored message that attached it,
// stored messages mailed as text or packet get their Sent flag, a temporary
// packet is removed, and the file is deleted when an entry asks for it.
#pragma once

#include "config/configuration.h"
#include "delivery/delivery.h"
#include "outbound/busy_flag.h"
#include "platform/env.h"
#include "platform/log.h"

class TTemporaryPackets;

// What finishing a message works with besides the delivery: the
// configuration (the run's directory, the flow-file remap), the Env's clock
// (the subject of a stored message whose files all went), the log, the
// temporary packets (a packet made from a stored message goes once mailed)
// and the run's busy flags, which hold the flow-file journals (none without
// a run: tests).
struct TBookkeeping {
  const TConfiguration& Config;
  Env& Environment;
  Log& RunLog;
  TTemporaryPackets& TemporaryPackets;
  TBusyFlags* Flags = nullptr;
};

// Finishes every entry of the accepted e-mail (Status TSendStatus::kInMessage) and marks
// it TSendStatus::kDone; entries that the server refused are no longer part of it. The
// file is deleted only when no entry of it stays queued. When the e-mail's
// file or message did not go out whole (ContentComplete clear), or
// is no longer the file that was read for it (MailedFile: another
// program wrote to it or replaced it), nothing in the outbound is touched:
// the entries stay queued there for the next run, are taken out of this run
// (so they are not mailed again in it), and a log line says so. Afterwards
// the busy flag of every node whose entries are all done goes.
void FinishMessage(const TBookkeeping& books, TDelivery& delivery);
