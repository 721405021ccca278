// The dial-up logic against the scripted backend. A fake clock moves a
// quarter of a second every time a wait begins, so that
// CONNECTTIME and BUSYPAUSE run out at once in real time.
#include <gtest/gtest.h>

#include "dialup/dialup.h"
#include "support/recording_frontend.h"
#include "support/scripted_dialup.h"
#include "support/test_env.h"

namespace {

using Lines = std::vector<std::string>;

// Connects a dial session to a scripted backend, a recording front end and a clock that moves only
// when a wait begins. Tests fill config and backend.attempts, call DialNetwork, then compare log
// lines, recorded calls and handles.
class DialUpTest : public ::testing::Test {
 protected:
  // The hooks are set in the constructor's body, when all members are initialised. So clock_ms and
  // stop_at_ms are ready for them, although they are declared last.
  DialUpTest() {
    config.AutoDial = 1;
    backend.entries = {"Home ISP", "Office"};
    env.steady_clock = [this] { return clock_ms; };
    // Waits return at once: only their beginnings move the clock.
    env.poll = [](pollfd*, nfds_t, int) { return 0; };
    // Time is counted in waits: four make a second. A stop_at_ms of 3000 requests the stop as the
    // twelfth wait begins; a negative value means no stop.
    env.on_wait = [this] {
      clock_ms += 250;
      if (stop_at_ms >= 0 && clock_ms >= stop_at_ms) stop.Request();
    };
  }

  // The session as the run makes it: dial, and hang up at the end when the
  // link is ours.
  void DialAndEndSession() {
    // The result of dialling is kept apart from HangUpAfter, since a failed dial can still leave a
    // connection to end.
    dialled = DialNetwork(session);
    if (session.HangUpAfter) HangUp(session);
  }

  // The log lines after "-- Using library scripted" and the entry line.
  Lines LinesAfterEntry() const {
    // Works only for tests that use entry 1, "Home ISP". It returns an empty list when lines are
    // missing, because a fatal assertion cannot be used in a function that returns a value.
    const auto& lines = front.lines;
    EXPECT_GE(lines.size(), 2u) << front.Joined();
    if (lines.size() < 2) return {};
    EXPECT_EQ(lines[0], "-- Using library scripted");
    EXPECT_EQ(lines[1], "-- Dial entry: Home ISP");
    return Lines(lines.begin() + 2, lines.end());
  }

  RecordingFrontEnd front;
  TestEnv env;
  TConfiguration config;
  Log log{front};
  Stopwatches timers{env};
  ScriptedDialUp backend;
  StopToken stop;
  // Built from the members above, which therefore have to be declared before it: members are
  // initialised in the order of their declaration.
  TDialSession session{config, log, front, timers, backend, EventWait{env, stop}};
  bool dialled = true;
  std::int64_t clock_ms = 0;
  std::int64_t stop_at_ms = -1;
};

// A failed listing and a list of 26 entries are treated alike: one log line, nothing dialled and
// nothing to hang up. The result is still true, so a missing phone book does not count as a failed
// dial.
TEST_F(DialUpTest, NoUsablePhoneBookMeansNoDialupNetworking) {
  struct Case {
    const char* what;
    int entries;
    std::uint32_t result;
  } cases[] = {{"listing fails", 2, kDialErrorNotInstalled}, {"26 entries", 26, 0}};
  for (const Case& c : cases) {
    front.lines.clear();
    config.AutoDial = 1;
    backend.entries.assign(static_cast<std::size_t>(c.entries), "isp");
    backend.entries_result = c.result;
    DialAndEndSession();
    EXPECT_EQ(front.lines, Lines{"-- No dialup networking installed"}) << c.what;
    EXPECT_FALSE(session.HangUpAfter) << c.what;
    EXPECT_TRUE(dialled) << c.what;
    EXPECT_TRUE(backend.journal.empty()) << c.what;
  }
}

// The upper edge of the accepted list, one below the 26 that are refused above. AutoDial counts
// from 1, so 25 selects the last entry, "isp25".
TEST_F(DialUpTest, TwentyFiveEntriesAreUsable) {
  backend.entries.clear();
  for (int k = 1; k <= 25; ++k) backend.entries.push_back("isp" + std::to_string(k));
  config.AutoDial = 25;
  backend.attempts = {ScriptedDialUp::ConnectsAfter(1)};
  dialled = DialNetwork(session);
  EXPECT_TRUE(front.HasLine("-- Dial entry: isp25")) << front.Joined();
  EXPECT_EQ(session.Dial.EntryCount, 25);
  EXPECT_TRUE(session.Dial.DialConnected);
}

// With two entries, 3 selects nothing. The numbered list is logged for the user, and the result
// stays true although no call was made.
TEST_F(DialUpTest, AutoDialBeyondTheEntriesListsThemAndGoesOnWithoutDialling) {
  config.AutoDial = 3;
  DialAndEndSession();
  EXPECT_EQ(front.lines, (Lines{"-- Using library scripted", "-- AutoDial number not set correctly: 3",
                                "-- 1 = Home ISP", "-- 2 = Office"}));
  EXPECT_FALSE(session.HangUpAfter);
  EXPECT_TRUE(dialled);
  EXPECT_EQ(backend.Count("Dial"), 0);
}

// A connection that was already up is not ours: its handle is taken over, but HangUpAfter stays
// false, so the end of the session leaves it alone. Handle 9 has to win over the earlier 7, whose
// name differs only in case.
TEST_F(DialUpTest, AlreadyOnlineUsesTheConnectionAndLeavesItUp) {
  // The comparison is exact: a connection of "home isp" is another entry.
  backend.connections = {{7, "home isp"}, {9, "Home ISP"}};
  DialAndEndSession();
  EXPECT_EQ(LinesAfterEntry(), Lines{"-- We are already online"});
  EXPECT_EQ(session.Dial.Connection, 9);
  EXPECT_FALSE(session.HangUpAfter);
  EXPECT_TRUE(dialled);
  EXPECT_EQ(backend.Count("Dial"), 0);
  EXPECT_EQ(backend.Count("HangUp"), 0);
}

// A failure to list the connections logs nothing and dials nothing, yet the result is true.
// HangUpAfter is already set by then, hence the hang-up line without a call before it.
TEST_F(DialUpTest, UnlistableConnectionsEndTheStepSilentlyAndTheSessionStillHangsUp) {
  backend.connections_result = 1234;
  DialAndEndSession();
  EXPECT_EQ(LinesAfterEntry(), Lines{"-- Hanging up own connection"});
  EXPECT_EQ(backend.Count("Dial"), 0);
  EXPECT_TRUE(dialled);
}

TEST_F(DialUpTest, ConnectsShowsTheCountdownAndHangsUpAtTheEnd) {
  config.AutoDial = 2;
  config.ConnectTime = 60;
  backend.attempts = {ScriptedDialUp::ConnectsAfter(10)};  // 2.25 s after the request, polled at once
  dialled = DialNetwork(session);
  ASSERT_EQ(front.lines.size(), 4u) << front.Joined();
  EXPECT_EQ(front.lines[1], "-- Dial entry: Office");
  EXPECT_EQ(front.lines[2], "-- Dialling network...");
  // The 2.25 seconds are cut to whole seconds.
  EXPECT_EQ(front.lines[3], "-- Connected to network (2 seconds)");
  EXPECT_EQ(backend.dialled.at(0).EntryName, "Office");
  EXPECT_TRUE(session.Dial.DialConnected);
  EXPECT_TRUE(dialled);
  // The field changes once per whole second: 60 - 1 and 60 - 2, then it is cleared on connecting.
  // The starting value of 60 is not shown.
  EXPECT_EQ(front.field_history, (Lines{"Timeout=59", "Timeout=58", "Timeout="}));

  // Taken before HangUp, which resets the session's handle to kNoConnection.
  const DialHandle handle = session.Dial.Connection;
  HangUp(session);
  EXPECT_EQ(front.lines.back(), "-- Hanging up own connection");
  EXPECT_EQ(backend.hung_up, std::set<DialHandle>{handle});
  EXPECT_FALSE(session.Dial.DialConnected);
  EXPECT_EQ(session.Dial.Connection, kNoConnection);
}

// Three tries mean three calls but only two pauses: after the last busy signal "Could not connect"
// follows at once. The second hang-up at the end comes from the session, not from the attempt. The
// single scripted attempt serves for all three calls.
TEST_F(DialUpTest, BusyLineIsRedialledUntilTheTriesAreUsed) {
  config.BusyTries = 3;
  config.BusyPause = 30;
  backend.attempts = {ScriptedDialUp::FailsAfter(2, kDialErrorBusy)};
  DialAndEndSession();
  const std::string busy = "-- Number was busy, retrying in 30 seconds";
  const std::string hang = "-- Hanging up own connection";
  EXPECT_EQ(LinesAfterEntry(), (Lines{"-- Dialling network...", hang, busy, "-- Redialling network...", hang, busy,
                                      "-- Redialling network...", hang, "-- Could not connect", hang}));
  EXPECT_EQ(backend.Count("Dial"), 3);
  EXPECT_EQ(backend.hung_up.size(), 3u);
  EXPECT_FALSE(dialled);
  // Two full pauses of 30 seconds went by.
  EXPECT_GE(clock_ms, 60000);
  // Leaves 6 seconds of fake time for the dialling waits; a third pause would bring the clock to
  // at least 90000.
  EXPECT_LT(clock_ms, 66000);
}

// BUSYTRIES counts calls, not repeats, and 0 still allows one call. Neither value leads to a pause
// or a redial.
TEST_F(DialUpTest, OneAttemptWhenBusyTriesIsZeroOrOne) {
  for (int tries : {0, 1}) {
    front.lines.clear();
    backend.journal.clear();
    backend.dialled.clear();
    stop.Clear();
    config.AutoDial = 1;
    config.BusyTries = static_cast<std::uint8_t>(tries);
    backend.attempts = {ScriptedDialUp::FailsAfter(1, kDialErrorBusy)};
    dialled = DialNetwork(session);
    EXPECT_EQ(LinesAfterEntry(), (Lines{"-- Dialling network...", "-- Hanging up own connection", "-- Could not connect"}))
        << "BUSYTRIES " << tries;
    EXPECT_EQ(backend.Count("Dial"), 1) << "BUSYTRIES " << tries;
    EXPECT_FALSE(dialled);
  }
}

// The second call connects after 12 waits of 250 ms, which is 3 seconds. Had the count started
// with the first request, the pause of 5 seconds would be in it too.
TEST_F(DialUpTest, BusyThenConnectedCountsSecondsFromTheLastRequest) {
  config.BusyPause = 5;
  backend.attempts = {ScriptedDialUp::FailsAfter(1, kDialErrorBusy), ScriptedDialUp::ConnectsAfter(13)};
  DialAndEndSession();
  EXPECT_EQ(LinesAfterEntry(),
            (Lines{"-- Dialling network...", "-- Hanging up own connection", "-- Number was busy, retrying in 5 seconds",
                   "-- Redialling network...", "-- Connected to network (3 seconds)", "-- Hanging up own connection"}));
  EXPECT_TRUE(dialled);
  EXPECT_EQ(backend.hung_up, (std::set<DialHandle>{1, 2}));
}

// Only a busy line is worth another call. Here the attempt is hung up, the failure logged and the
// result false after a single call; the last line is the session's own hang-up.
TEST_F(DialUpTest, AnyOtherErrorEndsDiallingAtOnce) {
  backend.attempts = {ScriptedDialUp::FailsAfter(3, kDialErrorExitBase + 16)};
  DialAndEndSession();
  EXPECT_EQ(LinesAfterEntry(), (Lines{"-- Dialling network...", "-- Hanging up own connection", "-- Could not connect",
                                      "-- Hanging up own connection"}));
  EXPECT_EQ(backend.Count("Dial"), 1);
  EXPECT_FALSE(dialled);
}

TEST_F(DialUpTest, ARequestThatFailsAtOnceHangsUpTwice) {
  // The first attempt returns busy from the request itself, with no later events, unlike
  // FailsAfter, which reports it while the call is being watched. Such a failure is still retried,
  // but the hang-up line appears twice before the pause.
  backend.attempts = {{kDialErrorBusy, {}}, ScriptedDialUp::ConnectsAfter(1)};
  config.BusyPause = 1;
  dialled = DialNetwork(session);
  EXPECT_EQ(LinesAfterEntry(), (Lines{"-- Dialling network...", "-- Hanging up own connection",
                                      "-- Hanging up own connection", "-- Number was busy, retrying in 1 seconds",
                                      "-- Redialling network...", "-- Connected to network (0 seconds)"}));
}

// A call that runs out of time is redialled without the busy message or its pause. After the last
// try there is no log line at all, and its connection stays open with its handle in the session.
TEST_F(DialUpTest, AttemptsThatRunOutOfTimeAreEndedBeforeTheNextAndTheLastAbortsSilently) {
  config.ConnectTime = 2;
  config.BusyTries = 2;
  backend.attempts = {ScriptedDialUp::Silent()};
  dialled = DialNetwork(session);
  EXPECT_EQ(LinesAfterEntry(),
            (Lines{"-- Dialling network...", "-- Hanging up own connection", "-- Redialling network..."}));
  EXPECT_FALSE(dialled);
  EXPECT_EQ(backend.hung_up, std::set<DialHandle>{1});
  // The last attempt is left to the session's final hang-up.
  EXPECT_EQ(session.Dial.Connection, 2);
  // The final hang-up needs the handle the last attempt left behind; without it, connection 2
  // would stay open.
  HangUp(session);
  EXPECT_EQ(backend.hung_up, (std::set<DialHandle>{1, 2}));
}

// Stops once in the middle of a call and once in a pause, both set to 600 seconds. Neither may
// lead to a redial or to "Could not connect", and HangUpAfter has to stay true so that the session
// can end the connection.
TEST_F(DialUpTest, StopEndsTheWaitsAtOnce) {
  struct Case {
    const char* what;
    ScriptedDialUp::Attempt attempt;
    std::int64_t stop_at_ms;
    // While dialling only "Dialling network..." has been logged; in the pause the hang-up and the
    // busy message have followed it, which makes 3.
    std::size_t lines_after_entry;
  } cases[] = {
      {"while dialling", ScriptedDialUp::Silent(), 3000, 1},
      {"during a busy pause", ScriptedDialUp::FailsAfter(1, kDialErrorBusy), 5000, 3},
  };
  for (const Case& c : cases) {
    front.lines.clear();
    backend.dialled.clear();
    backend.hung_up.clear();
    stop.Clear();
    // Back to zero, or the time used by the first case would count towards the second one's stop.
    clock_ms = 0;
    config.AutoDial = 1;
    config.ConnectTime = 600;
    config.BusyPause = 600;
    stop_at_ms = c.stop_at_ms;
    backend.attempts = {c.attempt};
    dialled = DialNetwork(session);
    // Allows one more wait of 250 ms after the stop was requested.
    EXPECT_LE(clock_ms, c.stop_at_ms + 250) << c.what;
    EXPECT_FALSE(dialled) << c.what;
    EXPECT_EQ(backend.dialled.size(), 1u) << c.what;
    EXPECT_EQ(LinesAfterEntry().size(), c.lines_after_entry) << c.what << "\n" << front.Joined();
    EXPECT_FALSE(front.HasLine("-- Could not connect")) << c.what;
    EXPECT_TRUE(session.HangUpAfter) << c.what << ": the session hangs up what it dialled";
    EXPECT_EQ(front.FieldText(Field::kTimeout), "") << c.what;
  }
}

// A password the backend reports as saved is used for the call as it is: the parameters are not
// written back, and the password appears in no log line.
TEST_F(DialUpTest, SavedPasswordStaysUnwrittenAndUnlogged) {
  backend.saved["Home ISP"] = {"Home ISP", "555-0100", "", "fido", "s3cret", "", ""};
  backend.password_saved = {"Home ISP"};
  backend.attempts = {ScriptedDialUp::ConnectsAfter(1)};
  dialled = DialNetwork(session);
  EXPECT_EQ(backend.Count("Set"), 0);
  EXPECT_EQ(backend.dialled.at(0).Password, "s3cret");
  EXPECT_EQ(front.Joined().find("s3cret"), std::string::npos);
}

// "Home ISP" is not in password_saved here, so the "stale" one in its parameters must not be used.
// It is overwritten with an empty password before the call, while the user name is kept.
TEST_F(DialUpTest, WithoutASavedPasswordTheEntryDialsWithAnEmptyOne) {
  backend.saved["Home ISP"] = {"Home ISP", "555-0100", "", "fido", "stale", "", ""};
  backend.attempts = {ScriptedDialUp::ConnectsAfter(1)};
  dialled = DialNetwork(session);
  EXPECT_EQ(backend.journal.at(1), "Set Home ISP password=empty remove=1");
  EXPECT_EQ(backend.dialled.at(0).Password, "");
  EXPECT_EQ(backend.dialled.at(0).UserName, "fido");
}

// The two failures differ in weight: when the parameters cannot be written, the error is logged
// and the call still made, but when they cannot be read, nothing is dialled and the result is
// false.
TEST_F(DialUpTest, ParameterErrors) {
  backend.attempts = {ScriptedDialUp::ConnectsAfter(1)};
  backend.set_result = 99;
  dialled = DialNetwork(session);
  EXPECT_EQ(LinesAfterEntry(),
            (Lines{"-- Dialling network...", "-- Password error", "-- Connected to network (0 seconds)"}));
  EXPECT_TRUE(dialled);

  // Unreadable parameters end the run before anything is dialled; the
  // session's final hang-up still follows.
  front.lines.clear();
  backend.dialled.clear();
  // The first half left the session connected; a fresh state keeps that from affecting the second.
  session.Dial = TDialState();
  backend.get_result = 98;
  DialAndEndSession();
  EXPECT_EQ(LinesAfterEntry(),
            (Lines{"-- Dialling network...", "-- Error getting dial parameters", "-- Hanging up own connection"}));
  EXPECT_FALSE(dialled);
  EXPECT_TRUE(backend.dialled.empty());
}

}  // namespace
