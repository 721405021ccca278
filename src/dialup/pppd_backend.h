// The dial-up backend on Linux: pppd and its peers.
//
// - The phone book is the plain files of the peers directory in name order,
//   leaving out hidden files and backups (names starting with ".", ending in
//   "~", ".bak", ".orig", ".dpkg-old", ".dpkg-dist", ".dpkg-new").
// - A connection is a running pppd of a peer, found from its pid file
//   (ppp-NAME.pid in the run directory, NAME being the peer's `linkname` when
//   it sets one) or from a command line "pppd ... call NAME" in /proc.
// - Dialling runs "pppd call NAME updetach" directly (no shell), in the
//   dial's working directory (the run's). With
//   updetach, pppd stays in the foreground until the link is up and then
//   exits 0, leaving the link to its detached copy; a failure before that
//   ends it with pppd's exit status. Exit status 8 (the connect script
//   failed) counts as a busy line when pppd's output, which includes the
//   connect script's standard error, holds the word BUSY (chat with ABORT
//   BUSY and -v -s, or -e, reports it there).
// - Hanging up sends SIGTERM to the pppd of the connection.
// - Secrets stay in pppd's own files: the backend reads no password, reports
//   every entry as having its password saved, and writes nothing.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "dialup/dialup_backend.h"

struct PppdPaths {
  std::string PeersDir = "/etc/ppp/peers";
  std::string RunDir = "/var/run";
  std::string ProcDir = "/proc";
  // The pppd program; empty: "pppd" searched on PATH, then in SbinDirs.
  std::string Program;
  std::vector<std::string> SbinDirs = {"/usr/sbin", "/sbin"};
};

class PppdBackend : public DialUpBackend {
 public:
  explicit PppdBackend(PppdPaths paths = {});
  ~PppdBackend() override;
  PppdBackend(const PppdBackend&) = delete;
  PppdBackend& operator=(const PppdBackend&) = delete;

  std::string Description() const override;
  std::uint32_t ListEntries(std::vector<std::string>& names) override;
  std::uint32_t ListConnections(std::vector<TDialConnection>& connections) override;
  std::uint32_t GetEntryParams(TDialParams& params, bool& password_saved) override;
  std::uint32_t SetEntryParams(const TDialParams& params, bool remove_password) override;
  std::uint32_t Dial(const TDialParams& params, DialHandle& handle) override;
  void PollDialEvents(DialHandle handle, std::vector<TDialEvent>& events) override;
  // The foreground pppd's output and its end (a pidfd).
  void DialDescriptors(DialHandle handle, std::vector<int>& descriptors) override;
  void HangUp(DialHandle handle) override;

 private:
  // A pppd started by Dial: first the foreground process, then the link's
  // detached copy once the link is up.
  struct OwnDial {
    std::string peer;
    pid_t child = -1;
    int output_fd = -1;  // -1 once its end was read
    int pid_fd = -1;     // readable once `child` has ended
    std::string output;
    bool finished = false;
    pid_t link = -1;
  };

  std::string FindProgram() const;
  bool IsEntry(const std::string& name);
  void ReadOutput(OwnDial& dial);
  void CloseDescriptors(OwnDial& dial);
  TDialEvent FinishDial(OwnDial& dial, int status);
  void ReapAbandoned();

  PppdPaths paths_;
  std::map<DialHandle, OwnDial> dials_;
  // Foreground pppds that were told to stop and still have to be reaped.
  std::vector<pid_t> abandoned_;
};
