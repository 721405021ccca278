// TMailContext: what the top level of a carrier of the mails holds (the
// SMTP session is one, the hand-over to a sendmail command and the dry run
// are the others): the configuration and the run's services it was handed
// (the log, the front end, the Env, the stop token), the stopwatches, the
// delivery, the temporary packets and the run's busy flags. What a carrier
// calls is handed only the parts it uses: composing a mail the composer and
// the delivery, the bookkeeping its own values and the delivery, the
// progress and the grouping of entries the delivery or less, the segments
// and the pauses the run's wait.
#pragma once

#include <memory>

#include "config/configuration.h"
#include "delivery/bookkeeping.h"
#include "delivery/delivery.h"
#include "delivery/temporary_packets.h"
#include "mime/composer.h"
#include "outbound/busy_flag.h"
#include "outbound/send_list.h"
#include "platform/env.h"
#include "platform/event_wait.h"
#include "platform/frontend.h"
#include "platform/log.h"
#include "platform/stop_token.h"
#include "platform/stopwatch.h"

struct TMailContext {
  TMailContext(const TConfiguration& config, TSendList& list, Log& log, FrontEnd& front, Env& env, StopToken& stop)
      : Config(config), RunLog(log), Front(front), Environment(env), Stop(stop), Timers(env),
        Delivery(list, front, log, Timers), TemporaryPackets(env, config.RunDirectory) {}
  // A context without a run (tests): a stop token of its own.
  TMailContext(const TConfiguration& config, TSendList& list, Log& log, FrontEnd& front, Env& env)
      : own_stop_(std::make_unique<StopToken>()), Config(config), RunLog(log), Front(front), Environment(env),
        Stop(*own_stop_), Timers(env), Delivery(list, front, log, Timers), TemporaryPackets(env, config.RunDirectory) {}

 private:
  std::unique_ptr<StopToken> own_stop_;

 public:
  const TConfiguration& Config;
  Log& RunLog;
  FrontEnd& Front;
  Env& Environment;
  StopToken& Stop;

  // See platform/stopwatch.h for the slots.
  Stopwatches Timers;
  TDelivery Delivery;
  // The packets made from stored messages; none outlives the context.
  TTemporaryPackets TemporaryPackets;
  // The run's busy flags: a node's flag goes when its last entry is done.
  // None in a context without a run (tests).
  TBusyFlags* Flags = nullptr;

  // What composing a message works with.
  TComposer Composer() { return TComposer{Config, Environment, RunLog, TemporaryPackets}; }
  // What finishing an accepted message works with.
  TBookkeeping Bookkeeping() { return TBookkeeping{Config, Environment, RunLog, TemporaryPackets, Flags}; }

  bool Stopped() const { return Stop.Requested(); }
  // How the run's waits wait: on the run's wake-up descriptor and the Env's
  // steady clock.
  EventWait Waits() const { return EventWait{Environment, Stop}; }

  void LogLine(const std::string& text) { RunLog.Line(text); }
  void SetField(Field field, const std::string& text) { Front.SetField(field, text); }
};
