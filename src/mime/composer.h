// What composing a message works with besides the delivery it belongs to:
// the configuration (sender, subject, header text file, character set, the
// run's directory), the Env (the clock and the random draws), the log for
// what composing tells (the file going out, a file or character set that
// cannot be used), and the temporary packets that stored messages are
// turned into before they are mailed.
#pragma once

#include "config/configuration.h"
#include "platform/env.h"
#include "platform/log.h"

class TTemporaryPackets;

struct TComposer {
  const TConfiguration& Config;
  Env& Environment;
  Log& RunLog;
  TTemporaryPackets& TemporaryPackets;
};
