// The pppd backend against a stand-in pppd: a shell script put first on PATH
// that does what a cue file of the peer tells it (bring a link up, report a
// busy line, fail, or dial until it is stopped). These machines have no PPP
// support in the kernel.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "dialup/dialup.h"
#include "dialup/ppp_processes.h"
#include "dialup/pppd_backend.h"
#include "support/test_env.h"
#include "support/recording_frontend.h"
#include "support/temp_dir.h"
#include "support/working_directory.h"

extern char** environ;

namespace {

using Lines = std::vector<std::string>;

// The "connect" branch leaves a background subshell that stands for the detached link. Being a
// fork of the script, it keeps the command line with "call PEER", by which /proc look-ups can find
// it. It gives up the standard streams so that it does not hold a pipe open for whoever reads the
// parent's output. A peer without a cue file falls to the last branch. The sleeps are short
// because a shell runs its TERM trap only after the current sleep ends.
constexpr const char* kStandInPppd = R"SH(#!/bin/sh
# Stand-in for "pppd call PEER updetach"; the file PEER.cue beside it tells
# what to do. Each run is noted in "calls", each SIGTERM in PEER.hangup.
dir=$(dirname "$0")
if [ "$1" = idle ]; then
  trap 'exit 0' TERM
  while :; do sleep 0.05; done
fi
echo "$*" >> "$dir/calls"
[ "$1" = call ] || exit 2
peer=$2
case "$(cat "$dir/$peer.cue" 2>/dev/null)" in
connect)
  echo "Serial connection established."
  ( exec </dev/null >/dev/null 2>&1
    trap 'echo TERM >> "$dir/$peer.hangup"; exit 0' TERM
    : > "$dir/$peer.up"
    while :; do sleep 0.05; done ) &
  # Like pppd, detach only once the link (and its TERM handling) is up.
  while [ ! -e "$dir/$peer.up" ]; do sleep 0.01; done
  echo "local  IP address 10.0.0.2"
  exit 0 ;;
busy)
  echo "chat:  abort on (BUSY)" >&2
  echo "Connect script failed"
  exit 8 ;;
nocarrier)
  echo "NO CARRIER" >&2
  echo "Connect script failed"
  exit 8 ;;
modemhangup)
  echo "Modem hangup"
  exit 16 ;;
where)
  pwd -P > "$dir/$peer.where"
  echo "Modem hangup"
  exit 16 ;;
*)
  trap 'echo TERM >> "$dir/$peer.hangup"; exit 5' TERM
  : > "$dir/$peer.dialling"
  while :; do sleep 0.05; done ;;
esac
)SH";

TDialParams Params(const std::string& entry) {
  TDialParams params;
  params.EntryName = entry;
  return params;
}

// Checks the condition every 10 ms against the steady clock, which changes of the wall clock do
// not move. The last check after the deadline counts a condition that came true during the final
// sleep, and gives one check even when seconds is 0.
bool WaitFor(const std::function<bool()>& condition, double seconds = 10) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

class PppdBackendTest : public ::testing::Test {
 protected:
  PppdBackendTest() {
    dir.Write("bin/pppd", kStandInPppd);
    chmod((dir / "bin/pppd").c_str(), 0755);
    std::filesystem::create_directories(dir / "peers");
    std::filesystem::create_directories(dir / "run");
    // Copied into a string before setenv, which may invalidate the pointer that getenv returned.
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir / "bin:" + old_path).c_str(), 1);
    paths.PeersDir = dir / "peers";
    paths.RunDir = dir / "run";
    paths.SbinDirs = {};
  }
  ~PppdBackendTest() override {
    setenv("PATH", old_path.c_str(), 1);
    for (const std::string& peer : peers) {
      for (pid_t pid : PppdsOfPeer("/proc", peer)) kill(pid, SIGKILL);
    }
  }

  // A peer whose name no other test process uses, so that the look-ups in
  // /proc see only this test's stand-ins.
  std::string AddPeer(const std::string& stem, const std::string& cue, const std::string& options = "") {
    const std::string name = stem + "-" + std::to_string(getpid());
    dir.Write("peers/" + name, options.empty() ? "/dev/ttyS0 115200\n" : options);
    if (!cue.empty()) dir.Write("bin/" + name + ".cue", cue);
    peers.push_back(name);
    return name;
  }

  // Polls until the dial reports something and returns the first event. On a timeout it records a
  // failure and returns a default event, so the caller's checks still run.
  TDialEvent WaitForEvent(PppdBackend& backend, DialHandle handle) {
    std::vector<TDialEvent> events;
    EXPECT_TRUE(WaitFor([&] {
      backend.PollDialEvents(handle, events);
      return !events.empty();
    })) << "no dial event";
    return events.empty() ? TDialEvent{} : events.front();
  }

  bool HungUp(const std::string& peer) { return WaitFor([&] { return dir.Exists("bin/" + peer + ".hangup"); }); }

  TempDir dir;
  std::string old_path;
  PppdPaths paths;
  // The names made by AddPeer, which the destructor uses to find leftover processes.
  std::vector<std::string> peers;
};

TEST_F(PppdBackendTest, PhoneBookIsThePeerFilesInNameOrder) {
  for (const char* name : {"zeta", "alpha", "Beta", ".hidden", "alpha~", "old.bak", "provider.dpkg-old", "x.orig"}) {
    dir.Write(std::string("peers/") + name, "noauth\n");
  }
  std::filesystem::create_directories(dir / "peers/subdir");
  PppdBackend backend(paths);
  std::vector<std::string> names;
  EXPECT_EQ(backend.ListEntries(names), 0u);
  // Hidden files, backup copies and the subdirectory are left out. The order is by byte value, so
  // "Beta" comes before "alpha".
  EXPECT_EQ(names, (Lines{"Beta", "alpha", "zeta"}));
  EXPECT_EQ(backend.Description(), dir / "bin/pppd");
}

TEST_F(PppdBackendTest, NoPppdOrNoPeersDirectoryMeansNotInstalled) {
  dir.Write("peers/isp", "noauth\n");
  std::vector<std::string> names;
  PppdPaths no_peers = paths;
  no_peers.PeersDir = dir / "nothing";
  EXPECT_EQ(PppdBackend(no_peers).ListEntries(names), kDialErrorNotInstalled);
  PppdPaths no_program = paths;
  no_program.Program = dir / "sbin/pppd";
  EXPECT_EQ(PppdBackend(no_program).ListEntries(names), kDialErrorNotInstalled);
  // Replaces PATH altogether with a directory that holds no pppd. The fixture's destructor
  // restores it.
  setenv("PATH", (dir / "peers").c_str(), 1);
  EXPECT_EQ(PppdBackend(paths).ListEntries(names), kDialErrorNotInstalled);
  paths.SbinDirs = {dir / "bin"};
  EXPECT_EQ(PppdBackend(paths).ListEntries(names), 0u) << "found in the sbin directories";
}

TEST_F(PppdBackendTest, DialFollowsPppdUntilTheLinkIsUpAndHangUpEndsTheLink) {
  const std::string peer = AddPeer("isp", "connect");
  PppdBackend backend(paths);
  DialHandle handle = kNoConnection;
  ASSERT_EQ(backend.Dial(Params(peer), handle), 0u);
  const TDialEvent event = WaitForEvent(backend, handle);
  EXPECT_EQ(event.State, kDialStateConnected);
  EXPECT_EQ(event.Error, 0u);
  EXPECT_EQ(dir.Read("bin/calls"), "call " + peer + " updetach\n");

  std::vector<TDialConnection> connections;
  ASSERT_EQ(backend.ListConnections(connections), 0u);
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].EntryName, peer);
  EXPECT_NE(connections[0].Handle, handle) << "the link is carried on by the detached pppd";

  // The handle is still the one from Dial, although another process now carries the link, so the
  // backend has to get from the dial to the detached pppd.
  backend.HangUp(handle);
  EXPECT_TRUE(HungUp(peer));
  EXPECT_TRUE(WaitFor([&] {
    backend.ListConnections(connections);
    return connections.empty();
  }));
}

TEST_F(PppdBackendTest, FailuresAndTheBusyLine) {
  struct Case {
    const char* cue;
    std::uint32_t error;
  } cases[] = {{"busy", kDialErrorBusy}, {"nocarrier", kDialErrorExitBase + 8}, {"modemhangup", kDialErrorExitBase + 16}};
  PppdBackend backend(paths);
  for (const Case& c : cases) {
    const std::string peer = AddPeer(c.cue, c.cue);
    DialHandle handle = kNoConnection;
    ASSERT_EQ(backend.Dial(Params(peer), handle), 0u);
    const TDialEvent event = WaitForEvent(backend, handle);
    EXPECT_EQ(event.Error, c.error) << c.cue;
    EXPECT_NE(event.State, kDialStateConnected) << c.cue;
    std::vector<TDialEvent> more;
    backend.PollDialEvents(handle, more);
    EXPECT_TRUE(more.empty()) << "an outcome is reported once";
  }
}

TEST_F(PppdBackendTest, HangUpWhileDiallingStopsThatPppd) {
  const std::string peer = AddPeer("slow", "");
  PppdBackend backend(paths);
  DialHandle handle = kNoConnection;
  ASSERT_EQ(backend.Dial(Params(peer), handle), 0u);
  // The script sets its TERM trap before it creates this file. A hang-up sent earlier could end
  // the script without leaving the .hangup trace.
  ASSERT_TRUE(WaitFor([&] { return dir.Exists("bin/" + peer + ".dialling"); }));
  std::vector<TDialEvent> events;
  backend.PollDialEvents(handle, events);
  EXPECT_TRUE(events.empty());
  backend.HangUp(handle);
  EXPECT_TRUE(HungUp(peer));
  EXPECT_TRUE(WaitFor([&] { return PppdsOfPeer("/proc", peer).empty(); }));
}

TEST_F(PppdBackendTest, OnlyListedPeersAreDialled) {
  dir.Write("peers/.hidden", "noauth\n");
  dir.Write("peers/isp~", "noauth\n");
  dir.Write("elsewhere", "noauth\n");
  PppdBackend backend(paths);
  // "../elsewhere" names a file that does exist, but outside the peers directory, and "-d" would
  // reach pppd looking like an option. Hidden and backup files are refused here just as they are
  // left out of the list.
  for (const char* name : {"", "../elsewhere", "sub/isp", ".hidden", "isp~", "missing", "-d"}) {
    DialHandle handle = kNoConnection;
    EXPECT_EQ(backend.Dial(Params(name), handle), kDialErrorNoSuchEntry) << name;
    EXPECT_EQ(handle, kNoConnection) << name;
    TDialParams params = Params(name);
    bool saved = false;
    EXPECT_EQ(backend.GetEntryParams(params, saved), kDialErrorNoSuchEntry) << name;
  }
  EXPECT_FALSE(dir.Exists("bin/calls"));
}

TEST_F(PppdBackendTest, OpenConnectionsFromPidFilesAndCommandLines) {
  const std::string by_name = AddPeer("plain", "");
  // The linkname option names the pid file: this peer is matched through ppp-uplink.pid and not
  // through its own name.
  const std::string by_linkname = AddPeer("dsl", "", "pty pppoe\nlinkname uplink\n");
  const std::string stale = AddPeer("stale", "");
  // A pppd started without "call", known only by its pid file.
  pid_t idle = -1;
  const std::string program = dir / "bin/pppd";
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("idle"), nullptr};
  ASSERT_EQ(posix_spawn(&idle, program.c_str(), nullptr, nullptr, argv, environ), 0);
  // A pid file counts only if its process is a pppd, so the listing must wait until /proc shows
  // the idle script as one.
  ASSERT_TRUE(WaitFor([&] { return IsPppdProcess("/proc", idle); }));
  dir.Write("run/ppp-" + by_name + ".pid", std::to_string(idle) + "\nppp0\n");
  dir.Write("run/ppp-uplink.pid", std::to_string(idle) + "\n");
  dir.Write("run/ppp-" + stale + ".pid", std::to_string(getpid()) + "\n");  // not a pppd

  PppdBackend backend(paths);
  std::vector<TDialConnection> connections;
  EXPECT_EQ(backend.ListConnections(connections), 0u);
  // The listing is already taken, so the child is ended and reaped before the checks.
  kill(idle, SIGTERM);
  waitpid(idle, nullptr, 0);
  std::vector<std::string> found;
  for (const auto& connection : connections) {
    EXPECT_EQ(connection.Handle, idle) << connection.EntryName;
    found.push_back(connection.EntryName);
  }
  // One process stands behind both entries, as both pid files hold its number. The stale peer is
  // missing because its pid belongs to this test, which is alive but no pppd.
  EXPECT_EQ(found, (Lines{by_linkname, by_name}));
}

TEST_F(PppdBackendTest, PasswordsStayInPppdsFiles) {
  const std::string peer = AddPeer("isp", "", "user fido\npassword hunter2\n");
  const std::string before = dir.Read("peers/" + peer);
  PppdBackend backend(paths);
  TDialParams params = Params(peer);
  bool saved = false;
  EXPECT_EQ(backend.GetEntryParams(params, saved), 0u);
  // The caller learns that a password is stored, but the password field stays empty.
  EXPECT_TRUE(saved);
  EXPECT_EQ(params.Password, "");
  params.Password = "";
  // Saving reports success and leaves the peer file byte for byte as it was.
  EXPECT_EQ(backend.SetEntryParams(params, true), 0u);
  EXPECT_EQ(dir.Read("peers/" + peer), before);
}

// Adds a whole dial session to the fixture. Members are initialised in the order they are
// declared, so front, env, config, log, timers, backend and stop must come before the session
// built from them. The base has set PATH and paths by then.
class PppdSessionTest : public PppdBackendTest {
 protected:
  RecordingFrontEnd front;
  TestEnv env;
  TConfiguration config;
  Log log{front};
  Stopwatches timers{env};
  PppdBackend backend{paths};
  StopToken stop;
  TDialSession session{config, log, front, timers, backend, EventWait{env, stop}};
};

TEST_F(PppdSessionTest, DialsLeavesAnOpenLinkAloneAndHangsUpItsOwn) {
  AddPeer("aaa", "");
  const std::string peer = AddPeer("isp", "connect");
  // Entries count from 1 in name order: "aaa" is 1 and "isp" is 2.
  config.AutoDial = 2;
  EXPECT_TRUE(DialNetwork(session));
  ASSERT_EQ(front.lines.size(), 4u) << front.Joined();
  EXPECT_EQ(Lines(front.lines.begin(), front.lines.begin() + 3),
            (Lines{"-- Using library " + (dir / "bin/pppd"), "-- Dial entry: " + peer, "-- Dialling network..."}));
  EXPECT_TRUE(front.lines[3].starts_with("-- Connected to network (")) << front.lines[3];

  // A second session finds the link up and leaves it.
  RecordingFrontEnd second_front;
  Log second_log{second_front};
  TDialSession second{config, second_log, second_front, timers, backend, EventWait{env, stop}};
  EXPECT_TRUE(DialNetwork(second));
  EXPECT_EQ(second_front.lines.back(), "-- We are already online");
  // Only the session that dialled the link is to hang it up. This one found it open, so the flag
  // stays false.
  EXPECT_FALSE(second.HangUpAfter);

  ASSERT_TRUE(session.HangUpAfter);
  HangUp(session);
  EXPECT_TRUE(HungUp(peer));
}

TEST_F(PppdSessionTest, BusyLineIsRedialled) {
  const std::string peer = AddPeer("isp", "busy");
  config.AutoDial = 1;
  // Tries count the first dial too: 2 gives two calls in all, with one pause between them.
  config.BusyTries = 2;
  config.BusyPause = 0;
  const bool dialled = DialNetwork(session);
  EXPECT_EQ(dir.Read("bin/calls"), "call " + peer + " updetach\ncall " + peer + " updetach\n");
  EXPECT_TRUE(front.HasLine("-- Number was busy, retrying in 0 seconds")) << front.Joined();
  EXPECT_EQ(front.lines.back(), "-- Could not connect");
  EXPECT_FALSE(dialled);
}

// pppd, and so its connect script, starts in the run's directory, wherever
// the process is.
TEST_F(PppdSessionTest, PppdStartsInTheRunsDirectory) {
  // The "where" cue writes down the script's working directory and then exits with 16, so the dial
  // is expected to fail.
  const std::string peer = AddPeer("isp", "where");
  config.AutoDial = 1;
  TempDir run;
  config.RunDirectory = run.path();
  TempDir elsewhere;
  const ScopedWorkingDirectory away(elsewhere.path());
  EXPECT_FALSE(DialNetwork(session));
  // The script uses pwd -P, which resolves symbolic links, so the expected path has to be
  // canonical as well.
  EXPECT_EQ(dir.Read("bin/" + peer + ".where"), std::filesystem::canonical(run.path()).string() + "\n");
}

TEST_F(PppdSessionTest, MoreThanTwentyFivePeersMeanNoDialupNetworking) {
  // 26 peers are one more than the session accepts. It then reports no dialup networking, yet
  // returns true and has nothing to hang up.
  for (int k = 0; k < 26; ++k) dir.Write("peers/isp" + std::to_string(k), "noauth\n");
  config.AutoDial = 1;
  EXPECT_TRUE(DialNetwork(session));
  EXPECT_EQ(front.lines, Lines{"-- No dialup networking installed"});
  EXPECT_FALSE(session.HangUpAfter);
}

}  // namespace
