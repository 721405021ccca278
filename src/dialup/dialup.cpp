#include "dialup/dialup.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/braxolin.h"
#include "app/stopwatch.h"
#include "mail/session.h"

namespace {

DialUpBackend& BackendOf(TMailSession& session) {
  return session.Form.DialUp != nullptr ? *session.Form.DialUp : SystemDialUp();
}

// A wait pass never spins: there is no socket to block on while dialling.
void PauseBriefly() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

void ShowCountdown(TMailSession& session, int limit) {
  const std::int32_t elapsed = TimerElapsed(1);
  if (elapsed == session.LastSecond) return;
  session.LastSecond = static_cast<std::uint16_t>(elapsed);
  session.Form.SetField(Field::Timeout, std::to_string(limit - elapsed));
}

void CollectDialEvents(TMailSession& session, DialUpBackend& backend) {
  if (session.Dial.RasConnection == kNoConnection) return;
  std::vector<TDialEvent> events;
  backend.PollDialEvents(session.Dial.RasConnection, events);
  for (const TDialEvent& event : events) HandleDialEvent(session, event);
}

// Countdown of CONNECTTIME on slot 1 until the dial reports a result.
void WaitForDial(TMailSession& session, DialUpBackend& backend) {
  TDialState& dial = session.Dial;
  const int limit = session.Form.ConnectTime;
  session.LastSecond = 0;
  TimerStart(1);
  for (;;) {
    session.Form.ProcessEvents();
    CollectDialEvents(session, backend);
    if (dial.DialConnected || dial.RasResult != 0 || AbortRun || TimerElapsed(1) > limit) break;
    ShowCountdown(session, limit);
    PauseBriefly();
  }
  session.Form.SetField(Field::Timeout, "");
}

// Countdown of BUSYPAUSE on slot 1; only Stop ends it early. LastSecond
// carries over from the dial wait.
void PauseAfterBusy(TMailSession& session) {
  const int limit = session.Form.BusyPause;
  TimerStart(1);
  for (;;) {
    session.Form.ProcessEvents();
    if (AbortRun || TimerElapsed(1) > limit) break;
    ShowCountdown(session, limit);
    PauseBriefly();
  }
  session.Form.SetField(Field::Timeout, "");
}

void ReportEntryList(TMailSession& session) {
  TBraxolin& form = session.Form;
  form.LogLine("-- AutoDial number not set correctly: " + std::to_string(form.AutoDial));
  for (int number = 1; number <= session.Dial.EntryCount; ++number) {
    form.LogLine("-- " + std::to_string(number) + " = " + session.Dial.Entries[number - 1]);
  }
}

// Lists the phone book into the session; false when there is no usable one.
bool ListEntries(TMailSession& session, DialUpBackend& backend) {
  TDialState& dial = session.Dial;
  std::vector<std::string> names;
  dial.RasResult = backend.ListEntries(names);
  if (dial.RasResult == 0 && names.size() > kMaxDialEntries) dial.RasResult = kDialErrorTooManyEntries;
  if (dial.RasResult != 0) return false;
  dial.Entries = std::move(names);
  dial.EntryCount = static_cast<std::int32_t>(dial.Entries.size());
  return true;
}

// True when the entry is up already; the session then uses that connection
// and leaves it up.
bool FindOpenConnection(TMailSession& session, DialUpBackend& backend, const std::string& entry, bool& listed) {
  TDialState& dial = session.Dial;
  std::vector<TDialConnection> connections;
  dial.RasResult = backend.ListConnections(connections);
  listed = dial.RasResult == 0;
  if (!listed) return false;
  for (const TDialConnection& connection : connections) {
    if (connection.EntryName != entry) continue;
    dial.RasConnection = connection.Handle;
    return true;
  }
  return false;
}

// Reads the entry's parameters; without a saved password the entry is told
// to dial with an empty one. The password itself is never logged.
void PrepareDialParams(TMailSession& session, DialUpBackend& backend, TDialParams& params) {
  TDialState& dial = session.Dial;
  bool password_saved = false;
  dial.RasResult = backend.GetEntryParams(params, password_saved);
  if (dial.RasResult != 0) {
    session.Form.LogLine("-- Error getting dial parameters");
    AbortRun = true;
    return;
  }
  if (password_saved) return;
  params.Password.clear();
  dial.RasResult = backend.SetEntryParams(params, true);
  if (dial.RasResult != 0) session.Form.LogLine("-- Password error");
}

// Dials until connected, stopped, failed or out of attempts; returns the
// number of attempts made.
int DialAttempts(TMailSession& session, DialUpBackend& backend, const TDialParams& params) {
  TBraxolin& form = session.Form;
  TDialState& dial = session.Dial;
  int attempts = 0;
  do {
    if (attempts > 0) form.LogLine("-- Redialling network...");
    ++attempts;
    dial.RasResult = backend.Dial(params, dial.RasConnection);
    if (dial.RasResult != 0) HangUp(session);
    WaitForDial(session, backend);
    if (dial.RasResult != 0) {
      HangUp(session);
      if (dial.RasResult == kDialErrorBusy && form.BusyTries > attempts) {
        form.LogLine("-- Number was busy, retrying in " + std::to_string(form.BusyPause) + " seconds");
        PauseAfterBusy(session);
      } else {
        AbortRun = true;
        form.LogLine("-- Could not connect");
      }
    } else if (!dial.DialConnected && !AbortRun && form.BusyTries > attempts) {
      // CONNECTTIME ran out: end this attempt so that the next one finds the
      // line free. The last one is left to the session's final hang-up.
      HangUp(session);
    }
  } while (!dial.DialConnected && !AbortRun && form.BusyTries > attempts);
  return attempts;
}

void ForgetPassword(TDialParams& params) {
  std::fill(params.Password.begin(), params.Password.end(), '\0');
  params.Password.clear();
}

}  // namespace

void HandleDialEvent(TMailSession& session, const TDialEvent& event) {
  TDialState& dial = session.Dial;
  if (!dial.DialConnected) dial.DialConnected = event.State == kDialStateConnected;
  if (event.Error != 0) dial.RasResult = event.Error;
}

void DialNetwork(TMailSession& session) {
  TBraxolin& form = session.Form;
  TDialState& dial = session.Dial;
  DialUpBackend& backend = BackendOf(session);

  if (!ListEntries(session, backend)) {
    form.LogLine("-- No dialup networking installed");
    form.AutoDial = 0;
    return;
  }
  form.LogLine("-- Using library " + backend.Description());
  if (form.AutoDial > dial.EntryCount) {
    ReportEntryList(session);
    form.AutoDial = 0;
    return;
  }
  const std::string entry = dial.Entries[form.AutoDial - 1];
  form.LogLine("-- Dial entry: " + entry);

  bool listed = false;
  if (FindOpenConnection(session, backend, entry, listed)) {
    form.AutoDial = 0;
    form.LogLine("-- We are already online");
    return;
  }
  if (!listed) return;

  form.LogLine("-- Dialling network...");
  dial.RasConnection = kNoConnection;
  TDialParams params;
  params.EntryName = entry;
  PrepareDialParams(session, backend, params);
  const int attempts = DialAttempts(session, backend, params);
  ForgetPassword(params);

  if (!dial.DialConnected && form.BusyTries <= attempts) AbortRun = true;
  if (!AbortRun && dial.DialConnected) {
    form.LogLine("-- Connected to network (" + std::to_string(TimerElapsed(1)) + " seconds)");
  }
}

void HangUp(TMailSession& session) {
  TDialState& dial = session.Dial;
  session.Form.LogLine("-- Hanging up own connection");
  if (dial.RasConnection != kNoConnection) BackendOf(session).HangUp(dial.RasConnection);
  dial.DialConnected = false;
  dial.RasConnection = kNoConnection;
}
