#include "dialup/dialup.h"

#include <algorithm>

namespace {

bool Stopped(const TDialSession& session) { return session.Waits.Stopped(); }

// Until the dial may have news (its descriptors), the countdown's next
// second, or a stop.
void AwaitDialEvents(TDialSession& session) {
  std::vector<int> descriptors;
  if (session.Dial.Connection != kNoConnection) {
    session.Backend.DialDescriptors(session.Dial.Connection, descriptors);
  }
  std::vector<pollfd> watch;
  for (const int fd : descriptors) watch.push_back(pollfd{fd, POLLIN, 0});
  session.Waits.Until(session.Timers.NextSecond(kWaitSlot), watch.data(), watch.size());
}

void ShowCountdown(TDialSession& session, int limit) {
  const std::int32_t elapsed = session.Timers.Elapsed(kWaitSlot);
  if (elapsed == session.LastSecond) return;
  session.LastSecond = static_cast<std::uint16_t>(elapsed);
  session.Front.SetField(Field::kTimeout, std::to_string(limit - elapsed));
}

void CollectDialEvents(TDialSession& session, DialUpBackend& backend) {
  if (session.Dial.Connection == kNoConnection) return;
  std::vector<TDialEvent> events;
  backend.PollDialEvents(session.Dial.Connection, events);
  for (const TDialEvent& event : events) HandleDialEvent(session, event);
}

// Countdown of CONNECTTIME on slot 1 until the dial reports a result.
void WaitForDial(TDialSession& session, DialUpBackend& backend) {
  TDialState& dial = session.Dial;
  const int limit = session.Config.ConnectTime;
  session.LastSecond = 0;
  session.Timers.Start(kWaitSlot);
  for (;;) {
    CollectDialEvents(session, backend);
    if (dial.DialConnected || dial.DialResult != 0 || Stopped(session) || session.Timers.Elapsed(kWaitSlot) > limit) {
      break;
    }
    ShowCountdown(session, limit);
    AwaitDialEvents(session);
  }
  session.Front.SetField(Field::kTimeout, "");
}

// Countdown of BUSYPAUSE on slot 1; only Stop ends it early. LastSecond
// carries over from the dial wait.
void PauseAfterBusy(TDialSession& session) {
  const int limit = session.Config.BusyPause;
  session.Timers.Start(kWaitSlot);
  for (;;) {
    if (Stopped(session) || session.Timers.Elapsed(kWaitSlot) > limit) break;
    ShowCountdown(session, limit);
    session.Waits.Until(session.Timers.NextSecond(kWaitSlot));
  }
  session.Front.SetField(Field::kTimeout, "");
}

void ReportEntryList(TDialSession& session) {
  session.RunLog.Line("-- AutoDial number not set correctly: " + std::to_string(session.Config.AutoDial));
  for (int number = 1; number <= session.Dial.EntryCount; ++number) {
    session.RunLog.Line("-- " + std::to_string(number) + " = " + session.Dial.Entries[number - 1]);
  }
}

// Lists the phone book into the session; false when there is no usable one.
bool ListEntries(TDialSession& session, DialUpBackend& backend) {
  TDialState& dial = session.Dial;
  std::vector<std::string> names;
  dial.DialResult = backend.ListEntries(names);
  if (dial.DialResult == 0 && names.size() > kMaxDialEntries) dial.DialResult = kDialErrorTooManyEntries;
  if (dial.DialResult != 0) return false;
  dial.Entries = std::move(names);
  dial.EntryCount = static_cast<std::int32_t>(dial.Entries.size());
  return true;
}

// True when the entry is up already; the session then uses that connection
// and leaves it up.
bool FindOpenConnection(TDialSession& session, DialUpBackend& backend, const std::string& entry, bool& listed) {
  TDialState& dial = session.Dial;
  std::vector<TDialConnection> connections;
  dial.DialResult = backend.ListConnections(connections);
  listed = dial.DialResult == 0;
  if (!listed) return false;
  for (const TDialConnection& connection : connections) {
    if (connection.EntryName != entry) continue;
    dial.Connection = connection.Handle;
    return true;
  }
  return false;
}

// Reads the entry's parameters; without a saved password the entry is told
// to dial with an empty one. The password itself is never logged.
bool PrepareDialParams(TDialSession& session, DialUpBackend& backend, TDialParams& params) {
  TDialState& dial = session.Dial;
  bool password_saved = false;
  dial.DialResult = backend.GetEntryParams(params, password_saved);
  if (dial.DialResult != 0) {
    session.RunLog.Line("-- Error getting dial parameters");
    return false;
  }
  if (password_saved) return true;
  params.Password.clear();
  dial.DialResult = backend.SetEntryParams(params, true);
  if (dial.DialResult != 0) session.RunLog.Line("-- Password error");
  return true;
}

// Dials until connected, stopped, failed or out of attempts; returns the
// number of attempts made. `failed` tells that a dial failed for good.
int DialAttempts(TDialSession& session, DialUpBackend& backend, const TDialParams& params, bool& failed) {
  const TConfiguration& config = session.Config;
  TDialState& dial = session.Dial;
  int attempts = 0;
  do {
    if (attempts > 0) session.RunLog.Line("-- Redialling network...");
    ++attempts;
    dial.DialResult = backend.Dial(params, dial.Connection);
    if (dial.DialResult != 0) HangUp(session);
    WaitForDial(session, backend);
    if (dial.DialResult != 0) {
      HangUp(session);
      if (dial.DialResult == kDialErrorBusy && config.BusyTries > attempts) {
        session.RunLog.Line("-- Number was busy, retrying in " + std::to_string(config.BusyPause) + " seconds");
        PauseAfterBusy(session);
      } else {
        failed = true;
        session.RunLog.Line("-- Could not connect");
      }
    } else if (!dial.DialConnected && !Stopped(session) && config.BusyTries > attempts) {
      // CONNECTTIME ran out: end this attempt so that the next one finds the
      // line free. The last one is left to the session's final hang-up.
      HangUp(session);
    }
  } while (!dial.DialConnected && !failed && !Stopped(session) && config.BusyTries > attempts);
  return attempts;
}

void ForgetPassword(TDialParams& params) {
  std::fill(params.Password.begin(), params.Password.end(), '\0');
  params.Password.clear();
}

}  // namespace

void HandleDialEvent(TDialSession& session, const TDialEvent& event) {
  TDialState& dial = session.Dial;
  if (!dial.DialConnected) dial.DialConnected = event.State == kDialStateConnected;
  if (event.Error != 0) dial.DialResult = event.Error;
}

bool DialNetwork(TDialSession& session) {
  const TConfiguration& config = session.Config;
  TDialState& dial = session.Dial;
  DialUpBackend& backend = session.Backend;
  dial.EntryCount = 0;
  session.HangUpAfter = true;

  if (!ListEntries(session, backend)) {
    session.RunLog.Line("-- No dialup networking installed");
    session.HangUpAfter = false;
    return true;
  }
  session.RunLog.Line("-- Using library " + backend.Description());
  if (config.AutoDial > dial.EntryCount) {
    ReportEntryList(session);
    session.HangUpAfter = false;
    return true;
  }
  const std::string entry = dial.Entries[config.AutoDial - 1];
  session.RunLog.Line("-- Dial entry: " + entry);

  bool listed = false;
  if (FindOpenConnection(session, backend, entry, listed)) {
    session.HangUpAfter = false;
    session.RunLog.Line("-- We are already online");
    return true;
  }
  if (!listed) return true;

  session.RunLog.Line("-- Dialling network...");
  dial.Connection = kNoConnection;
  TDialParams params;
  params.EntryName = entry;
  params.WorkingDirectory = config.RunDirectory;
  bool failed = !PrepareDialParams(session, backend, params);
  const int attempts = failed ? 0 : DialAttempts(session, backend, params, failed);
  ForgetPassword(params);

  if (!dial.DialConnected && config.BusyTries <= attempts) failed = true;
  if (failed || Stopped(session)) return false;
  if (dial.DialConnected) {
    session.RunLog.Line("-- Connected to network (" + std::to_string(session.Timers.Elapsed(kWaitSlot)) + " seconds)");
  }
  return true;
}

void HangUp(TDialSession& session) {
  TDialState& dial = session.Dial;
  session.RunLog.Line("-- Hanging up own connection");
  if (dial.Connection != kNoConnection) session.Backend.HangUp(dial.Connection);
  dial.DialConnected = false;
  dial.Connection = kNoConnection;
}
